#pragma once
// What the program's two HTTP clients (the filekey exchanges here, the update download
// above) set up alike over libcurl: the library's one-time initialisation, the handle,
// and per request the URL over HTTP(S) 1.1 without signals, the user agent, the connect
// time-out and the proxy.
#include <cstdint>
#include <string>

// As <curl/curl.h> declares it, so that our headers need not bring in the library's.
typedef void CURL;  // NOLINT(modernize-use-using)

// The proxy of one request; an empty host means a direct connection.
struct THttpProxy {
    static constexpr const char* kDefaultProxyPort = "8080";  // for an empty sPort

    std::string sHost;
    std::string sPort;
    std::string sUser;  // empty: no credentials are sent
    std::string sPassword;
};

class TCurlSession {
public:
    // Throws nothing: Valid() tells whether the library gave a handle.
    TCurlSession();
    ~TCurlSession();
    TCurlSession(const TCurlSession&) = delete;
    TCurlSession& operator=(const TCurlSession&) = delete;

    bool Valid() const { return _hCurl != nullptr; }
    // For the options of the client's own kind of request (include <curl/curl.h>).
    CURL* Handle() const { return _hCurl; }

    // Forgets the options of the last request; the open connection stays for keep-alive.
    void Reset();
    // The options every request of ours starts from; timeout in milliseconds (at least 1).
    void ApplyCommon(const std::string& url, const std::string& userAgent, std::int32_t connectTimeout);
    // An empty proxy also keeps the library from taking one from the environment.
    void ApplyProxy(const THttpProxy& proxy);

private:
    CURL* _hCurl = nullptr;
};
