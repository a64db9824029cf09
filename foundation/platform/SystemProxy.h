#pragma once
// The proxy the system's settings give for an address: the desktop's (GNOME, KDE, an
// automatic configuration script) or, without them, the environment's proxy variables
// with no_proxy, asked of libproxy.
#include <string>
#include <vector>

namespace platform {

// libproxy's answers for the URL about to be used, in their order of preference
// ("http://host:port", "host:port", "direct://" for none, "socks5://..."); empty when it
// gives none. Safe from any thread.
std::vector<std::string> SystemProxiesFor(const std::string& url);

}  // namespace platform
