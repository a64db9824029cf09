#pragma once
// The HTTP client of the filekey exchanges, over libcurl with OpenSSL. It keeps one
// connection alive between requests and captures the server's certificate from the
// first TLS session after ResetCertCheck, also when that session is a reused one.
// Peer verification is off on purpose: the certificate is pinned instead. Every exchange
// compares the certificate of its connection with the pin before a byte of the request
// is sent, and a connection showing another one carries nothing; trusted on first use,
// the first certificate met becomes the pin. The verification result it captures checks
// the host name too, so that a certificate for another host is told as such.
// Every exchange ends at a deadline that grows with the request's size, and at once
// when a stop is asked.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/VeltExceptions.h"
#include "transfer/OCertData.h"
#include "transfer/OTransferStop.h"
#include "transfer/VeltCurlSession.h"

VELT_DECLARE_EXCEPTION(ECertSenderHttp);

class TCertSenderHttp {
public:
    // Larger answers are refused: no filekey answer comes near it (see TSenderHTTP for
    // the bound of each kind).
    static constexpr std::size_t kMaxDocumentSize = std::size_t{4} << 20;
    // An exchange may take three time-outs plus the time its request needs at this rate.
    static constexpr std::int64_t kSlowestBytesPerSecond = 8 * 1024;

    TCertSenderHttp();
    virtual ~TCertSenderHttp();
    TCertSenderHttp(const TCertSenderHttp&) = delete;
    TCertSenderHttp& operator=(const TCertSenderHttp&) = delete;

    // The next TLS session's certificate is captured again; the record stays until then.
    void ResetCertCheck() { _lCertWasRead = false; }
    bool CertWasRead() const { return _lCertWasRead; }
    const TCertData& CertData() const { return _rCertData; }
    // What the connection of the last exchange presented: empty without TLS.
    const TCertData& PresentedCertData() const { return _rPresented; }

    // From now on an exchange goes ahead only over a connection presenting this
    // certificate (an empty record: only over one without TLS).
    void PinCertificate(const TCertData& pinned);
    // The certificate of the next TLS connection becomes the pin, whatever it is.
    void TrustOnFirstUse();
    // The pin was made by trust on first use since the last PinCertificate or TrustOnFirstUse.
    bool LearnedOnFirstUse() const { return _lLearned; }
    const TCertData& Pin() const { return _rPin; }
    // The last exchange ended before its request because the certificate was not the pinned one.
    bool PinRefused() const { return _lPinRefused; }

    // The stop that ends an exchange in progress; by default none comes.
    void SetStop(const TTransferStop& stop) { _pStop = &stop; }
    const TTransferStop& Stop() const { return *_pStop; }
    // The last exchange ended because a stop was asked.
    bool Stopped() const { return _lStopped; }

    // Connect time-out and the longest silence of a running exchange, in milliseconds.
    void SetTimeout(std::int32_t milliseconds) { _iTimeout = milliseconds; }
    // How long an exchange with a request of that size may take in all, in milliseconds.
    std::int64_t Deadline(std::size_t requestSize) const;
    void SetUserAgent(const std::string& userAgent) { _sUserAgent = userAgent; }
    void SetProxy(const THttpProxy& proxy) { _rProxy = proxy; }
    void SetMaxDocumentSize(std::size_t size) { _iMaxDocumentSize = size; }

    // Empties the response document and sets the request's content type back to "text/html".
    void Clear();
    // POSTs the body (HTTP/1.1, keep-alive); True when a response arrived, whatever its
    // HTTP status. The response body is then in Document().
    bool HttpMethodPost(const std::string& url, const std::string& body);

    // The response body of the last exchange; parsers empty it once they have read it.
    std::string& Document() { return _sDocument; }
    // 0 when the last exchange got a response, else the transfer library's error code.
    std::int32_t ResultCode() const { return _iResultCode; }
    std::string ResultText() const { return _sResultText; }

private:
    // Ends an exchange that has moved no byte for the time-out (the library's own
    // low-speed check averages over seconds and would wait far longer), or that a stop
    // was asked of.
    static int OnProgress(void* self, std::int64_t downloaded, std::int64_t uploaded);
    static std::size_t OnBodyData(char* data, std::size_t size, std::size_t count, void* self);
    // Called once the connection of an exchange is up (new or reused), before the
    // request goes: captures the certificate and holds the request back when it is not
    // the pinned one.
    static int OnConnected(void* self, char* remoteIp, char* localIp, int remotePort, int localPort);
    void OnSocketStatus();
    void ApplyOptions(const std::string& url, const std::string& body, void* headers);

    TCurlSession _oSession;
    TCertData _rCertData;
    bool _lCertWasRead = false;
    TCertData _rPresented;
    TCertData _rPin;
    enum class TPinState { None, FirstUse, Pinned } _ePin = TPinState::None;
    bool _lLearned = false;
    std::string _sExpectedHost;
    bool _lPinRefused = false;
    TTransferStop _oNoStop;
    const TTransferStop* _pStop = &_oNoStop;
    bool _lStopped = false;
    std::int32_t _iTimeout = 90000;
    std::string _sUserAgent;
    std::string _sMimeType = "text/html";
    THttpProxy _rProxy;
    std::size_t _iMaxDocumentSize = kMaxDocumentSize;
    bool _lDocumentTooLarge = false;
    bool _lIdleTimedOut = false;
    std::int64_t _iBytesMoved = 0;
    std::chrono::steady_clock::time_point _tLastActivity;
    std::string _sDocument;
    std::int32_t _iResultCode = 0;
    std::string _sResultText;
};
