/*
 * Sends HTTP POST requests through libcurl while capturing the server certificate and enforcing a
 * pin or trust on first use. HttpMethodPost clears the per-call state, ApplyOptions installs the
 * callbacks, and curl_easy_perform runs them. PrepareVerification sets up the TLS context,
 * OnConnected captures the certificate and applies the pin before anything is sent, OnProgress
 * watches for a stop request and for idle time, and OnBodyData collects the body up to a size
 * limit. After the transfer, the flags those callbacks set decide the result text. libcurl's own
 * peer check is switched off, so the pin comparison is what refuses a server.
 */
#include "transfer/OCertSenderHttp.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "transfer/OPeerTrust.h"

namespace {

// Peer verification is off, so the library need not load the trusted certificates; we
// load them anyway, and name the host we asked for, so that the verification result we
// capture means what it says.
CURLcode PrepareVerification(CURL*, void* sslContext, void* expectedHost) {
    auto* context = static_cast<SSL_CTX*>(sslContext);
    // Loading the default trust store gives the verification result stored in iCertStatus a
    // meaning, even though that result never stops the handshake.
    SSL_CTX_set_default_verify_paths(context);
    SetExpectedPeerName(SSL_CTX_get0_param(context), *static_cast<const std::string*>(expectedHost));
    return CURLE_OK;
}

struct TSlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

TCertSenderHttp::TCertSenderHttp() {
    // A client without a usable session is never built.
    if (!_oSession.Valid()) throw ECertSenderHttp("TCertSenderHttp error: cannot create HTTP client");
}

TCertSenderHttp::~TCertSenderHttp() = default;

void TCertSenderHttp::Clear() {
    _sDocument.clear();
    // text/html is the content type sent when no other one has been set.
    _sMimeType = "text/html";
}

bool TCertSenderHttp::HttpMethodPost(const std::string& url, const std::string& body) {
    std::unique_ptr<curl_slist, TSlistFree> headers;
    for (const std::string& line : {"Content-Type: " + _sMimeType, std::string("Connection: keep-alive"),
                                   std::string("Expect:")}) {
        curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
        if (extended == nullptr) throw ECertSenderHttp("TCertSenderHttp error: out of memory");
        // curl_slist_append returns the head of a list that still contains the old nodes.
        // Releasing before reset keeps them from being freed twice, and on failure the old list is
        // still owned and gets freed.
        headers.release();
        headers.reset(extended);
    }
    // The buffer lives on this stack frame, which is why the handle lets go of it after the
    // transfer.
    char errorText[CURL_ERROR_SIZE] = {};
    _oSession.Reset();
    ApplyOptions(url, body, headers.get());
    curl_easy_setopt(_oSession.Handle(), CURLOPT_ERRORBUFFER, errorText);
    // The callbacks read and set these fields during the transfer, so each call has to start from
    // a clean state.
    _sDocument.clear();
    _lDocumentTooLarge = false;
    _lIdleTimedOut = false;
    _lPinRefused = false;
    _lStopped = false;
    _rPresented = {};
    // PrepareVerification reads this string through CURLOPT_SSL_CTX_DATA, so it has to stay
    // unchanged until the transfer ends.
    _sExpectedHost = HostOfUrl(url);
    _iBytesMoved = 0;
    _tLastActivity = std::chrono::steady_clock::now();

    const CURLcode result = curl_easy_perform(_oSession.Handle());
    // Nothing of this call may stay referenced by the handle.
    curl_easy_setopt(_oSession.Handle(), CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(_oSession.Handle(), CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(_oSession.Handle(), CURLOPT_POSTFIELDS, nullptr);
    // An idle abort from OnProgress is reported as a time-out instead of the callback-abort code
    // libcurl returns for it.
    _iResultCode = static_cast<std::int32_t>(_lIdleTimedOut ? CURLE_OPERATION_TIMEDOUT : result);
    if (result == CURLE_OK) {
        _sResultText.clear();
        return true;
    }
    // What was received of a failed exchange is no response.
    _sDocument.clear();
    // The pin refusal is checked first, because it explains the abort more precisely than a later
    // flag would.
    if (_lPinRefused) {
        _sResultText = "the certificate presented is not the pinned one, nothing sent";
    } else if (_lStopped) {
        _sResultText = "stopped";
    } else if (_lIdleTimedOut) {
        _sResultText = "no data for " + std::to_string(_iTimeout) + " ms, timed out";
    } else if (_lDocumentTooLarge || result == CURLE_FILESIZE_EXCEEDED) {
        _sResultText = "response larger than " + std::to_string(_iMaxDocumentSize) + " bytes refused";
    } else {
        // libcurl's detailed message is preferred, with the generic text for the code as the
        // fallback.
        _sResultText = errorText[0] != '\0' ? errorText : curl_easy_strerror(result);
    }
    return false;
}

void TCertSenderHttp::ApplyOptions(const std::string& url, const std::string& body, void* headers) {
    CURL* curl = _oSession.Handle();
    _oSession.ApplyCommon(url, _sUserAgent, _iTimeout);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(headers));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(Deadline(body.size())));
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    // A lambda with no captures converts to the plain function pointer libcurl expects. Only the
    // two running totals are passed on.
    curl_xferinfo_callback progress = [](void* self, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
        return TCertSenderHttp::OnProgress(self, downloaded, uploaded);
    };
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);

    // With both checks off, the handshake completes for any certificate, and OnConnected decides
    // about it.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &PrepareVerification);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &_sExpectedHost);

    _oSession.ApplyProxy(_rProxy);

    // The prereq callback runs once a connection is up and before the request is sent, so a
    // refused pin stops the password from ever leaving.
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &TCertSenderHttp::OnConnected);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, this);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &TCertSenderHttp::OnBodyData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(_iMaxDocumentSize));
}

std::int64_t TCertSenderHttp::Deadline(std::size_t requestSize) const {
    // A timeout of 0 or less counts as 1 ms. With _iTimeout 5000 and a body of twice
    // kSlowestBytesPerSecond bytes, the deadline is 15000 + 2000 = 17000 ms.
    return 3 * std::int64_t{std::max(_iTimeout, 1)} +
           static_cast<std::int64_t>(requestSize) * 1000 / kSlowestBytesPerSecond;
}

void TCertSenderHttp::PinCertificate(const TCertData& pinned) {
    _rPin = pinned;
    _ePin = TPinState::Pinned;
    // Clearing _lLearned means LearnedOnFirstUse reports only a pin learned after this choice.
    _lLearned = false;
}

void TCertSenderHttp::TrustOnFirstUse() {
    _rPin = {};
    _ePin = TPinState::FirstUse;
    _lLearned = false;
}

int TCertSenderHttp::OnProgress(void* self, std::int64_t downloaded, std::int64_t uploaded) {
    auto* sender = static_cast<TCertSenderHttp*>(self);
    // A stop request is checked before the idle test and ends the transfer even while data is
    // still moving.
    if (sender->_pStop->Requested()) {
        sender->_lStopped = true;
        return 1;  // ends the transfer
    }
    const auto now = std::chrono::steady_clock::now();
    // Any change in the byte total restarts the idle clock. The time-out counts from the last
    // change, not from the start.
    if (downloaded + uploaded != sender->_iBytesMoved) {
        sender->_iBytesMoved = downloaded + uploaded;
        sender->_tLastActivity = now;
        return 0;
    }
    if (now - sender->_tLastActivity < std::chrono::milliseconds(sender->_iTimeout)) return 0;
    sender->_lIdleTimedOut = true;
    return 1;  // ends the transfer
}

int TCertSenderHttp::OnConnected(void* self, char*, char*, int, int) {
    auto* sender = static_cast<TCertSenderHttp*>(self);
    sender->OnSocketStatus();
    // The first non-empty certificate met becomes the pin, so every later connection of this
    // sender has to present the same certificate.
    if (sender->_ePin == TPinState::FirstUse && !NoCertificate(sender->_rPresented)) {
        sender->_rPin = sender->_rPresented;
        sender->_ePin = TPinState::Pinned;
        sender->_lLearned = true;
    }
    // A plain connection presents an empty record. It therefore passes only an empty pin, and a
    // non-empty pin refuses it.
    if (sender->_ePin == TPinState::Pinned && !SameCertificate(sender->_rPin, sender->_rPresented)) {
        sender->_lPinRefused = true;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

std::size_t TCertSenderHttp::OnBodyData(char* data, std::size_t size, std::size_t count, void* self) {
    auto* sender = static_cast<TCertSenderHttp*>(self);
    const std::size_t length = size * count;
    // Comparing against the remaining room rather than the sum cannot overflow. With a limit of
    // 1000, 900 bytes held and a chunk of 200, the chunk is refused.
    if (length > sender->_iMaxDocumentSize - sender->_sDocument.size()) {
        sender->_lDocumentTooLarge = true;
        return 0;  // ends the transfer with a write error
    }
    sender->_sDocument.append(data, length);
    return length;
}

void TCertSenderHttp::OnSocketStatus() {
    // The record is emptied first, so a failed capture leaves an empty record that a non-empty pin
    // refuses.
    _rPresented = {};
    curl_tlssessioninfo* session = nullptr;
    if (curl_easy_getinfo(_oSession.Handle(), CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || session == nullptr) return;
    // The internals can be used as an SSL pointer only with the OpenSSL backend. Any other backend
    // captures nothing.
    if (session->backend != CURLSSLBACKEND_OPENSSL || session->internals == nullptr) return;
    if (!CaptureCertData(static_cast<const SSL*>(session->internals), _rPresented)) return;
    // The first certificate captured since _lCertWasRead was last cleared is kept for CertData,
    // while later ones update only _rPresented.
    if (!_lCertWasRead) {
        _rCertData = _rPresented;
        _lCertWasRead = true;
    }
}
