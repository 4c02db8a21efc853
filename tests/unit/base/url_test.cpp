/*
 * Pins down how Url::parse reads text: which strings yield a Url, and what its accessors, origin()
 * and str() then return. One table pairs accepted addresses with their expected parts and a loop
 * compares them field by field; a second loop feeds in strings that must yield nothing. The rows
 * share no state, so they can be added or reordered freely.
 */
#include "base/url.hpp"

#include <gtest/gtest.h>

namespace karvo {
namespace {

TEST(Url, SplitsAndNormalisesAbsoluteAddresses) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        // Empty also when the text names the scheme's default port: ":443" on https and ":80" on
        // http are dropped, while 8443 on https is kept.
        std::optional<std::uint16_t> port;
        const char* path;
        // Absent and empty are different results. "/a?#" expects an empty query and an empty
        // fragment, and both marks are written back; an address without the marks expects nullopt.
        std::optional<std::string> query;
        std::optional<std::string> fragment;
        const char* origin;
        // Differs from the input where parsing normalises: the host is in lower case, a default
        // port is gone and a missing path becomes "/". The part before "@" stays in this text
        // although host() leaves it out.
        const char* written;
    };
    const Case cases[] = {
        {"https://Service.Example/a/b?x=1#y",
         "https",
         "service.example",
         {},
         "/a/b",
         "x=1",
         "y",
         "https://service.example",
         "https://service.example/a/b?x=1#y"},
        {"HTTPS://service.example:443",
         "https",
         "service.example",
         {},
         "/",
         {},
         {},
         "https://service.example",
         "https://service.example/"},
        {"https://service.example:8443/",
         "https",
         "service.example",
         8443,
         "/",
         {},
         {},
         "https://service.example:8443",
         "https://service.example:8443/"},
        {"http://127.0.0.1:80/x", "http", "127.0.0.1", {}, "/x", {}, {}, "http://127.0.0.1", "http://127.0.0.1/x"},
        {"https://[::1]:9000/p", "https", "[::1]", 9000, "/p", {}, {}, "https://[::1]:9000", "https://[::1]:9000/p"},
        {"https://service.example@evil.example/",
         "https",
         "evil.example",
         {},
         "/",
         {},
         {},
         "https://evil.example",
         "https://service.example@evil.example/"},
        {"app://localhost/login.html?a#b",
         "app",
         "localhost",
         {},
         "/login.html",
         "a",
         "b",
         "app://localhost",
         "app://localhost/login.html?a#b"},
        {"about:blank", "about", "", {}, "blank", {}, {}, "null", "about:blank"},
        {"mailto:someone@example.org",
         "mailto",
         "",
         {},
         "someone@example.org",
         {},
         {},
         "null",
         "mailto:someone@example.org"},
        {"data:text/html,hi", "data", "", {}, "text/html,hi", {}, {}, "null", "data:text/html,hi"},
        {"file:///etc/hosts", "file", "", {}, "/etc/hosts", {}, {}, "null", "file:///etc/hosts"},
        {"https://service.example/a?#",
         "https",
         "service.example",
         {},
         "/a",
         "",
         "",
         "https://service.example",
         "https://service.example/a?#"},
        {"file://host/share", "file", "host", {}, "/share", {}, {}, "null", "file://host/share"},
        {"blob:https://Service.Example:443/6f1c?q#f",
         "blob",
         "",
         {},
         "https://Service.Example:443/6f1c",
         "q",
         "f",
         "https://service.example",
         "blob:https://Service.Example:443/6f1c?q#f"},
        {"blob:app://localhost/6f1c",
         "blob",
         "",
         {},
         "app://localhost/6f1c",
         {},
         {},
         "null",
         "blob:app://localhost/6f1c"},
        {"blob:null/6f1c", "blob", "", {}, "null/6f1c", {}, {}, "null", "blob:null/6f1c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = Url::parse(c.text);
        // Ends the test at a row that does not parse, because the checks below dereference url.
        ASSERT_TRUE(url);
        EXPECT_EQ(url->scheme(), c.scheme);
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->port(), c.port);
        EXPECT_EQ(url->path(), c.path);
        EXPECT_EQ(url->query(), c.query);
        EXPECT_EQ(url->fragment(), c.fragment);
        EXPECT_EQ(url->origin(), c.origin);
        EXPECT_EQ(url->str(), c.written);
    }
}

TEST(Url, RefusesWhatIsNotAnAbsoluteAddress) {
    // Near misses of valid addresses: 99999 does not fit a 16-bit port, and "8a" is not a number
    // from end to end.
    for (const char* text :
         {"", "/relative", "service.example", "://x", "1https://x", "https://", "https:///path", "https:no-host",
          "https://host:99999/", "https://host:8a/", "https://a b/", "https://host/a b", "https://host/\n",
          "https://[::1/", "https://evil.example\\@service.example/"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Url::parse(text));
    }
}

}  // namespace
}  // namespace karvo
