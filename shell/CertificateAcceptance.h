#pragma once
// Accepting a server's new or changed certificate from the command line, for machines
// without the configuration window: each TLS server of the stored configuration (the
// filekey host, or every FTPS host) is connected to, and a certificate that is not the
// accepted one is shown with its subject, issuer, validity and SHA-256 fingerprint; the
// administration password then stores what was shown, and the login is checked with it.
// Nothing but a TLS handshake goes to a server whose certificate is not accepted yet.
#include <iosfwd>
#include <string>

#include "shell/ConfigurationExchange.h"

class TEnvironment;

struct TCertificateAcceptanceOptions {
    // Only the server of this host name (letter case aside); empty: every one.
    std::string sHost;
    // Port of the FTP login's ident responder; tests use any free one (0).
    int iIdentPort = 113;
};

// The exit status: 0 every server presents its accepted certificate (or one shown was
// accepted and the login passed with it), 1 another copy runs, 2 refused, failed, or
// nothing accepted; the reasons on err.
int AcceptCertificates(const TEnvironment& environment, const TCertificateAcceptanceOptions& options,
                       const TPasswordSource& readPassword, std::ostream& out, std::ostream& err);
