/*
 * Every control-connection handshake replaces _rPresented. The first non-empty certificate is kept
 * until ResetCertCheck. With a pin set, the login continues only on a match.
 */
#include "transfer/OCertSenderFtp.h"

void TCertSenderFtp::PinCertificate(const TCertData& pinned) {
    _rPin = pinned;
    _lPinned = true;
}

bool TCertSenderFtp::OnControlTlsEstablished(const ssl_st* tls) {
    _rPresented = {};
    CaptureCertData(tls, _rPresented);
    if (!_lCertWasRead && !NoCertificate(_rPresented)) {
        _rCertData = _rPresented;
        _lCertWasRead = true;
    }
    return !_lPinned || SameCertificate(_rPin, _rPresented);
}
