#include "foundation/platform/SystemProxy.h"

#include <proxy.h>

#include <mutex>

namespace platform {

namespace {

// One factory for the program: making it loads libproxy's modules, and it keeps what it
// learnt of the network. It lives until the process ends, as worker threads may ask
// until then.
pxProxyFactory* Factory() {
    static pxProxyFactory* const factory = px_proxy_factory_new();
    return factory;
}

std::mutex& FactoryMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

std::vector<std::string> SystemProxiesFor(const std::string& url) {
    std::vector<std::string> answers;
    // The one factory serves every thread that asks, one at a time.
    const std::lock_guard lock(FactoryMutex());
    pxProxyFactory* factory = Factory();
    if (factory == nullptr) return answers;
    char** proxies = px_proxy_factory_get_proxies(factory, url.c_str());
    if (proxies == nullptr) return answers;
    for (char** proxy = proxies; *proxy != nullptr; ++proxy) answers.emplace_back(*proxy);
    px_proxy_factory_free_proxies(proxies);
    return answers;
}

}  // namespace platform
