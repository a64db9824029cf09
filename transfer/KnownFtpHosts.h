#pragma once
// The FTPS servers whose certificates were accepted, kept as parallel lists in the FTP
// record of the configuration. Host names compare without regard to letter case.
#include <string>
#include <vector>

#include "transfer/OCertData.h"

struct TConfigurationDataFtpTransfer;

bool IsKnownFtpHost(const TConfigurationDataFtpTransfer& ftp, const std::string& host);
// The stored certificate of the host; an empty record for an unknown host.
TCertData KnownFtpCertificate(const TConfigurationDataFtpTransfer& ftp, const std::string& host);
// Accepting a certificate: replaces the known host's, or adds the host at the end.
void StoreKnownFtpCertificate(TConfigurationDataFtpTransfer& ftp, const std::string& host, const TCertData& cert);
// Saving the hosts: the certificates of hosts no longer configured are forgotten.
void KeepKnownFtpHostsOf(TConfigurationDataFtpTransfer& ftp, const std::vector<std::string>& configuredHosts);
