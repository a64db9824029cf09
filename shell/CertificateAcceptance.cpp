/*
 * Implements AcceptCertificates. After checking elevation and the folder, and taking a
 * single-instance lock, TAcceptance loads the stored configuration, lists its TLS servers and
 * connects to each one. Each server then falls into one of four groups: verified, failed,
 * presenting an unusable certificate, or acceptable with an unknown but valid one. The acceptable
 * certificates are shown and stored only after a non-empty administration password is accepted.
 * The configuration is then written and each accepted server is checked again, so its login is
 * tried with the new certificate. A failure anywhere along the way makes the result refused
 * instead of done.
 */
#include "shell/CertificateAcceptance.h"

#include <exception>
#include <optional>
#include <ostream>
#include <vector>

#include "config/OConfigurationData.h"
#include "config/OConfigurator.h"
#include "foundation/VeltUtilsStringOperations.h"
#include "log/VeltStraightLogData.h"
#include "transfer/KnownFtpHosts.h"
#include "transfer/OPeerTrust.h"
#include "transfer/OSenderFtp.h"
#include "transfer/OSenderHttp.h"

namespace {

// Exit statuses returned from here: done for success, refused for every failure and for nothing
// accepted.
constexpr int kDone = 0;
constexpr int kRefused = 2;
// Prefix of every line this command prints, on both out and err.
const char* const kProgram = "zelkotransfer: ";

// One TLS server of the configuration and what the last look at it found.
struct TServer {
    bool lFtp = false;
    std::string sHost;  // the name /acceptcert=HOST is compared with
    std::string sPort;  // FTP only
    std::string sLabel;
    // Check sets lVerified, lUnknownCertificate or sFailure. rPresented is what the server showed,
    // and rAccepted is what the configuration held for it at the time of the check.
    bool lVerified = false;
    bool lUnknownCertificate = false;
    std::string sFailure;
    TCertData rPresented;
    TCertData rAccepted;
};

// Holds the configuration in _oConfigurator. Data() refers into it, so ReadStoredData must have
// filled it before CollectServers or any check reads it.
class TAcceptance {
public:
    TAcceptance(const TEnvironment& environment, const TCertificateAcceptanceOptions& options, std::ostream& out,
                std::ostream& err)
        : _oEnvironment(environment), _rOptions(options), _oOut(out), _oErr(err) {}

    int Run(const TPasswordSource& readPassword);

private:
    TConfigurationDataRecord& Data() { return _oConfigurator.ConfigurationData()._rData; }
    bool CollectServers();
    void Check(TServer& server);
    void CheckHttps(TServer& server);
    void CheckFtps(TServer& server);
    void Show(const TServer& server) const;
    void Accept(const TServer& server);

    const TEnvironment& _oEnvironment;
    TCertificateAcceptanceOptions _rOptions;
    std::ostream& _oOut;
    std::ostream& _oErr;
    // Initialized from _oEnvironment, which is declared earlier and therefore already bound;
    // reordering these members would hand the configurator an unbound reference.
    TConfigurator _oConfigurator{_oEnvironment, nullptr, nullptr};
    // The clients' own lines are not this command's output: what it says, it says itself.
    TLogData _oLogData{1024, 1024, 128, false};
    // Filled once by CollectServers and never resized afterwards, so the pointers Run keeps into
    // it stay valid.
    std::vector<TServer> _aServers;
};

// HTTP upload yields the one filekey host, and secure FTP yields one server per host name with the
// port at the same index. Plain FTP has no certificate to accept, so it is refused.
bool TAcceptance::CollectServers() {
    const TConfigurationDataRecord& data = Data();
    if (data.ptUploadProtocol == tptHttp) {
        const auto& base = data.rHttpTransfer.rBase;
        const std::string url = TSenderHTTP::UrlWithPort(base.sUrl, base.sPort);
        _aServers.push_back({false, HostOfUrl(base.sUrl), "", "filekey host " + url});
    } else if (data.rFtpTransfer.lSecure) {
        const auto& ftp = data.rFtpTransfer;
        for (std::size_t i = 0; i < ftp.slHostNames.size(); ++i) {
            const std::string port = EntryOf(ftp.slHostPorts, static_cast<long long>(i));
            _aServers.push_back({true, ftp.slHostNames[i], port, "FTPS host " + ftp.slHostNames[i] + ":" + port});
        }
    } else {
        _oErr << kProgram << "the configuration uploads by plain FTP: no server presents a certificate" << std::endl;
        return false;
    }
    // The host filter compares both sides in ASCII lower case. If no server survives it, the
    // command is refused instead of succeeding with nothing to do.
    if (!_rOptions.sHost.empty()) {
        std::erase_if(_aServers, [&](const TServer& server) {
            return LowerCaseAscii(server.sHost) != LowerCaseAscii(_rOptions.sHost);
        });
        if (_aServers.empty()) {
            _oErr << kProgram << "the configuration names no server " << _rOptions.sHost << std::endl;
            return false;
        }
    }
    return true;
}

// Run checks an accepted server a second time. Clearing the earlier outcome keeps a stale flag or
// failure from surviving that second check.
void TAcceptance::Check(TServer& server) {
    server.lVerified = server.lUnknownCertificate = false;
    server.sFailure.clear();
    server.rPresented = {};
    // A thrown error becomes this server's failure text, so the remaining servers are still
    // checked.
    try {
        if (server.lFtp) {
            CheckFtps(server);
        } else {
            CheckHttps(server);
        }
    } catch (const std::exception& e) {
        server.sFailure = e.what();
    }
}

// Every result code without its own case is reported as an answer that is not a filekey answer.
void TAcceptance::CheckHttps(TServer& server) {
    const TConfigurationDataHttpTransfer& http = Data().rHttpTransfer;
    TSenderHTTP sender(_oEnvironment, &_oConfigurator.ConfigurationData(), &_oLogData);
    // The accepted certificate is pinned: another one gets nothing but the handshake.
    const int result = sender.CheckRemoteCertificate(false, false, http.rBase, http.rProxy, http.rCert);
    // The presented certificate is taken whatever the result, so Show and Accept have it even when
    // the check did not verify.
    server.rPresented = sender.PresentedCertData();
    server.rAccepted = PinnedHttpsCertificate(http.rCert);
    switch (result) {
        case kCheckVerified: server.lVerified = true; break;
        case kCheckUnknownCertificate: server.lUnknownCertificate = true; break;
        case kCheckCannotConnect: server.sFailure = "cannot connect ( " + sender.ResultText() + " )"; break;
        case kCheckBadUserOrPassword: server.sFailure = "the server refuses the user or the password"; break;
        default: server.sFailure = "the server's answer is not a filekey answer"; break;
    }
}

// The ident port comes from the options, so tests can avoid the privileged default. Any code not
// handled above is reported as the ident responder failing to start.
void TAcceptance::CheckFtps(TServer& server) {
    const TConfigurationDataFtpTransfer& ftp = Data().rFtpTransfer;
    TSenderFTP sender(&_oConfigurator.ConfigurationData(), &_oLogData, _rOptions.iIdentPort);
    const std::int32_t result =
        sender.CheckRemoteCertificate(false, false, false, ftp.sLogin, ftp.sIdent, ftp.sPassword, server.sHost,
                                      server.sPort, ftp.iConnTimeout, ftp.lPassive, true);
    server.rPresented = sender.PresentedCertData();
    server.rAccepted = KnownFtpCertificate(ftp, server.sHost);
    switch (result) {
        case kFtpCheckVerified: server.lVerified = true; break;
        case kFtpCheckUnknownCertificate: server.lUnknownCertificate = true; break;
        case kFtpCheckCannotLogin: server.sFailure = "cannot log in ( " + TrimBlanks(sender.ResultString()) + " )"; break;
        default: server.sFailure = "the ident responder cannot be started"; break;
    }
}

// The heading depends on whether the configuration held a certificate for this server. An invalid
// status is pointed out here, and Run then counts that server as failed instead of acceptable.
void TAcceptance::Show(const TServer& server) const {
    const TCertData& shown = server.rPresented;
    _oOut << kProgram << server.sLabel
          << (NoCertificate(server.rAccepted) ? " presents a certificate not accepted yet:"
                                              : " presents another certificate than the accepted one:")
          << "\n  subject:  " << shown.sServerSubject << "\n  issuer:   " << shown.sServerIssuer
          << "\n  valid:    from " << GetCertValidFrom(shown.sCert) << " to " << GetCertValidTo(shown.sCert)
          << "\n  sha-256:  " << FormatFingerprint(shown.sFingerSha256)
          << "\n  status:   " << CertStatusText(shown.iCertStatus) << "\n";
    if (!NoCertificate(server.rAccepted)) _oOut << "  accepted so far: " << FingerprintText(server.rAccepted) << "\n";
    if (CertStatusIsInvalid(shown.iCertStatus)) {
        _oOut << "  an expired or not yet valid certificate cannot be accepted\n";
    }
    _oOut.flush();
}

// Changes only the configuration held in memory; nothing reaches storage until Run calls
// WriteConfiguration.
void TAcceptance::Accept(const TServer& server) {
    TConfigurationDataRecord& data = Data();
    if (server.lFtp) {
        StoreKnownFtpCertificate(data.rFtpTransfer, server.sHost, server.rPresented);
    } else {
        StoreHttpsCertificate(data.rHttpTransfer.rCert, data.rHttpTransfer.rBase.sUrl, server.rPresented);
    }
}

int TAcceptance::Run(const TPasswordSource& readPassword) {
    std::string problem;
    if (!ReadStoredData(_oEnvironment, _oConfigurator.ConfigurationData(), problem)) {
        _oErr << kProgram << "no readable configuration ( " << problem << " )" << std::endl;
        return kRefused;
    }
    if (!CollectServers()) return kRefused;

    bool othersFailed = false;
    std::vector<TServer*> acceptable;
    for (TServer& server : _aServers) {
        Check(server);
        if (server.lVerified) {
            _oOut << kProgram << server.sLabel << " presents its accepted certificate ( "
                  << FingerprintText(server.rPresented) << " )" << std::endl;
        } else if (server.lUnknownCertificate && NoCertificate(server.rPresented)) {
            _oErr << kProgram << server.sLabel << " presents no certificate: it is not reached over TLS" << std::endl;
            othersFailed = true;
        } else if (server.lUnknownCertificate) {
            Show(server);
            if (CertStatusIsInvalid(server.rPresented.iCertStatus)) {
                othersFailed = true;
            } else {
                acceptable.push_back(&server);
            }
        } else {
            _oErr << kProgram << server.sLabel << ": " << server.sFailure << std::endl;
        }
        // Covers the plain failure branch, which does not set othersFailed itself. Verified
        // servers and those with an unknown certificate leave it unchanged here.
        othersFailed = othersFailed || (!server.lVerified && !server.lUnknownCertificate);
    }
    // With nothing to accept, the result is done only if no server failed; an expired shown
    // certificate counts as a failure.
    if (acceptable.empty()) return othersFailed ? kRefused : kDone;

    _oOut << kProgram << "to accept the certificate" << (acceptable.size() > 1 ? "s" : "")
          << " shown, give the administration password (an empty line accepts nothing)" << std::endl;
    // A missing password source, or no answer from it, is treated like an empty line.
    const std::optional<std::string> answer = readPassword ? readPassword() : std::nullopt;
    if (!answer || TrimBlanks(*answer).empty()) {
        _oErr << kProgram << "no certificate accepted" << std::endl;
        return kRefused;
    }
    // PasswordAccepted is given the answer already read, so the user is not asked a second time.
    if (!PasswordAccepted(Data().sSetupAuthorization, [&] { return answer; }, _oErr)) return kRefused;
    // All acceptable certificates are stored in memory before the single write. If the write
    // throws, the command returns refused and no server is re-checked.
    for (const TServer* server : acceptable) Accept(*server);
    try {
        _oConfigurator.WriteConfiguration();
    } catch (const std::exception& e) {
        _oErr << kProgram << "certificate not stored: " << e.what() << std::endl;
        return kRefused;
    }

    // The login has not been tried with the new certificate: it is now.
    int status = othersFailed ? kRefused : kDone;
    // Each stored server is checked again. Any one that now fails, or shows yet another
    // certificate, makes the status refused.
    for (TServer* server : acceptable) {
        _oOut << kProgram << "certificate of " << server->sLabel << " accepted ( "
              << FingerprintText(server->rPresented) << " )" << std::endl;
        Check(*server);
        if (server->lVerified) {
            _oOut << kProgram << server->sLabel << ": login checked" << std::endl;
            continue;
        }
        status = kRefused;
        _oErr << kProgram << server->sLabel << ": login not checked: "
              << (server->lUnknownCertificate ? std::string("its certificate changed meanwhile") : server->sFailure)
              << std::endl;
    }
    return status;
}

}  // namespace

// Elevation, the folder check and the lock all come before the configuration is read. The lock
// object lives until Run returns, so the lock is held for the whole acceptance.
int AcceptCertificates(const TEnvironment& environment, const TCertificateAcceptanceOptions& options,
                       const TPasswordSource& readPassword, std::ostream& out, std::ostream& err) {
    if (!ElevatedOrTold(environment, "accepting a certificate", err)) return kRefused;
    if (!FolderSafeOrTold(environment, "certificate not accepted", err)) return kRefused;
    // A running copy would go on with the certificate it knows, and could store it back.
    const TInstanceLock lock(environment, err, "accepting a certificate", "certificate not accepted");
    if (!lock.Held()) return lock.Refusal();
    return TAcceptance(environment, options, out, err).Run(readPassword);
}
