// The terminal web page address built for "פתח חלון שרת".
#include <gtest/gtest.h>

#include "server_address.h"

using varnel::gui::TerminalWebPage;

TEST(TerminalWebPage, AcceptsHostsAndAddressesWithOptionalPort) {
    const struct {
        const char* stored;
        const char* url;
    } cases[] = {
        {"192.168.0.2", "http://192.168.0.2"},
        {"10.1.2.3:5005", "http://10.1.2.3:5005"},
        {" 127.0.0.2 ", "http://127.0.0.2"},
        {"clock-3.factory.local", "http://clock-3.factory.local"},
        {"gate:8080", "http://gate:8080"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        auto url = TerminalWebPage(QString::fromUtf8(c.stored));
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->toString().toStdString(), c.url);
    }
}

TEST(TerminalWebPage, RefusesAnythingThatIsNotAHostAndPort) {
    const char* const cases[] = {
        "",                                // nothing stored
        "256.1.1.1",                       // not an address
        "1.2.3",                           // numeric but not four parts
        "10.0.0.1:0",                      // port out of range
        "10.0.0.1:65536",                  //
        "10.0.0.1:",                       // empty port
        "host:80:90",                      // two ports
        "evil.com/path",                   // a path
        "user@host",                       // a user name
        "host?q=1",                        // a query
        "host#frag",                       //
        "a b",                             // a blank inside
        "-bad.example",                    // label starting with a hyphen
        "file:///etc/passwd",              // another scheme
        "javascript:alert(1)",             //
        "host;rm -rf ~",                   // shell text
        "כתובת",                           // not a host name
        "[::1]",                           // IPv6 is not a terminal address here
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        EXPECT_FALSE(TerminalWebPage(QString::fromUtf8(c)).has_value());
    }
}
