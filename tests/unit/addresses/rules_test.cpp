#include "addresses/rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace karvo::addresses {
namespace {

using namespace std::string_view_literals;

Url parsed(std::string_view text) {
    auto url = Url::parse(text);
    if (!url) ADD_FAILURE() << "does not parse: " << text;
    return url.value_or(Url{});
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    ADD_FAILURE() << "not a hex digit: " << c;
    return 0;
}

// Reads application/x-www-form-urlencoded text back, as the offline page does.
std::string form_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> form_decode_pairs(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const auto eq = pair.find('=');
        pairs.emplace_back(form_decode(pair.substr(0, eq)),
                           eq == std::string_view::npos ? "" : form_decode(pair.substr(eq + 1)));
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    }
    return pairs;
}

constexpr std::string_view service = "https://service.example";

TEST(AddressRules, TellBuiltinPagesServiceAndExternalAddressesApart) {
    struct Case {
        const char* address;
        bool builtin_origin;
        bool login_page;  // is_builtin_page(address, "login.html")
        bool service;     // is_service_origin(address, "https://service.example")
        bool external;
    };
    const Case cases[] = {
        {"app://localhost/login.html", true, true, false, false},
        {"app://localhost/login.html?next=%2F#top", true, true, false, false},
        {"APP://LOCALHOST/login.html", true, true, false, false},
        {"app://localhost/offline.html?server=x&path=y", true, false, false, false},
        {"app://localhost/", true, false, false, false},
        {"app://localhost/login.html/", true, false, false, false},
        {"app://localhost/sub/login.html", true, false, false, false},
        {"app://localhost//login.html", true, false, false, false},
        {"app://localhost/LOGIN.html", true, false, false, false},
        {"app://localhost:443/login.html", false, false, false, false},
        {"app://localhost:8080/login.html", false, false, false, false},
        {"app://localhost./login.html", false, false, false, false},
        {"app://localhost.evil.test/login.html", false, false, false, false},
        {"app://localhost@evil.test/login.html", false, false, false, false},
        {"app:///login.html", false, false, false, false},
        {"app:/login.html", false, false, false, false},
        {"https://localhost/login.html", false, false, false, true},
        {"http://localhost/login.html", false, false, false, true},
        {"blob:app://localhost/login.html", false, false, false, false},

        {"https://service.example/", false, false, true, true},
        {"https://service.example/projects?x=1#y", false, false, true, true},
        {"HTTPS://Service.EXAMPLE/login.html", false, false, true, true},
        {"https://service.example:443/", false, false, true, true},
        {"https://user:secret@service.example/", false, false, true, true},
        {"https://service.example@evil.example/", false, false, false, true},
        {"https://service.example.evil.test/", false, false, false, true},
        {"https://evilservice.example/", false, false, false, true},
        {"https://service.example./", false, false, false, true},
        {"https://service.example:8443/", false, false, false, true},
        {"http://service.example/", false, false, false, true},
        {"wss://service.example/", false, false, false, false},
        {"ftp://service.example/", false, false, false, false},
        {"blob:https://service.example/6f1c-42", false, false, true, false},
        {"blob:https://evil.example/6f1c-42", false, false, false, false},

        {"about:blank", false, false, false, false},
        {"data:text/html,<p>service.example</p>", false, false, false, false},
        {"file:///login.html", false, false, false, false},
        {"file://service.example/share", false, false, false, false},
        {"javascript:location='https://service.example/'", false, false, false, false},
        {"mailto:someone@service.example", false, false, false, true},
        {"MAILTO:someone@example.org", false, false, false, true},
        {"tel:+1555", false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const Url url = parsed(c.address);
        EXPECT_EQ(is_builtin_origin(url), c.builtin_origin);
        EXPECT_EQ(is_builtin_page(url, "login.html"), c.login_page);
        EXPECT_EQ(is_service_origin(url, service), c.service);
        EXPECT_EQ(opens_externally(url), c.external);
    }
}

TEST(AddressRules, ServiceOriginComparesSchemeHostAndPortExactly) {
    struct Case {
        const char* server;
        const char* address;
        bool matches;
    };
    const Case cases[] = {
        {"https://service.example:8443", "https://service.example:8443/x", true},
        {"https://service.example:8443", "https://service.example/x", false},
        {"https://service.example:8443", "https://service.example:443/x", false},
        {"https://service.example:8443", "https://service.example:9443/x", false},
        {"https://service.example:8443", "http://service.example:8443/x", false},
        {"https://xn--srvice-bva.example", "https://xn--srvice-bva.example/", true},
        {"https://xn--srvice-bva.example", "https://XN--SRVICE-BVA.example/", true},
        {"https://xn--srvice-bva.example", "https://srvice.example/", false},
        {"https://service.example", "https://xn--srvice-bva.example/", false},
        {"https://service.example/", "https://service.example/", false},
        {"null", "about:blank", false},
        {"null", "data:text/html,x", false},
        {"null", "blob:app://localhost/6f1c-42", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.server) + " / " + c.address);
        EXPECT_EQ(is_service_origin(parsed(c.address), c.server), c.matches);
    }
}

TEST(AddressRules, BuiltinPageAddressIsTheOriginAndTheFileName) {
    const Url login = builtin_page_url("login.html");
    EXPECT_EQ(login.str(), "app://localhost/login.html");
    EXPECT_TRUE(is_builtin_page(login, "login.html"));
    EXPECT_FALSE(is_builtin_page(login, "offline.html"));
}

TEST(AddressRulesDeathTest, BuiltinPageAddressOfABadNameStopsTheProgram) {
    for (const char* file : {"a b", "login.html?x=1", "login.html#top"}) {
        SCOPED_TRACE(file);
        EXPECT_DEATH(builtin_page_url(file), "internal error");
    }
}

TEST(FormUrlencode, KeepsOnlyTheUnreservedSetAndRoundTrips) {
    struct Case {
        std::string_view text;
        const char* encoded;
    };
    const Case cases[] = {
        {"", ""},
        {"AZaz09*-._", "AZaz09*-._"},
        {"a b  c", "a+b++c"},
        {"a+b=c&d%20", "a%2Bb%3Dc%26d%2520"},
        {"~!'()/:?#", "%7E%21%27%28%29%2F%3A%3F%23"},
        {"\0\x7f\x80\xff"sv, "%00%7F%80%FF"},
        {"gr\xC3\xBC\xC3\x9F e", "gr%C3%BC%C3%9F+e"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(form_urlencode(c.text), c.encoded);
        EXPECT_EQ(form_decode(c.encoded), c.text);
    }
}

TEST(OfflineUrl, CarriesServerAndFailedPathAndDecodesBackExactly) {
    struct Case {
        std::string_view server;
        const char* failed;
        std::string_view path;  // what the offline page reads back
        const char* address;
    };
    const Case cases[] = {
        {service, "https://service.example/projects?x=1#y", "/projects",
         "app://localhost/offline.html?server=https%3A%2F%2Fservice.example&path=%2Fprojects"},
        {"https://service.example:8443", "https://service.example:8443/files/a%20b", "/files/a%20b",
         "app://localhost/offline.html?server=https%3A%2F%2Fservice.example%3A8443&path=%2Ffiles%2Fa%2520b"},
        {service, "https://service.example/caf\xC3\xA9/%E2%82%AC", "/caf\xC3\xA9/%E2%82%AC",
         "app://localhost/offline.html?server=https%3A%2F%2Fservice.example&path=%2Fcaf%C3%A9%2F%25E2%2582%25AC"},
        {service, "https://service.example/a+b~(1)!'*/%3F%23?q=%23#f?g", "/a+b~(1)!'*/%3F%23",
         "app://localhost/offline.html?server=https%3A%2F%2Fservice.example"
         "&path=%2Fa%2Bb%7E%281%29%21%27*%2F%253F%2523"},
        {service, "https://service.example", "/",
         "app://localhost/offline.html?server=https%3A%2F%2Fservice.example&path=%2F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failed);
        const Url offline = offline_url(c.server, parsed(c.failed));
        EXPECT_EQ(offline.str(), c.address);
        EXPECT_TRUE(is_builtin_page(offline, "offline.html"));
        EXPECT_FALSE(offline.fragment());
        const std::vector<std::pair<std::string, std::string>> expected{{"server", std::string(c.server)},
                                                                        {"path", std::string(c.path)}};
        EXPECT_EQ(form_decode_pairs(offline.query().value_or("")), expected);
    }
}

TEST(StoppedUrl, ReturnsToTheServicePageOnlyAndIsReadBackAboutThatServiceOnly) {
    struct Case {
        const char* at;
        const char* address;
    };
    const Case cases[] = {
        {"https://service.example/projects/7?token=x#y",
         "app://localhost/stopped.html?server=https%3A%2F%2Fservice.example&path=%2Fprojects%2F7"},
        {"https://other.example/projects/7",
         "app://localhost/stopped.html?server=https%3A%2F%2Fservice.example&path=%2F"},
        {"app://localhost/offline.html?server=https%3A%2F%2Fservice.example&path=%2Fx",
         "app://localhost/stopped.html?server=https%3A%2F%2Fservice.example&path=%2F"},
        {"about:blank", "app://localhost/stopped.html?server=https%3A%2F%2Fservice.example&path=%2F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        const Url stopped = stopped_url(service, parsed(c.at));
        EXPECT_EQ(stopped.str(), c.address);
        EXPECT_TRUE(is_stopped_page_for(stopped, service));
        EXPECT_FALSE(is_stopped_page_for(stopped, "https://other.example"));
        EXPECT_FALSE(is_offline_page_for(stopped, service));
    }
    EXPECT_EQ(stopped_builtin_url("login.html").str(), "app://localhost/stopped.html?page=login.html");
    EXPECT_FALSE(is_stopped_page_for(stopped_builtin_url("login.html"), service));
    EXPECT_FALSE(is_stopped_page_for(parsed("app://localhost/stopped.html?server=https%3A%2F%2Fservice.example"
                                            "&server=https%3A%2F%2Fother.example"),
                                     service));
}

// The offline and stopped pages take the window back to `server` followed by `path`: a page that
// names a path that could leave the service (another host through "//" or "/\", an absolute
// address, two paths to choose from) is not one the program shows.
TEST(ReturnPages, AreReadBackOnlyWithOnePathOnTheService) {
    struct Case {
        const char* path_query;  // after "server=<service>"
        bool read_back;
    };
    const Case cases[] = {
        {"&path=%2F", true},
        {"&path=%2Fprojects%2F7", true},
        {"&path=%2Fa%5Cb", false},  // a backslash reads as "/" to the engine; no service path has one
        {"&path=%2F%2Fevil.example%2Fx", false},
        {"&path=%2F%5Cevil.example%2Fx", false},
        {"&path=%2F%09%2Fevil.example", false},  // a tab the engine drops, leaving "//"
        {"&path=https%3A%2F%2Fevil.example%2F", false},
        {"&path=evil", false},
        {"&path=", false},
        {"", false},
        {"&path=%2Fa&path=%2F%2Fevil.example", false},
    };
    for (const char* file : {"offline.html", "stopped.html"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(file) + " " + c.path_query);
            const Url page =
                parsed(std::string("app://localhost/") + file + "?server=https%3A%2F%2Fservice.example" + c.path_query);
            const bool read_back = std::string_view(file) == "offline.html" ? is_offline_page_for(page, service)
                                                                            : is_stopped_page_for(page, service);
            EXPECT_EQ(read_back, c.read_back);
        }
    }
}

}  // namespace
}  // namespace karvo::addresses

namespace karvo::addresses {
namespace {

TEST(FormValues, DecodesEveryValueOfTheKeyInOrder) {
    using Values = std::vector<std::string>;
    struct Case {
        const char* query;
        const char* key;
        Values values;
    };
    const Case cases[] = {
        {"server=https%3A%2F%2Fservice.test&path=%2Forgs", "server", {"https://service.test"}},
        {"server=https%3A%2F%2Fservice.test&path=%2Forgs", "path", {"/orgs"}},
        {"a=1&a=2&b=3&a", "a", {"1", "2", ""}},
        {"q=a+b%20c", "q", {"a b c"}},
        {"q=%zz%4&q=100%", "q", {"%zz%4", "100%"}},
        {"%73erver=x", "server", {"x"}},
        {"&&server=&", "server", {""}},
        {"server", "server", {""}},
        {"", "server", {}},
        {"servers=x", "server", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(form_values(c.query, c.key), c.values);
    }
}

}  // namespace
}  // namespace karvo::addresses
