#pragma once
// A test certificate as the agent records it once accepted: the capture record the TLS
// clients make, and the filekey host's known certificate of the configuration.
#include <string>

#include "config/OConfigurationData.h"
#include "tests/support/TestCertificate.h"
#include "transfer/OCertData.h"

// The record of the certificate file (verification status 0). Raises std::runtime_error
// when the file cannot be read.
TCertData CertDataOf(const TTestCertificate& certificate);
// The filekey host's known certificate, for the host key (the URL without its scheme).
TConfigurationDataHttpTransferCert KnownHttpsCertOf(const TTestCertificate& certificate,
                                                    const std::string& hostKey = "127.0.0.1");
