#pragma once
// The FTP client that remembers the server certificate of its control connection: the
// first TLS session after ResetCertCheck is captured, for the caller to look at. With a
// certificate pinned, a control connection presenting another one ends right after its
// handshake, before the user name and password go.
#include "transfer/OCertData.h"
#include "transfer/OFtpClient.h"

class TCertSenderFtp : public TFtpClient {
public:
    TCertSenderFtp() = default;

    // The next TLS session's certificate is captured again; the record stays until then.
    void ResetCertCheck() { _lCertWasRead = false; }
    bool CertWasRead() const { return _lCertWasRead; }
    const TCertData& CertData() const { return _rCertData; }
    // What the control connection of the last login presented.
    const TCertData& PresentedCertData() const { return _rPresented; }

    // From now on a login goes ahead only over a control connection presenting this
    // certificate (an empty record: only without TLS), until ClearPin.
    void PinCertificate(const TCertData& pinned);
    void ClearPin() { _lPinned = false; }
    const TCertData& Pin() const { return _rPin; }

protected:
    bool OnControlTlsEstablished(const ssl_st* tls) override;

private:
    bool _lCertWasRead = false;
    TCertData _rCertData;
    TCertData _rPresented;
    TCertData _rPin;
    bool _lPinned = false;
};
