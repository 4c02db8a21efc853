#include <sys/resource.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "api/http_client.hpp"
#include "fixture.hpp"

namespace karvo::api::testing {
namespace {

using nlohmann::json;
using test::Delivery;
using test::RecordedRequest;
using test::ScriptedAnswer;

// The names of the request's headers, but for "Connection: Keep-Alive": the HTTP library's word
// about the connection, not about the request.
std::set<std::string> header_names(const RecordedRequest& request) {
    std::set<std::string> names;
    for (const auto& [name, value] : request.headers) {
        std::string lower;
        for (char c : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        if (lower == "connection" && (value == "Keep-Alive" || value == "keep-alive")) continue;
        names.insert(lower);
    }
    return names;
}

using CallTest = ServiceTest;

TEST_F(CallTest, EachOperationGoesToItsAddressUnderTheApiRoot) {
    struct Case {
        std::string name;
        std::function<void()> run;
        std::string method, target, body;
    };
    const Case cases[] = {
        {"auth_config", [&] { (void)auth_config(client); }, "GET", "/api/auth/config", ""},
        {"sign_in", [&] { (void)sign_in(client, "a@b.example", "pw"); }, "POST", "/api/auth/login",
         R"({"email":"a@b.example","password":"pw"})"},
        {"verify recovery", [&] { (void)verify_mfa(client, "recovery", "tok", "123"); }, "POST",
         "/api/auth/mfa/recovery/verify", R"({"code":"123","mfaToken":"tok"})"},
        {"verify totp", [&] { (void)verify_mfa(client, "totp", "tok", "123"); }, "POST", "/api/auth/mfa/totp/verify",
         R"({"code":"123","mfaToken":"tok"})"},
        {"verify Recovery is totp", [&] { (void)verify_mfa(client, "Recovery", "t", "1"); }, "POST",
         "/api/auth/mfa/totp/verify", R"({"code":"1","mfaToken":"t"})"},
        {"me", [&] { (void)me(client, "sid=1"); }, "GET", "/api/me", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = server.requests().size();
        c.run();
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().method, c.method);
        EXPECT_EQ(requests.back().target, c.target);
        EXPECT_EQ(requests.back().body, c.body);
    }
}

TEST_F(CallTest, SendsOnlyItsOwnHeaders) {
    struct Case {
        std::string name;
        std::optional<json> body;
        std::optional<std::string> cookie;
        std::set<std::string> headers;
    };
    const std::set<std::string> get = {"host", "user-agent", "accept"};
    const std::set<std::string> post = {"host", "user-agent", "accept", "content-type", "content-length"};
    auto with = [](std::set<std::string> names, const char* extra) {
        names.insert(extra);
        return names;
    };
    // A large body is where an HTTP library might add "Expect: 100-continue" of its own.
    const json large = {{"blob", std::string(1'200'000, 'x')}};
    const Case cases[] = {
        {"get", std::nullopt, std::nullopt, get},
        {"get with empty cookie header", std::nullopt, "", get},
        {"get with cookie header", std::nullopt, "a=1; b=2", with(get, "cookie")},
        {"post", json{{"k", "v"}}, std::nullopt, post},
        {"post with cookie header", json{{"k", "v"}}, "a=1", with(post, "cookie")},
        {"large post", large, std::nullopt, post},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = server.requests().size();
        ASSERT_TRUE(call(client, "/x", c.body, c.cookie));
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 1);
        const RecordedRequest& request = requests.back();
        EXPECT_EQ(header_names(request), c.headers);
        EXPECT_EQ(request.values("accept"), std::vector<std::string>{"application/json"});
        EXPECT_EQ(request.values("user-agent"), std::vector<std::string>{"Karvo-Desktop/0.3.0"});
        if (c.body) {
            EXPECT_EQ(request.values("content-type"), std::vector<std::string>{"application/json"});
            EXPECT_EQ(request.body, c.body->dump());
        }
        if (c.cookie && !c.cookie->empty()) {
            EXPECT_EQ(request.values("cookie"), std::vector<std::string>{*c.cookie});
        }
    }
}

TEST_F(CallTest, RefusesACookieHeaderThatIsNotOneHeaderValue) {
    using namespace std::string_literals;
    for (const std::string& cookie : {"a=1\r\nx-injected: 1"s, "a=1\nb=2"s, "a=1\rb"s, "a=\0b"s, "a=\x7f"s}) {
        SCOPED_TRACE(::testing::PrintToString(cookie));
        EXPECT_FALSE(call(client, "/x", std::nullopt, cookie));
        EXPECT_FALSE(me(client, cookie));
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(CallTest, SendsNothingItCannotSendAsAsked) {
    const std::string url = server.origin() + "/api/x";
    const HttpRequest cases[] = {
        {"http" + url.substr(5), std::nullopt, {}}, {"ftp" + url.substr(5), std::nullopt, {}},
        {"not an address", std::nullopt, {}},       {url, std::nullopt, {"X-Note: a\r\nX-Injected: 1"}},
        {url, std::nullopt, {"Bad Name: 1"}},       {url, std::nullopt, {": no name"}},
        {url, std::nullopt, {"No-Colon"}},
    };
    for (const HttpRequest& request : cases) {
        SCOPED_TRACE(request.url + " " + (request.headers.empty() ? "" : request.headers[0]));
        EXPECT_FALSE(client.http->perform(request));
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(client.http->perform({url, std::nullopt, {"X-Note: a\tb"}})) << "a tab is part of a value";
}

// The development CA vouches for the service's own host, not for another name of the same server.
// A server of its own for each case: a TLS session that one case's client has accepted may be
// resumed by the next one without a new certificate check.
TEST(ExtraCa, IsTrustedForTheServiceHostOnly) {
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        test::TlsTestServer server(test::test_cert_dir());
        const std::string port = server.origin().substr(server.origin().rfind(':'));
        auto settings = settings_for(server);
        settings.base = "https://" + host + port;
        const auto client = ApiClient::create(settings, platform::connect_soup_http);
        ASSERT_TRUE(client);
        for (const std::string target : {"127.0.0.1", "localhost"}) {
            const auto answer = client->http->perform({"https://" + target + port + "/api/x", std::nullopt, {}});
            EXPECT_EQ(answer.has_value(), target == host) << target;
        }
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

TEST_F(CallTest, ARedirectIsTheFinalAnswer) {
    server.answer("/api/old", {302, {{"Location", server.origin() + "/api/new"}}, ""});
    server.answer("/api/new", json_answer(200, "{}"));
    const auto response = call(client, "/old", std::nullopt, std::nullopt);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 302);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/api/old");
}

TEST_F(CallTest, ErrorStatusesAreAnswers) {
    for (std::uint16_t status : {201, 204, 400, 401, 404, 429, 500}) {
        SCOPED_TRACE(status);
        server.answer("/api/status", json_answer(status, ""));
        const auto response = call(client, "/status", std::nullopt, std::nullopt);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, status);
    }
}

TEST_F(CallTest, ReadsTheBodyAsJsonOrNull) {
    const std::pair<std::string, json> cases[] = {
        {R"({"a":[1,true,null]})", json{{"a", {1, true, nullptr}}}},
        {" \r\n\t\"text\" \n", "text"},
        {"", nullptr},
        {"<html>busy</html>", nullptr},
        {R"({"a":1} trailing)", nullptr},
        {R"({"a":1}{"b":2})", nullptr},
        {"{\"a\":\"\xff\"}", json{{"a", "\xef\xbf\xbd"}}},
        {"{\"a\":\"x\xe2\x82\"}", json{{"a", "x\xef\xbf\xbd"}}},
        {"{\"a\":\"\xed\xa0\x80\"}", json{{"a", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}}},
        {"{\"a\":\"\xf0\x9f\x99\x82\"}", json{{"a", "\xf0\x9f\x99\x82"}}},
    };
    for (const auto& [body, expected] : cases) {
        SCOPED_TRACE(::testing::PrintToString(body));
        server.answer("/api/body", {200, {}, body});
        const auto response = call(client, "/body", std::nullopt, std::nullopt);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->body, expected);
    }
}

TEST_F(CallTest, CollectsTheUsableSetCookieLinesInOrder) {
    server.answer("/api/cookies", {200,
                                   {{"Set-Cookie", "first=1; Path=/app; HttpOnly"},
                                    {"set-cookie", "broken"},
                                    {"SET-COOKIE", "accent=caf\xc3\xa9"},
                                    {"Set-Cookie", "foreign=3; Domain=.Example.COM"},
                                    {"Set-Cookie", "second=2; Domain=127.0.0.1"}},
                                   "{}"});
    const auto response = call(client, "/cookies", std::nullopt, std::nullopt);
    ASSERT_TRUE(response);
    SessionCookie first = plain_cookie("first", "1", "/app");
    first.http_only = true;
    const SessionCookie second = plain_cookie("second", "2");
    EXPECT_EQ(response->cookies, (std::vector<SessionCookie>{first, second}));
}

TEST_F(CallTest, NeverSendsACookieItWasNotGiven) {
    server.answer("/api/set", {200, {{"Set-Cookie", "sid=secret"}}, "{}"});
    ASSERT_TRUE(call(client, "/set", std::nullopt, std::nullopt));
    ASSERT_TRUE(call(client, "/next", std::nullopt, std::nullopt));
    EXPECT_EQ(server.requests().back().header("cookie"), std::nullopt);
}

TEST(CallFailure, NoCompleteAnswerIsATransportFailure) {
    struct Case {
        std::string name;
        std::optional<Delivery> delivery;  // nothing: the server is gone before the call
        bool trust_test_ca = true;
    };
    const Case cases[] = {
        {"stall before the answer", Delivery::StallBeforeAnswer},
        {"stall inside the body", Delivery::StallInBody},
        {"body cut off", Delivery::CutBody},
        {"certificate not trusted", Delivery::Complete, false},
        {"nothing listening", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = std::make_unique<test::TlsTestServer>(test::test_cert_dir());
        for (const char* target : {"/api/me", "/api/auth/login"}) {
            server->answer(target, {200,
                                    {{"Set-Cookie", "sid=1"}},
                                    R"({"organizations":[{"id":"a"}]})",
                                    c.delivery.value_or(Delivery::Complete)});
        }
        auto settings = settings_for(*server, std::chrono::milliseconds(500));
        if (!c.trust_test_ca) settings.extra_ca_pem.clear();
        const auto client = ApiClient::create(settings, platform::connect_soup_http);
        ASSERT_TRUE(client);
        if (!c.delivery) server.reset();

        EXPECT_FALSE(call(*client, "/me", std::nullopt, std::nullopt));
        EXPECT_EQ(me(*client, "sid=1"), std::nullopt);
        EXPECT_EQ(sign_in(*client, "a@b.example", "pw"), SignInOutcome{Unreachable{}});
    }
}

// The end of the run stops the client: a call waiting on a service that does not answer fails
// then, as do the calls queued or made later, long before the call's own time limit.
TEST(CallStop, EndsTheCallsUnderWayAndRefusesLaterOnes) {
    test::TlsTestServer server(test::test_cert_dir());
    server.answer("/api/me", {200, {}, "{}", Delivery::StallBeforeAnswer});
    const ApiClient client = client_for(server, std::chrono::seconds(60));
    std::vector<std::future<std::optional<std::string>>> waiting;
    for (int i = 0; i < 2; ++i) {
        waiting.push_back(std::async(std::launch::async, [&] { return me(client, "sid=1"); }));
    }
    const auto asked = [&] {
        std::size_t count = 0;
        for (const auto& request : server.requests()) count += request.target == "/api/me";
        return count;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (asked() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(asked(), 2u) << "both calls reach the service";
    client.http->stop();
    for (auto& call : waiting) {
        ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "still waiting";
        EXPECT_EQ(call.get(), std::nullopt);
    }
    const auto later = call(client, "/me", std::nullopt, std::nullopt);
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().message, "the program is ending");
    EXPECT_EQ(asked(), 2u) << "nothing is sent once stopped";
}

// AddressSanitizer keeps freed memory resident for a while (its quarantine), so in its builds the
// process's peak tells nothing about what a call held.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool resident_memory_tells = false;
#elif defined(__has_feature)
constexpr bool resident_memory_tells = !__has_feature(address_sanitizer);
#else
constexpr bool resident_memory_tells = true;
#endif

// The largest amount of memory the process has held so far.
std::size_t peak_resident_bytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

TEST(CallBound, AnAnswerBodyBeyondOneMebibyteIsATransportFailure) {
    // The service makes its flood as it sends it, so the process's memory is the client's alone.
    devservice::StandInService::Options options;
    options.cert_file = (test::test_cert_dir() / "server.pem").string();
    options.key_file = (test::test_cert_dir() / "server.key").string();
    options.fallback = devservice::StandInService::Fallback::not_found;
    options.host = "127.0.0.1";
    devservice::StandInService service(options);
    ASSERT_TRUE(service.start());
    const auto client = ApiClient::create({service.origin(), "Karvo-Desktop/0.3.0", std::chrono::seconds(20),
                                           test::read_file(test::test_cert_dir() / "ca.pem")},
                                          platform::connect_soup_http);
    ASSERT_TRUE(client);

    constexpr std::size_t gibibyte = std::size_t{1} << 30;
    struct Case {
        std::string name;
        std::size_t bytes;
        bool chunked;  // sent without announcing its length
        bool answered;
    };
    const Case cases[] = {
        {"the bound, announced", max_answer_body, false, true},
        {"the bound, chunked", max_answer_body, true, true},
        {"a byte beyond, announced", max_answer_body + 1, false, false},
        {"a byte beyond, chunked", max_answer_body + 1, true, false},
        {"a gibibyte, announced", gibibyte, false, false},
        {"a gibibyte, chunked", gibibyte, true, false},
    };
    const std::size_t peak_before = peak_resident_bytes();
    std::size_t flooded = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.set_rule(
            "/api/auth/config",
            {.status = 200, .headers = {{"Set-Cookie", "sid=1"}}, .flood_bytes = c.bytes, .flood_chunked = c.chunked});
        const auto response = auth_config(*client);
        if (c.answered) {
            ASSERT_TRUE(response) << response.error().message;
            EXPECT_EQ(response->status, 200);
            EXPECT_EQ(response->body, nullptr) << "spaces are no JSON";
        } else {
            ASSERT_FALSE(response);
            EXPECT_EQ(response.error().message, "the answer's body is larger than 1 MiB");
        }
        // The client stops reading at the bound: beyond it the service gets rid of no more than
        // the connection buffers in between take.
        const std::size_t now = service.flooded_bytes();
        EXPECT_LT(now - flooded, max_answer_body + (std::size_t{32} << 20));
        flooded = now;
    }
    // Reading a flood to its end would have taken a gibibyte.
    if (resident_memory_tells) {
        EXPECT_LT(peak_resident_bytes() - peak_before, std::size_t{64} << 20);
    }
}

TEST_F(CallTest, ConsecutiveCallsShareOneConnection) {
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(call(client, "/x", std::nullopt, std::nullopt));
    const ApiClient copy = client;
    ASSERT_TRUE(call(copy, "/x", std::nullopt, std::nullopt));
    EXPECT_EQ(server.accepted_connections(), 1u);
    // A sign-in is never sent on a connection the service may be closing as an idle one (it could
    // not be sent again safely): each POST opens its own.
    ASSERT_TRUE(call(copy, "/x", json::object(), std::nullopt));
    EXPECT_EQ(server.accepted_connections(), 2u);
}

TEST_F(CallTest, CallsFromSeveralThreadsAtOnce) {
    server.answer("/api/me", json_answer(200, R"({"organizations":[{"id":"org-1"}]})"));
    constexpr int threads = 4, calls = 10;
    std::atomic<int> succeeded{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < calls; ++i) {
                if (me(client, "sid=1") == "/orgs/org-1") ++succeeded;
            }
        });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(succeeded, threads * calls);
    // Overlapping calls open connections of their own, and later calls reuse them.
    EXPECT_LE(server.accepted_connections(), static_cast<std::size_t>(threads));
}

TEST(ClientCreation, RefusesAnExtraCaThatIsNotAPemCertificate) {
    const std::string ca = test::read_file(test::test_cert_dir() / "ca.pem");
    for (const std::string& pem : {std::string("not a certificate"),
                                   std::string("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"),
                                   ca + "-----BEGIN CERTIFICATE-----\nbroken\n-----END CERTIFICATE-----\n"}) {
        SCOPED_TRACE(pem.substr(0, 30));
        const auto client = ApiClient::create(
            {"https://127.0.0.1:1", "Karvo-Desktop/0.3.0", std::chrono::seconds(20), pem}, platform::connect_soup_http);
        EXPECT_FALSE(client);
    }
    EXPECT_TRUE(ApiClient::create({"https://127.0.0.1:1", "Karvo-Desktop/0.3.0", std::chrono::seconds(20), ca},
                                  platform::connect_soup_http));
    EXPECT_TRUE(ApiClient::create({"https://127.0.0.1:1", "Karvo-Desktop/0.3.0", std::chrono::seconds(20), ""},
                                  platform::connect_soup_http));
}

}  // namespace
}  // namespace karvo::api::testing
