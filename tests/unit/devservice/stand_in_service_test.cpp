/*
 * Drives a StandInService over real HTTPS connections and checks its sign-in API, web pages,
 * request log, scripted rules and shutdown. The fixture starts a service, then builds a keep-alive
 * client for its port; the helpers send requests through that client and pull session cookies or
 * second-step tokens out of the answers. The client stores no cookies, so a test passes the cookie
 * it got from one answer into the next request by hand. Rules set on the service change later
 * answers until they are cleared.
 */
#include "devservice/stand_in_service.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <mutex>
#include <regex>
#include <thread>

namespace {

namespace kd = karvo::devservice;
using nlohmann::json;

// Directory named by a build-time macro; clients take ca.pem from it, and the service takes
// server.pem and server.key.
const std::string certs = KARVO_TEST_CERTS;

class Service : public ::testing::Test {
protected:
    // A client writing to a connection the service just dropped must see an error, not SIGPIPE.
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

    // If the start fails, the fatal assertion makes GoogleTest skip the test body, so no test goes
    // on to use a null http.
    void SetUp() override {
        ASSERT_TRUE(service.start());
        http = client();
    }

    std::unique_ptr<httplib::SSLClient> client() const { return client_for(service); }

    // The port is read once, here, so the server must already be started, and the client won't
    // follow a later change of port. With verification on, requests succeed only if the
    // certificate chains to ca.pem and is valid for "localhost".
    static std::unique_ptr<httplib::SSLClient> client_for(const kd::StandInService& server) {
        auto c = std::make_unique<httplib::SSLClient>("localhost", server.port());
        c->set_ca_cert_path((certs + "/ca.pem").c_str());
        c->enable_server_certificate_verification(true);
        c->set_keep_alive(true);
        return c;
    }

    httplib::Result post(const std::string& path, const json& body, const std::string& cookie = {}) {
        return post_raw(path, body.dump(), cookie);
    }

    // Takes the body as text so that tests can send malformed JSON, which post() cannot produce.
    // An empty cookie means that no Cookie header is sent at all.
    httplib::Result post_raw(const std::string& path, const std::string& body, const std::string& cookie = {}) {
        httplib::Headers headers;
        if (!cookie.empty()) headers.emplace("Cookie", cookie);
        return http->Post(path.c_str(), headers, body, "application/json");
    }

    httplib::Result get(const std::string& path, const std::string& cookie = {}) {
        httplib::Headers headers;
        if (!cookie.empty()) headers.emplace("Cookie", cookie);
        return http->Get(path.c_str(), headers);
    }

    // Signs in and returns "karvo_session=<value>", checking every attribute of the cookie.
    std::string sign_in_plain() {
        // The helpers that return a value use EXPECT with an early return, since ASSERT macros
        // compile only in functions returning void. Without an answer the caller gets an empty
        // string.
        auto res = post("/api/auth/login", {{"email", "demo@karvo.test"}, {"password", "karvo-demo"}});
        EXPECT_TRUE(res);
        if (!res) return {};
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(json::parse(res->body)["user"]["email"], "demo@karvo.test");
        return session_cookie_of(*res);
    }

    // regex_match must cover the whole header, so an extra, missing or reordered attribute fails.
    // Group 1 is the bare name=value pair, ready to send back as a Cookie header. The header needs
    // its own variable because the match points into it.
    static std::string session_cookie_of(const httplib::Response& res) {
        static const std::regex form(
            "(karvo_session=[A-Za-z0-9_-]{16,}); Max-Age=2592000; Path=/; Secure; HttpOnly; SameSite=Lax");
        std::smatch match;
        const auto header = res.get_header_value("Set-Cookie");
        EXPECT_TRUE(std::regex_match(header, match, form)) << header;
        return match.size() > 1 ? match[1].str() : std::string();
    }

    // Passes the password step for the two-step account and returns the token for the second step,
    // or an empty string if there is none. No session cookie may be set at this point.
    std::string second_step_token() {
        auto res = post("/api/auth/login", {{"email", "mfa@karvo.test"}, {"password", "karvo-demo"}});
        EXPECT_TRUE(res);
        if (!res) return {};
        EXPECT_EQ(res->status, 200);
        EXPECT_FALSE(res->has_header("Set-Cookie"));
        const auto body = json::parse(res->body);
        EXPECT_EQ(body["mfaRequired"], true);
        EXPECT_EQ(body["methods"], json::array({"totp", "recovery"}));
        return body.value("mfaToken", "");
    }

    // A request that got no answer yields "no answer", so comparing messages fails readably
    // instead of dereferencing an empty result.
    static std::string error_of(const httplib::Result& res) {
        return res ? json::parse(res->body, nullptr, false)["error"].value("message", "") : "no answer";
    }

    // GoogleTest builds a new fixture for each test, so what one test does to its service object
    // isn't seen by the next. Declared before http, it is destroyed after it.
    kd::StandInService service{{certs + "/server.pem", certs + "/server.key"}};
    std::unique_ptr<httplib::SSLClient> http;  // keep-alive, made once the port is known
};

TEST_F(Service, PlainSignInGivesASessionThatMeAccepts) {
    auto config = get("/api/auth/config");
    ASSERT_TRUE(config);
    EXPECT_EQ(json::parse(config->body),
              json::parse(R"({"allowSignup":true,"methods":["password","totp","recovery"]})"));

    auto anonymous = get("/api/me");
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(anonymous->status, 401);
    EXPECT_EQ(error_of(anonymous), "Not signed in");
    EXPECT_EQ(get("/api/me", "karvo_session=forged")->status, 401);

    const auto cookie = sign_in_plain();
    // The unrelated cookie in front checks that the session is found among several cookies, not
    // just when it stands alone.
    auto me = get("/api/me", "theme=dark; " + cookie);
    ASSERT_TRUE(me);
    ASSERT_EQ(me->status, 200);
    const auto body = json::parse(me->body);
    EXPECT_EQ(body["user"]["email"], "demo@karvo.test");
    EXPECT_EQ(body["organizations"], json::parse(R"([{"id":"acme-7f3k","name":"Acme"}])"));

    // E-mail addresses are not case-sensitive.
    auto shouted = post("/api/auth/login", {{"email", "DEMO@Karvo.TEST"}, {"password", "karvo-demo"}});
    ASSERT_TRUE(shouted);
    EXPECT_EQ(shouted->status, 200);
}

TEST_F(Service, RefusesBadSignInsWithoutSayingWhy) {
    const struct {
        const char* what;
        std::string body;
    } cases[] = {
        {"wrong password", R"({"email":"demo@karvo.test","password":"nope"})"},
        {"unknown e-mail", R"({"email":"who@karvo.test","password":"karvo-demo"})"},
        {"not JSON", "email=demo@karvo.test"},
        {"missing password", R"({"email":"demo@karvo.test"})"},
        {"password not a string", R"({"email":"demo@karvo.test","password":42})"},
    };
    for (const auto& c : cases) {
        auto res = post_raw("/api/auth/login", c.body);
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, 401) << c.what;
        EXPECT_EQ(error_of(res), "Invalid email or password") << c.what;
        EXPECT_FALSE(res->has_header("Set-Cookie")) << c.what;
    }
}

TEST_F(Service, TwoStepSignInWithTotpConsumesTheToken) {
    const auto token = second_step_token();
    ASSERT_FALSE(token.empty());
    const auto code = kd::totp_code(kd::two_step_account.totp_secret, std::chrono::system_clock::now());
    // Guarantees a wrong code: "000000", unless that happens to be the current code, and then
    // "111111".
    const auto wrong = code == "000000" ? "111111" : "000000";

    auto refused = post("/api/auth/mfa/totp/verify", {{"code", wrong}, {"mfaToken", token}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    EXPECT_EQ(error_of(refused), "Invalid code");
    EXPECT_EQ(post("/api/auth/mfa/totp/verify", {{"code", code}, {"mfaToken", "made-up"}})->status, 401);

    // The same token still works after the wrong code above, so a refusal doesn't use it up.
    // Success does: the replay below sends the identical pair and gets 401.
    auto accepted = post("/api/auth/mfa/totp/verify", {{"code", code}, {"mfaToken", token}});
    ASSERT_TRUE(accepted);
    ASSERT_EQ(accepted->status, 200);
    const auto cookie = session_cookie_of(*accepted);
    auto me = get("/api/me", cookie);
    ASSERT_TRUE(me);
    EXPECT_EQ(json::parse(me->body)["organizations"][0]["id"], kd::two_step_account.org_id);

    auto replay = post("/api/auth/mfa/totp/verify", {{"code", code}, {"mfaToken", token}});
    ASSERT_TRUE(replay);
    EXPECT_EQ(replay->status, 401);
}

TEST_F(Service, RecoveryCodesWorkOnce) {
    const std::string first(kd::two_step_recovery_codes[0]);
    const std::string second(kd::two_step_recovery_codes[1]);

    auto used = post("/api/auth/mfa/recovery/verify", {{"code", first}, {"mfaToken", second_step_token()}});
    ASSERT_TRUE(used);
    EXPECT_EQ(used->status, 200);
    // Called for its checks on the cookie; the returned value isn't needed.
    session_cookie_of(*used);

    // A new token makes sure that the refusal comes from the spent recovery code and not from a
    // spent token.
    const auto token = second_step_token();
    auto again = post("/api/auth/mfa/recovery/verify", {{"code", first}, {"mfaToken", token}});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 401);
    EXPECT_EQ(error_of(again), "Invalid code");
    // A refusal leaves the token usable.
    EXPECT_EQ(post("/api/auth/mfa/recovery/verify", {{"code", second}, {"mfaToken", token}})->status, 200);
}

TEST_F(Service, LocksAnAccountAfterFiveFailures) {
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(post("/api/auth/login", {{"email", "demo@karvo.test"}, {"password", "x"}})->status, 401);
    // The password is right and the address differs in case from the failed attempts, so the lock
    // must ignore case and hold even against correct credentials.
    auto locked = post("/api/auth/login", {{"email", "Demo@karvo.test"}, {"password", "karvo-demo"}});
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->status, 429);
    EXPECT_EQ(error_of(locked), "Too many attempts. Try again in a few minutes.");

    // Other accounts are unaffected; their second step has its own limit.
    const auto token = second_step_token();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(post("/api/auth/mfa/recovery/verify", {{"code", "0000-0000"}, {"mfaToken", token}})->status, 401);
    // This recovery code is real and unused in this test, so the limit on failures is what
    // explains the 429.
    auto code_locked = post("/api/auth/mfa/recovery/verify",
                            {{"code", std::string(kd::two_step_recovery_codes[2])}, {"mfaToken", token}});
    ASSERT_TRUE(code_locked);
    EXPECT_EQ(code_locked->status, 429);
}

TEST_F(Service, WebPagesFollowTheSession) {
    // httplib doesn't follow redirects unless told to, which is why the 302 and its Location can
    // be checked directly.
    auto root = get("/");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->status, 302);
    EXPECT_EQ(root->get_header_value("Location"), "/login");
    EXPECT_EQ(get("/orgs/acme-7f3k")->get_header_value("Location"), "/login");
    EXPECT_NE(get("/login?mode=signup")->body.find("Create your Karvo account"), std::string::npos);

    // Unlike the API, the web form answers a wrong password with status 200 and shows the form
    // again with the message.
    auto wrong = http->Post("/login", "email=demo%40karvo.test&password=nope", "application/x-www-form-urlencoded");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 200);
    EXPECT_NE(wrong->body.find("Invalid email or password"), std::string::npos);
    EXPECT_NE(wrong->body.find("id=\"web-email\""), std::string::npos);

    auto form =
        http->Post("/login", "email=demo%40karvo.test&password=karvo-demo", "application/x-www-form-urlencoded");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->status, 302);
    EXPECT_EQ(form->get_header_value("Location"), "/orgs/acme-7f3k");
    const auto cookie = session_cookie_of(*form);

    EXPECT_EQ(get("/", cookie)->get_header_value("Location"), "/orgs/acme-7f3k");
    auto start = get("/orgs/acme-7f3k", cookie);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->status, 200);
    for (const auto* piece :
         {"<title>Acme</title>", "id=\"desktop-info\"", "no desktop bridge",
          "id=\"link-projects\" href=\"/orgs/acme-7f3k/projects\"",
          "id=\"link-external\" href=\"https://example.org/\"", "id=\"link-mailto\" href=\"mailto:support@karvo.test\"",
          "id=\"link-tel\" href=\"tel:+15550100\"", "id=\"open-popup\"",
          "window.open(\"/orgs/acme-7f3k/popup\", '_blank', 'width=640,height=480')",
          "id=\"sign-out\" href=\"/logout\""})
        EXPECT_NE(start->body.find(piece), std::string::npos) << piece;
    EXPECT_EQ(get("/orgs/acme-7f3k/projects", cookie)->status, 200);
    EXPECT_EQ(get("/orgs/acme-7f3k/popup", cookie)->status, 200);

    auto logout = get("/logout", cookie);
    ASSERT_TRUE(logout);
    EXPECT_EQ(logout->status, 302);
    EXPECT_EQ(logout->get_header_value("Location"), "/login");
    EXPECT_EQ(logout->get_header_value("Set-Cookie"),
              "karvo_session=; Max-Age=0; Path=/; Secure; HttpOnly; SameSite=Lax");
    // Sending the old cookie again shows that logout ended the session in the service, beyond
    // telling the browser to drop its cookie.
    EXPECT_EQ(get("/api/me", cookie)->status, 401);

    EXPECT_EQ(get("/projects?tab=all")->status, 200);
    EXPECT_EQ(get("/blank")->status, 200);
    EXPECT_EQ(get("/status/404")->status, 404);
    EXPECT_EQ(get("/status/500")->status, 500);
}

TEST_F(Service, RecordsRequestsAndCountsConnections) {
    // Only asks that an answer arrives, whatever its status; the log is what matters here.
    ASSERT_TRUE(
        http->Post("/api/auth/login?from=test&n=1", {{"X-Probe", "yes"}}, R"({"email":"a"})", "application/json"));
    ASSERT_TRUE(get("/api/me"));
    ASSERT_TRUE(get("/api/me"));
    EXPECT_EQ(service.connections(), 1u);  // one keep-alive connection for all three

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/api/auth/login");
    EXPECT_EQ(requests[0].query, "from=test&n=1");
    EXPECT_EQ(requests[0].body, R"({"email":"a"})");
    ASSERT_EQ(requests[0].headers.count("x-probe"), 1u);
    EXPECT_EQ(requests[0].headers.find("x-probe")->second, "yes");
    // cpp-httplib servers can add REMOTE_ADDR to a request's headers themselves; the log must not
    // present it as sent by the client.
    EXPECT_EQ(requests[0].headers.count("remote_addr"), 0u);
    EXPECT_EQ(service.count("/api/me"), 2u);

    // A separate client needs its own connection, which takes the count from 1 to 2.
    ASSERT_TRUE(client()->Get("/blank"));
    EXPECT_EQ(service.connections(), 2u);
    service.clear_requests();
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(Service, StopRefusesAndRestartKeepsSessionsAndPort) {
    const auto cookie = sign_in_plain();
    const int port = service.port();

    service.stop();
    EXPECT_FALSE(get("/api/me", cookie));  // the open keep-alive connection is gone too
    EXPECT_FALSE(client()->Get("/api/me"));

    // The port has to stay the same because http was built for it; the same client then
    // reconnects, and the cookie from before the stop is still accepted.
    ASSERT_TRUE(service.restart());
    EXPECT_EQ(service.port(), port);
    auto me = get("/api/me", cookie);
    ASSERT_TRUE(me);
    EXPECT_EQ(me->status, 200);
}

TEST_F(Service, RulesReplaceOrDamageAnswers) {
    service.set_rule("/api/me", {.status = 503, .body = R"({"down":true})", .headers = {{"Retry-After", "7"}}});
    auto replaced = get("/api/me");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->status, 503);
    EXPECT_EQ(replaced->body, R"({"down":true})");
    EXPECT_EQ(replaced->get_header_value("Retry-After"), "7");
    EXPECT_EQ(get("/api/me?x=1")->status, 503);  // the query is not part of the path

    // With no body in the rule, it is the usual answer that gets cut. The client must report a
    // read error, not a shorter body that looks complete.
    service.set_rule("/api/auth/config", {.cut_body = true});
    auto cut = get("/api/auth/config");
    EXPECT_FALSE(cut);
    EXPECT_EQ(cut.error(), httplib::Error::Read);

    // Several pieces, the last one short: the whole body, in order.
    std::string numbers;
    // "0," to "9," give 20 characters and "10," to "53," another 132, so the loop ends at 152. The
    // numbers all differ, so a lost or swapped piece changes the text.
    for (int i = 0; numbers.size() < 150; ++i) numbers += std::to_string(i) + ",";
    service.set_rule("/blank", {.body = numbers, .trickle = true});
    auto trickled = get("/blank");
    ASSERT_TRUE(trickled);
    EXPECT_EQ(trickled->body, numbers);

    service.clear_rules();
    EXPECT_EQ(get("/api/me")->status, 401);
    EXPECT_EQ(get("/api/auth/config")->status, 200);
}

TEST_F(Service, StopDoesNotWaitForAStalledAnswer) {
    const struct {
        const char* what;
        kd::Rule rule;
        std::string received;  // before the stall
    } cases[] = {
        {"delayed answer", {.delay = std::chrono::minutes(10)}, ""},
        {"body stalled half-way", {.body = "0123456789", .stall_body = true}, "01234"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // On the first pass the service already runs from SetUp, on the second the previous pass
        // has stopped it; start() must return true both times.
        ASSERT_TRUE(service.start());
        // Empties the log so that the count of 1 awaited below can only come from this pass.
        service.clear_requests();
        service.set_rule("/api/me", c.rule);
        auto slow = client();
        // As long as the delay in the first case, so the client doesn't give up early and hide a
        // stop() that fails to end the request.
        slow->set_read_timeout(std::chrono::minutes(10));
        // Guards received, which the waiting thread appends to while this thread polls its size.
        std::mutex mutex;
        std::string received;
        const auto receive = [&](const char* data, std::size_t size) {
            std::lock_guard lock(mutex);
            received.append(data, size);
            return true;
        };
        // Starts as true so that the final check proves the thread stored a failure. It is read
        // only after join(), so it needs no lock.
        bool answered = true;
        std::thread waiting([&] { answered = static_cast<bool>(slow->Get("/api/me", receive)); });
        // Stopping too early would miss the stall, so this waits until the request is logged and
        // the expected bytes have arrived: none for the delay, the five of "01234" for the
        // half-sent body.
        const auto stalled = [&] {
            std::lock_guard lock(mutex);
            return service.count("/api/me") == 1 && received.size() >= c.received.size();
        };
        while (!stalled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

        service.stop();
        waiting.join();
        EXPECT_FALSE(answered);
        EXPECT_EQ(received, c.received);
    }
}

TEST_F(Service, WithoutTheUsualAnswersOnlyRulesAnswer) {
    kd::StandInService scripted{
        {certs + "/server.pem", certs + "/server.key", "127.0.0.1", 0, kd::StandInService::Fallback::not_found}};
    ASSERT_TRUE(scripted.start());
    // Hides the fixture's http, which talks to the other service; get() and post() would go there
    // too, so this test calls the client directly.
    auto http = client_for(scripted);
    for (const char* path : {"/", "/login", "/api/auth/config", "/api/me"}) {
        auto res = http->Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
        EXPECT_EQ(res->body, "") << path;
    }
    scripted.set_rule("/api/auth/config", {.body = "{}"});
    // Sets neither status nor body, so the 404 stays and just the headers are added. The two
    // spellings of the name must arrive as two separate values.
    scripted.set_rule("/login", {.headers = {{"Set-Cookie", "b=2"}, {"set-cookie", "a=1"}}});
    EXPECT_EQ(http->Get("/api/auth/config")->body, "{}");
    auto login = http->Get("/login");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 404);
    ASSERT_EQ(login->get_header_value_count("Set-Cookie"), 2u);
    EXPECT_EQ(login->get_header_value("Set-Cookie", 0), "b=2");  // in the order given
    EXPECT_EQ(login->get_header_value("Set-Cookie", 1), "a=1");
    // Four requests from the loop and two after it; those that no rule matched are logged as well.
    EXPECT_EQ(scripted.requests().size(), 6u);
}

}  // namespace
