/*
 * Checks, by a table of inputs and results, how the Windows proxy and bypass lists become
 * libcurl's proxy and exception strings.
 */
#include "net/system_proxy.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(SystemProxy, WindowsSettingsAsLibcurlTakesThem)
{
    // With several schemes the https entry wins, then http; ftp alone gives no proxy. In the last
    // row <local> becomes three loopback names, *.corp.example loses its star, spaces go, and 10.*
    // is dropped.
    const struct {
        const char* proxyList;
        const char* bypassList;
        const char* proxy;
        const char* noProxy;
    } cases[] = {
        {"", "<local>", "", ""}, // no proxy: no exceptions either
        {"proxy.lan:8080", "", "proxy.lan:8080", ""},
        {"http=web.lan:80;https=tls.lan:443;ftp=f.lan:21", "", "tls.lan:443", ""},
        {"http=web.lan:80", "", "web.lan:80", ""},
        {"ftp=f.lan:21", "", "", ""},
        {"proxy.lan:8080", "<local>;*.corp.example; intranet.lan ;10.*", "proxy.lan:8080",
         "localhost,127.0.0.1,::1,.corp.example,intranet.lan"},
    };
    for (const auto& c : cases) {
        const ProxySetting setting = proxyFromWindows(c.proxyList, c.bypassList);
        EXPECT_EQ(setting.proxy, c.proxy) << c.proxyList;
        EXPECT_EQ(setting.noProxy, c.noProxy) << c.proxyList << " / " << c.bypassList;
    }
}

} // namespace
} // namespace tarnwick
