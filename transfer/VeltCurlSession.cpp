#include "transfer/VeltCurlSession.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace {

void InitLibraryOnce() {
    // The library's global set-up is not thread-safe: once per process, before any handle.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

TCurlSession::TCurlSession() {
    InitLibraryOnce();
    _hCurl = curl_easy_init();
}

TCurlSession::~TCurlSession() { curl_easy_cleanup(_hCurl); }

void TCurlSession::Reset() { curl_easy_reset(_hCurl); }

void TCurlSession::ApplyCommon(const std::string& url, const std::string& userAgent, std::int32_t connectTimeout) {
    curl_easy_setopt(_hCurl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(_hCurl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(_hCurl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(_hCurl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(_hCurl, CURLOPT_USERAGENT, userAgent.c_str());
    curl_easy_setopt(_hCurl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<std::int32_t>(connectTimeout, 1)));
}

void TCurlSession::ApplyProxy(const THttpProxy& proxy) {
    curl_easy_setopt(_hCurl, CURLOPT_PROXY, proxy.sHost.c_str());
    curl_easy_setopt(_hCurl, CURLOPT_NOPROXY, "");
    if (proxy.sHost.empty()) return;
    curl_easy_setopt(_hCurl, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    // The window promises 8080 for an empty port; the library's own default would be 1080.
    // A port written into the host itself still wins.
    const std::string port = proxy.sPort.empty() ? THttpProxy::kDefaultProxyPort : proxy.sPort;
    curl_easy_setopt(_hCurl, CURLOPT_PROXYPORT, std::strtol(port.c_str(), nullptr, 10));
    if (!proxy.sUser.empty()) {
        curl_easy_setopt(_hCurl, CURLOPT_PROXYUSERNAME, proxy.sUser.c_str());
        curl_easy_setopt(_hCurl, CURLOPT_PROXYPASSWORD, proxy.sPassword.c_str());
    }
}
