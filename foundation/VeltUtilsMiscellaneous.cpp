#include "foundation/VeltUtilsMiscellaneous.h"

#include <cstdio>
#include <filesystem>

#include "foundation/VeltUtilsStringOperations.h"
#include "foundation/platform/StagedFile.h"

std::string GetLocalIPAddress(const TPlatform& platform) { return platform.LocalIPv4Address(); }

namespace {

// "host:port" split at the first ":"; without one the host is empty and the port is
// everything, as the proxy settings have always been read.
void SplitHostPort(const std::string& text, std::string& host, std::string& port) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) {
        host.clear();
        port = text;
    } else {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
}

// A proxy variable may be "scheme://[user:pass@]host:port[/]" or "host:port"; keep
// "host:port" only (the credentials come from the configuration, never the environment).
std::string ProxyHostPort(std::string value) {
    if (const auto scheme = value.find("://"); scheme != std::string::npos) value.erase(0, scheme + 3);
    if (const auto slash = value.find('/'); slash != std::string::npos) value.erase(slash);
    if (const auto at = value.rfind('@'); at != std::string::npos) value.erase(0, at + 1);
    return value;
}

bool IsSet(const std::optional<std::string>& value) { return value.has_value() && !value->empty(); }

// "host", "host:port" or "[v6 address]:port"; a proxy named without a port gets the
// program's default one later.
void SplitAuthority(const std::string& authority, std::string& host, std::string& port) {
    const std::size_t hostEnd = authority.rfind(']');
    const std::size_t colon = authority.find(':', hostEnd == std::string::npos ? 0 : hostEnd);
    host = authority.substr(0, colon);
    port = colon == std::string::npos ? std::string() : authority.substr(colon + 1);
}

// The first of the system's answers this program can use: a plain HTTP proxy, or none.
// Others (SOCKS, a proxy reached over TLS) are passed over for the next one.
std::optional<TProxySettings> SystemAnswer(const std::vector<std::string>& answers) {
    for (const std::string& answer : answers) {
        const std::size_t scheme = answer.find("://");
        const std::string kind = scheme == std::string::npos ? "http" : LowerCaseAscii(answer.substr(0, scheme));
        if (kind == "direct") return TProxySettings{};
        if (kind != "http") continue;
        TProxySettings settings;
        SplitAuthority(ProxyHostPort(answer), settings.sHttpHost, settings.sHttpPort);
        settings.lActive = !settings.sHttpHost.empty();
        settings.sHttpsHost = settings.sHttpHost;
        settings.sHttpsPort = settings.sHttpPort;
        return settings;
    }
    return std::nullopt;
}

}  // namespace

TProxySettings ReadIEProxySettings(const std::string& url, const TPlatform& platform) {
    if (const std::optional<TProxySettings> system = SystemAnswer(platform.ProxiesForUrl(url))) return *system;
    TProxySettings settings;
    const TProxyVariables variables = platform.ProxyVariables();
    settings.lActive = IsSet(variables.sHttp) || IsSet(variables.sHttps);
    if (!settings.lActive) return settings;
    // A missing variable takes the other's value.
    const std::string http = ProxyHostPort(IsSet(variables.sHttp) ? *variables.sHttp : *variables.sHttps);
    const std::string https = ProxyHostPort(IsSet(variables.sHttps) ? *variables.sHttps : *variables.sHttp);
    SplitHostPort(http, settings.sHttpHost, settings.sHttpPort);
    SplitHostPort(https, settings.sHttpsHost, settings.sHttpsPort);
    return settings;
}

bool IsValidIPv4Address(const std::string& text) {
    int groups = 0;
    std::size_t pos = 0;
    while (true) {
        std::size_t digits = 0;
        int value = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            value = value * 10 + (text[pos] - '0');
            ++digits;
            ++pos;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
        ++groups;
        if (pos == text.size()) return groups == 4;
        if (text[pos] != '.' || groups == 4) return false;
        ++pos;
    }
}

bool IsDirectoryWritable(const std::string& directory) {
    // A probe of a fixed name would open whatever another account put there under it.
    return platform::DirectoryAcceptsNewFiles(directory);
}

std::string GetProgramVolumeSerial(const TPlatform& platform) {
    const std::string programDirectory = std::filesystem::path(platform.ProgramFile()).parent_path().string();
    const auto serial = platform.VolumeSerial(programDirectory);
    char text[16];
    std::snprintf(text, sizeof text, "%08X", serial.value_or(0u));
    return text;
}
