/*
 * Runs the sign-in commands against an in-memory shell and a scripted HTTP client, and checks the
 * outcome for the page, the requests sent and the ordered log of shell calls. The fixture scripts
 * the usual answers; a test overrides some of them, builds a World, runs a command in its "login"
 * window and compares. Windows, stored cookies and the log belong to a World, while answers and
 * requests live in the one client that the worlds of a test share. Loops therefore have to reset
 * the client themselves when a row needs a clean start.
 */
#include "commands/sign_in.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

#include "app/windows.hpp"
#include "http/scripted_http_client.hpp"
#include "support/memory_shell.hpp"
#include "texts/catalogue.hpp"

namespace karvo::testing {
namespace {

using nlohmann::json;
using test::Failure;
using test::json_reply;
using test::Reply;
using test::Scripted;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* sign_in_page = "app://localhost/login.html";
const std::string service_origin = "https://service.test";

// Throws instead of returning an optional, so a mistyped test address fails with its text in the
// message and no caller has to check the result.
Url url(std::string_view text) {
    auto parsed = Url::parse(text);
    if (!parsed) throw std::invalid_argument("test address does not parse: " + std::string(text));
    return *parsed;
}

// A command's outcome as one readable line, so that a mismatch shows both sides.
std::string show(const commands::Outcome& outcome) {
    return outcome ? "resolves " + outcome->dump() : "rejects " + outcome.error();
}
// The expected side of a comparison with show(), so the prefixes here and in rejects() must match
// the ones there. resolves(nullptr) gives "resolves null", which keeps a command without a result
// apart from a rejection.
std::string resolves(const json& value) { return "resolves " + value.dump(); }
std::string rejects(const std::string& text) { return "rejects " + text; }
// A refused sign-in is still a resolved outcome: the page receives {"ok":false,"error":...}.
// Rejections are kept for callers that are not allowed and for shell requests that fail.
json refused(const std::string& error) { return {{"ok", false}, {"error", error}}; }

// The service's answers, as it gives them.
const std::string session_line = "karvo_session=s3ss10n; Max-Age=2592000; Path=/; Secure; HttpOnly; SameSite=Lax";
Reply signed_in() {
    return json_reply(200, R"({"user":{"email":"demo@karvo.test","name":"Dana Demo"}})", {session_line});
}
// The first step's answer when a code is needed. It has status 200 like a full sign-in but brings
// no cookie, so a test can tell that nothing was installed before the second step.
Reply second_step(const std::string& token) {
    return json_reply(200, json{{"mfaRequired", true}, {"mfaToken", token}, {"methods", {"totp", "recovery"}}}.dump());
}
Reply refusal(long status, const std::string& message) {
    return json_reply(status, json{{"error", {{"message", message}}}}.dump());
}
// The id decides where the main window opens: "acme-7f3k" leads to /orgs/acme-7f3k. The extra
// braces round the organisation make it an array with one object, because nlohmann::json builds an
// object only from a list of pairs that each start with a string.
Reply account_in(const std::string& org_id) {
    return json_reply(
        200,
        json{{"user", {{"email", "demo@karvo.test"}}}, {"organizations", {{{"id", org_id}, {"name", "Acme"}}}}}.dump());
}

// One run of the program against the stand-in: the in-memory shell with the shared state.
struct World {
    MemoryShell shell;
    // The same object the shell manages, kept here so that a test can read web_sign_in after a
    // command has run.
    std::shared_ptr<app::Desktop> desktop;

    // Looks the window up anew at each call. A completed sign-in closes "login", so asking for it
    // afterwards throws here and names the label, rather than handing a command a window that is
    // gone.
    shell::Window window(std::string_view label) {
        const auto found = shell.window(label);
        if (!found) throw std::logic_error("no window " + std::string(label));
        return *found;
    }
};

class SignInCommands : public ::testing::Test {
protected:
    void SetUp() override { usual_answers(); }

    // What the service answers when nothing goes wrong: its sign-in configuration, a sign-in with
    // the password alone, the account of the session, and a refusal of any second-step code.
    void usual_answers() {
        // Loops call usual_answers() at the start of a round to get rid of the previous row's
        // overrides, so a row's own http->answer() calls have to come after it.
        http->clear_answers();
        http->answer("/api/auth/config",
                     json_reply(200, R"({"allowSignup":true,"methods":["password","totp","recovery"]})"));
        http->answer("/api/auth/login", signed_in());
        http->answer("/api/me", account_in("acme-7f3k"));
        // Both verifications refuse by default. A test that wants a code accepted overrides one of
        // the two paths, so a code sent to the other one shows up as "Invalid code" instead of
        // passing unnoticed.
        http->answer("/api/auth/mfa/totp/verify", refusal(401, "Invalid code"));
        http->answer("/api/auth/mfa/recovery/verify", refusal(401, "Invalid code"));
    }

    std::string origin() const { return service_origin; }

    // The shared state, with no window yet.
    std::unique_ptr<World> bare_world() {
        auto world = std::make_unique<World>();
        // The API client is built on the fixture's scripted client, so answers set before or after
        // this point both reach the commands of this world.
        world->desktop = std::make_shared<app::Desktop>(service_origin, api::ApiClient{service_origin, http},
                                                        std::nullopt, "settings.json");
        // Commands are given a shell and a window but no Desktop, so the shared state has to be in
        // the shell before a command runs.
        world->shell.manage(world->desktop);
        return world;
    }

    // The sign-in window as the program builds it, showing `address`; the log starts empty.
    std::unique_ptr<World> world(std::string_view address = sign_in_page) {
        auto world = bare_world();
        if (!app::open_sign_in_window(world->shell)) throw std::runtime_error("no sign-in window");
        // Gives the window the address that the caller check will read, which is how a test puts
        // the sign-in window on a page of its choice. The log is cleared last, so the exact logs
        // compared in the tests hold only what the command did.
        world->shell.page_load("login", shell::PageLoad::Finished, url(address));
        world->shell.clear_log();
        return world;
    }

    std::vector<test::SentRequest> sent(std::string_view path) const { return http->requests(path); }

    // The one request made to `path`, its body read as JSON.
    json only_body(std::string_view path) const {
        const auto requests = sent(path);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has
        // to return one. The next line then copes with every count: no request gives null, and a
        // missing or malformed body gives a discarded value since parsing is told not to throw.
        // Neither equals an expected object, so the caller's comparison fails too.
        EXPECT_EQ(requests.size(), 1u) << path;
        return requests.empty() ? json() : json::parse(requests.front().body.value_or(""), nullptr, false);
    }

    // Created with the fixture, before SetUp() scripts it, and shared by the worlds a test builds.
    // Requests therefore add up from one world to the next until clear_requests() is called.
    std::shared_ptr<test::ScriptedHttpClient> http = std::make_shared<test::ScriptedHttpClient>();
};

// ---- who may call ------------------------------------------------------------------------------

using Command = std::function<commands::Outcome(shell::Shell&, const shell::Window&)>;

// Each command with arguments that would sign in or open a window if the caller check let it.
const std::pair<const char*, Command> every_command[] = {
    {"login_config", [](shell::Shell& s, const shell::Window& w) { return commands::login_config(s, w); }},
    {"login_submit",
     [](shell::Shell& s, const shell::Window& w) {
         return commands::login_submit(s, w, "demo@karvo.test", "karvo-demo");
     }},
    {"login_mfa",
     [](shell::Shell& s, const shell::Window& w) { return commands::login_mfa(s, w, "token", "123456", "totp"); }},
    {"login_browser", [](shell::Shell& s, const shell::Window& w) { return commands::login_browser(s, w, "signin"); }},
};

// Both the label and the address have to match. The rows change one or the other by a little, such
// as "Login" for "login" or a trailing slash after login.html, and each row is tried with each
// command. Only a rejection with "Not allowed" passes; a resolved {"ok":false} would fail the
// comparison.
TEST_F(SignInCommands, OnlyTheBuiltInSignInPageInTheSignInWindowMayCall) {
    struct Case {
        const char* label;
        const char* address;  // nothing: the window has not reported an address yet
        // Makes the shell refuse to tell the address. The page in that row is the right one, so
        // the row shows that a failed lookup counts as not allowed.
        bool address_unreadable = false;
    };
    // Has to outlive the table, which keeps only the pointer from c_str().
    const std::string service_page = origin() + "/login.html";
    const Case cases[] = {
        {"main", sign_in_page},
        {"app-1", sign_in_page},
        {"Login", sign_in_page},
        {"login", "app://localhost/offline.html"},
        {"login", "app://localhost/sub/login.html"},
        {"login", "app://localhost/login.html/"},
        {"login", "app://localhost/Login.html"},
        {"login", "app://localhost/login.htm"},
        {"login", "app://localhost:8080/login.html"},
        {"login", "app://other/login.html"},
        {"login", "https://localhost/login.html"},
        {"login", service_page.c_str()},
        {"login", "about:blank"},
        {"login", nullptr},
        {"login", sign_in_page, true},
    };
    for (const Case& c : cases) {
        // Starts without a window: world() would open a "login" window of its own, and the check
        // below expects the row's window to be the only one left.
        const auto world = bare_world();
        World& w = *world;
        shell::WindowSpec window;
        window.label = c.label;
        // Without an address the window is built on the built-in page but no page load is
        // reported, so it has the right first page and still no address to show.
        window.first_page =
            c.address ? shell::FirstPage(url(c.address)) : shell::FirstPage(shell::BuiltinPage{"login.html"});
        ASSERT_TRUE(w.shell.build_window(window));
        if (c.address_unreadable) w.shell.refuse(Request::Url, c.label);
        w.shell.clear_log();
        for (const auto& [name, run] : every_command) {
            SCOPED_TRACE(::testing::Message()
                         << name << " from " << c.label << " at " << (c.address ? c.address : "(no address)")
                         << (c.address_unreadable ? " (unreadable)" : ""));
            EXPECT_EQ(show(run(w.shell, w.window(c.label))), rejects("Not allowed"));
        }
        // Accepts an empty log as well as repeated address lookups, since a window with the wrong
        // label is refused before a lookup. Any other entry, such as a cookie or a build, fails.
        for (const auto& entry : w.shell.log()) EXPECT_EQ(entry, "url " + std::string(c.label)) << "only asked";
        EXPECT_EQ(w.shell.window_count(), 1u);
        EXPECT_FALSE(w.desktop->web_sign_in);
        EXPECT_EQ(w.shell.pending_tasks(), 0u);
        EXPECT_THAT(http->requests(), IsEmpty()) << c.label << " " << (c.address ? c.address : "");
        // The client outlives this row's world. Clearing it keeps a request made by mistake in one
        // row from failing the rows after it.
        http->clear_requests();
    }
    // The wrong window is turned away before its address is asked for.
    auto w = bare_world();
    shell::WindowSpec window;
    window.label = "main";
    window.first_page = url(sign_in_page);
    ASSERT_TRUE(w->shell.build_window(window));
    w->shell.clear_log();
    EXPECT_FALSE(commands::require_sign_in_page(w->window("main")));
    EXPECT_THAT(w->shell.log(), IsEmpty());
}

TEST_F(SignInCommands, AQueryOrFragmentOnTheSignInPageDoesNotMatter) {
    for (const char* address : {"app://localhost/login.html?lang=tr", "app://localhost/login.html#mfa",
                                "app://localhost/login.html?a=1&b#c", "APP://LOCALHOST/login.html"}) {
        SCOPED_TRACE(address);
        // A new world for each address, because login_browser closes the sign-in window at the end
        // of the round. The upper-case address passes since scheme and host are compared without
        // regard to case; the path is not, as "/Login.html" is refused in the test above.
        auto w = world(address);
        EXPECT_TRUE(commands::require_sign_in_page(w->window("login")));
        const auto config = commands::login_config(w->shell, w->window("login"));
        ASSERT_TRUE(config) << config.error();
        EXPECT_TRUE((*config)["auth"].is_object());
        EXPECT_EQ(show(commands::login_browser(w->shell, w->window("login"), "signin")), resolves(nullptr));
    }
}

// ---- login_config ------------------------------------------------------------------------------

TEST_F(SignInCommands, ConfigPassesOnOnlyAJsonBodyAnsweredWithStatus200) {
    struct Case {
        const char* name;
        // Empty leaves the usual answer in place, so the first row checks what usual_answers()
        // scripted.
        std::optional<Scripted> answer;
        // The value expected under "auth". It is null unless the status is exactly 200 and the
        // body parses: the same body passes with 200 in one row and is dropped with 201 or 500 in
        // others. The command resolves in all of these cases, so the page needs no error path for
        // it.
        json auth;
    };
    const Case cases[] = {
        {"the service's own", std::nullopt, {{"allowSignup", true}, {"methods", {"password", "totp", "recovery"}}}},
        {"any JSON, unchanged",
         json_reply(200, R"({"allowSignup":false,"extra":[1,{"b":null}]})"),
         {{"allowSignup", false}, {"extra", {1, {{"b", nullptr}}}}}},
        {"a JSON array", json_reply(200, "[true]"), json::array({true})},
        {"500 with JSON", json_reply(500, R"({"allowSignup":true})"), nullptr},
        {"201 with JSON", json_reply(201, R"({"allowSignup":true})"), nullptr},
        {"404", refusal(404, "Not found"), nullptr},
        {"200 not JSON", Reply{200, {}, "<h1>Karvo</h1>"}, nullptr},
        {"200 empty", Reply{200, {}, ""}, nullptr},
        {"cut off", Failure::CutOff, nullptr},
    };
    auto w = world();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        usual_answers();
        if (c.answer) http->answer("/api/auth/config", *c.answer);
        EXPECT_EQ(show(commands::login_config(w->shell, w->window("login"))), resolves({{"auth", c.auth}}));
    }
    // Requests are not cleared inside the loop, so this total proves one request per row. A second
    // try after a failure, for instance after the cut-off answer, would raise the count above the
    // number of rows.
    EXPECT_EQ(sent("/api/auth/config").size(), std::size(cases));
    for (const auto& request : sent("/api/auth/config")) {
        EXPECT_EQ(request.method(), "GET");
        EXPECT_EQ(request.header("cookie"), std::nullopt);
    }
    // The parentheses select the constructor that repeats a value: one "url login" for each row.
    EXPECT_EQ(w->shell.log(), std::vector<std::string>(std::size(cases), "url login"))
        << "nothing but the caller check";
}

TEST_F(SignInCommands, WithoutAnAnswerTheCommandsResolveForThePage) {
    auto w = world();
    // Replaces the usual answers for all paths, so no command below can get through. It takes
    // effect although the world is already built, because its API client holds the same scripted
    // client.
    http->answer_all(Failure::NoConnection);
    EXPECT_EQ(show(commands::login_config(w->shell, w->window("login"))), resolves({{"auth", nullptr}}));
    const json unreachable = refused("Cannot reach Karvo. Check your connection.");
    EXPECT_EQ(show(commands::login_submit(w->shell, w->window("login"), "demo@karvo.test", "karvo-demo")),
              resolves(unreachable));
    EXPECT_EQ(show(commands::login_mfa(w->shell, w->window("login"), "token", "123456", "recovery")),
              resolves(unreachable));
    // One caller check for each of the three commands, and no cookie or window besides. The
    // sign-in window stays open, so the page can show the text and the user can try again.
    EXPECT_THAT(w->shell.log(), ElementsAre("url login", "url login", "url login"));
}

// ---- login_submit and login_mfa: refusals ----------------------------------------------------------

TEST_F(SignInCommands, SubmitRefusals) {
    struct Case {
        const char* name;
        const char* email;
        // Never trimmed. Only an empty password stops the request; one of three spaces is sent as
        // three spaces, because spaces may be part of a password.
        const char* password;
        // Empty leaves the usual successful sign-in. In the rows with a blank field, a request
        // sent by mistake would therefore sign in and fail the result, the log and the request
        // check.
        std::optional<Reply> answer;
        // The service's message wins whenever it is a string, even an empty one. The number 7 or a
        // body that is not JSON falls back to "Sign-in failed", and a 429 without a message falls
        // back to "Too many attempts".
        json result;
        const char* sent_email = nullptr;  // nothing: no request
    };
    const json enter = refused("Enter your email and password");
    const Reply wrong = refusal(401, "Invalid email or password");
    const Case cases[] = {
        {"empty e-mail", "", "karvo-demo", {}, enter},
        {"white space e-mail", " \u00A0\u2003\u3000\t", "karvo-demo", {}, enter},
        {"empty password", "demo@karvo.test", "", {}, enter},
        {"both empty", "\u3000", "", {}, enter},
        {"the service's text", "\u3000 nobody@karvo.test\u00A0", "karvo-demo", wrong,
         refused("Invalid email or password"), "nobody@karvo.test"},
        {"password of spaces", "demo@karvo.test", "   ", wrong, refused("Invalid email or password"),
         "demo@karvo.test"},
        {"429 without text", "a@karvo.test", "p", json_reply(429, "{}"), refused("Too many attempts"), "a@karvo.test"},
        {"429 with text", "a@karvo.test", "p", json_reply(429, R"({"error":{"message":"Wait"}})"), refused("Wait"),
         "a@karvo.test"},
        {"empty text", "a@karvo.test", "p", json_reply(401, R"({"error":{"message":""}})"), refused(""),
         "a@karvo.test"},
        {"text not a string", "a@karvo.test", "p", json_reply(403, R"({"error":{"message":7}})"),
         refused("Sign-in failed"), "a@karvo.test"},
        {"not JSON", "a@karvo.test", "p", Reply{500, {}, "oops"}, refused("Sign-in failed"), "a@karvo.test"},
        {"second step without methods",
         "a@karvo.test",
         "p",
         json_reply(200, R"({"mfaRequired":true,"mfaToken":" tok 1 "})"),
         {{"ok", false}, {"mfa", {{"token", " tok 1 "}, {"methods", json::array()}}}},
         "a@karvo.test"},
        {"second step with methods",
         "a@karvo.test",
         "p",
         json_reply(200, R"({"mfaRequired":true,"mfaToken":"t","methods":["totp"]})"),
         {{"ok", false}, {"mfa", {{"token", "t"}, {"methods", {"totp"}}}}},
         "a@karvo.test"},
    };
    // One world is enough for all rows: none of them completes a sign-in, so the "login" window is
    // still there for the next.
    auto w = world();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        usual_answers();
        http->clear_requests();
        w->shell.clear_log();
        if (c.answer) http->answer("/api/auth/login", *c.answer);
        EXPECT_EQ(show(commands::login_submit(w->shell, w->window("login"), c.email, c.password)), resolves(c.result));
        EXPECT_THAT(w->shell.log(), ElementsAre("url login")) << "no cookie, no window";
        if (c.sent_email) {
            // Compares the whole body, so an additional field fails as well. The parentheses round
            // the json value are needed because the preprocessor would otherwise split the macro's
            // arguments at the commas inside the braces.
            EXPECT_EQ(only_body("/api/auth/login"), (json{{"email", c.sent_email}, {"password", c.password}}));
        } else {
            EXPECT_THAT(http->requests(), IsEmpty());
        }
    }
}

TEST_F(SignInCommands, SecondStepRefusals) {
    struct Case {
        const char* name;
        const char* token;
        const char* code;
        // Empty keeps the usual 401 with "Invalid code". Unlike the password step, a 429 without a
        // message has no text of its own here and gives "Invalid code" too.
        std::optional<Reply> answer;
        json result;
        const char* sent_code = nullptr;  // nothing: no request
    };
    const json enter = refused("Enter the code");
    const Case cases[] = {
        {"empty token", "", "123456", {}, enter},
        {"empty code", "t", "", {}, enter},
        {"white space code", "t", "\u3000\u00A0 \t\u2003", {}, enter},
        {"the service's text", " t 1 ", "\u2003 123456\u3000", {}, refused("Invalid code"), "123456"},
        {"without text", "t", "1", json_reply(401, "{}"), refused("Invalid code"), "1"},
        {"429 without text", "t", "1", json_reply(429, "{}"), refused("Invalid code"), "1"},
        {"empty text", "t", "1", json_reply(401, R"({"error":{"message":""}})"), refused(""), "1"},
        {"own text", "t", "1", json_reply(410, R"({"error":{"message":"Code expired"}})"), refused("Code expired"),
         "1"},
        {"not JSON", "t", "1", Reply{502, {}, "<p>"}, refused("Invalid code"), "1"},
    };
    auto w = world();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        usual_answers();
        http->clear_requests();
        w->shell.clear_log();
        if (c.answer) http->answer("/api/auth/mfa/totp/verify", *c.answer);
        EXPECT_EQ(show(commands::login_mfa(w->shell, w->window("login"), c.token, c.code, "totp")), resolves(c.result));
        EXPECT_THAT(w->shell.log(), ElementsAre("url login")) << "no cookie, no window";
        if (c.sent_code) {
            EXPECT_EQ(only_body("/api/auth/mfa/totp/verify"), (json{{"code", c.sent_code}, {"mfaToken", c.token}}));
        } else {
            EXPECT_THAT(http->requests(), IsEmpty());
        }
    }
}

// ---- the language of the refusals --------------------------------------------------------------

TEST_F(SignInCommands, TheProgramsOwnTextsAreInTheDesktopsLanguageAndTheServicesAsItSentThem) {
    using texts::Language;
    // Builds the expected refusal with the catalogue itself, so the table does not repeat the
    // Turkish wording and survives a change to it.
    const auto turkish = [](const char* text) { return refused(texts::translate(text, Language::Turkish)); };
    // A std::string so that comparing it with c.path below compares characters; with two const
    // char* the comparison would be between addresses.
    const std::string mfa_path = "/api/auth/mfa/totp/verify";
    struct Case {
        const char* name;
        // Serves twice: it is the path that gets the row's answer, and it selects which of the two
        // commands the loop runs.
        const char* path;  // the command: login_submit, or login_mfa
        std::optional<Scripted> answer;
        json result;
        bool left_empty = false;  // the e-mail or the code
    };
    const Case cases[] = {
        {"429 without text", "/api/auth/login", json_reply(429, "{}"), turkish("Too many attempts")},
        {"refused without text", "/api/auth/login", json_reply(401, "{}"), turkish("Sign-in failed")},
        {"not JSON", "/api/auth/login", Reply{500, {}, "oops"}, turkish("Sign-in failed")},
        {"code refused without text", "/api/auth/mfa/totp/verify", json_reply(401, "{}"), turkish("Invalid code")},
        {"the service's text", "/api/auth/login",
         json_reply(401, R"({"error":{"message":"Invalid email or password"}})"), refused("Invalid email or password")},
        {"the service's text for a code", "/api/auth/mfa/totp/verify",
         json_reply(410, R"({"error":{"message":"Code expired"}})"), refused("Code expired")},
        // The service's words stay the service's, also when the program has the same ones.
        {"the service in the program's words", "/api/auth/login",
         json_reply(401, R"({"error":{"message":"Sign-in failed"}})"), refused("Sign-in failed")},
        {"the service's empty text", "/api/auth/mfa/totp/verify", json_reply(401, R"({"error":{"message":""}})"),
         refused("")},
        {"no e-mail", "/api/auth/login", {}, turkish("Enter your email and password"), true},
        {"no code", "/api/auth/mfa/totp/verify", {}, turkish("Enter the code"), true},
    };
    auto w = world();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the row's own answer is scripted, without the usual ones.
        http->clear_answers();
        if (c.answer) http->answer(c.path, *c.answer);
        const commands::Outcome outcome =
            c.path == mfa_path
                ? commands::login_mfa(w->shell, w->window("login"), "t", c.left_empty ? "" : "123456", "totp",
                                      Language::Turkish)
                : commands::login_submit(w->shell, w->window("login"), c.left_empty ? "" : "nobody@karvo.test", "p",
                                         Language::Turkish);
        EXPECT_EQ(show(outcome), resolves(c.result));
    }
    // The rows above take their expected text from translate(), so they would also pass if it
    // handed back the English. This loop rules that out for each text the program can show in them
    // and below.
    for (const char* text : {"Too many attempts", "Sign-in failed", "Invalid code", "Enter your email and password",
                             "Enter the code", "Cannot reach Karvo. Check your connection."}) {
        SCOPED_TRACE(text);
        EXPECT_NE(texts::translate(text, Language::Turkish), text) << "the catalogue has the program's text";
    }

    // Unreachable, through the bridge's commands as the program makes them for a Turkish desktop.
    http->answer_all(Failure::NoConnection);
    const json unreachable = turkish("Cannot reach Karvo. Check your connection.");
    EXPECT_EQ(
        show(commands::login_submit(w->shell, w->window("login"), "demo@karvo.test", "karvo-demo", Language::Turkish)),
        resolves(unreachable));
    EXPECT_EQ(show(commands::login_mfa(w->shell, w->window("login"), "t", "123456", "recovery", Language::Turkish)),
              resolves(unreachable));
    for (const auto& command : commands::command_dispatcher(Language::Turkish)) {
        if (command.name != "login_submit") continue;
        // The language comes from the argument to command_dispatcher(), not from the page: the
        // call carries only the command's name, its arguments and the window. The outcome is the
        // refusal as JSON text, hence dump().
        EXPECT_EQ(
            command.run(w->shell,
                        {command.name, {{"email", "demo@karvo.test"}, {"password", "karvo-demo"}}, w->window("login")}),
            unreachable.dump());
    }
}

// The kind is compared exactly, without trimming or folding case, and whatever is not "recovery"
// goes to the totp path, an empty kind included. Both paths refuse by default, so the outcome is
// the same in each row and only the path of the request tells them apart.
TEST_F(SignInCommands, OnlyTheKindRecoveryVerifiesARecoveryCode) {
    struct Case {
        const char* kind;
        const char* path;
    };
    const Case cases[] = {
        {"recovery", "/api/auth/mfa/recovery/verify"}, {"Recovery", "/api/auth/mfa/totp/verify"},
        {"RECOVERY", "/api/auth/mfa/totp/verify"},     {" recovery", "/api/auth/mfa/totp/verify"},
        {"totp", "/api/auth/mfa/totp/verify"},         {"", "/api/auth/mfa/totp/verify"},
        {"sms", "/api/auth/mfa/totp/verify"},
    };
    auto w = world();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "kind \"" << c.kind << "\"");
        http->clear_requests();
        EXPECT_EQ(show(commands::login_mfa(w->shell, w->window("login"), "tok", "123456", c.kind)),
                  resolves(refused("Invalid code")));
        const auto requests = http->requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method(), "POST");
        EXPECT_EQ(requests[0].path(), c.path);
    }
}

// ---- signing in ------------------------------------------------------------------------------------

TEST_F(SignInCommands, ASignInInstallsTheCookiesThenOpensTheMainWindowThenClosesTheSignInWindow) {
    auto w = world();
    EXPECT_EQ(
        show(commands::login_submit(w->shell, w->window("login"), "\u3000 demo@karvo.test\u00A0\n", "karvo-demo")),
        resolves({{"ok", true}}));
    // The order matters. The cookies go in through the sign-in window first, so the main window's
    // first page is loaded with the session; the sign-in window closes last, so a window is open
    // throughout. The request to /api/me, which supplies the start path, is not a shell call and
    // so does not appear in this log.
    EXPECT_THAT(w->shell.log(), ElementsAre("url login", "set_cookie login",
                                            "build main " + origin() + "/orgs/acme-7f3k", "watch main", "close login"));
    EXPECT_EQ(only_body("/api/auth/login"), (json{{"email", "demo@karvo.test"}, {"password", "karvo-demo"}}));

    const auto cookies = w->shell.stored_cookies();
    ASSERT_EQ(cookies.size(), 1u);
    EXPECT_EQ(cookies[0].name, "karvo_session");
    EXPECT_EQ(cookies[0].value, "s3ss10n");
    EXPECT_EQ(cookies[0].domain, "service.test");
    EXPECT_EQ(cookies[0].path, "/");
    EXPECT_EQ(cookies[0].max_age, std::chrono::seconds(2592000));
    EXPECT_EQ(cookies[0].secure, true);
    EXPECT_EQ(cookies[0].http_only, true);
    EXPECT_EQ(cookies[0].same_site, SameSite::Lax);

    const auto me = sent("/api/me");
    ASSERT_EQ(me.size(), 1u);
    // The header carries the name and value only; Max-Age, Path and the other attributes are for
    // the web view's store.
    EXPECT_EQ(me[0].header("cookie"), "karvo_session=" + cookies[0].value);
    EXPECT_FALSE(w->shell.record("login"));
    ASSERT_TRUE(w->shell.record("main"));
    // The main window exists but is still hidden when the command returns.
    EXPECT_FALSE(w->shell.record("main")->visible);
    // A sign-in with a password leaves this flag alone; login_browser is the command that sets it.
    EXPECT_FALSE(w->desktop->web_sign_in);
}

TEST_F(SignInCommands, TwoStepVerificationWithEitherKindOfCode) {
    const std::string totp = "482913";
    struct Case {
        const char* kind;
        std::string code;
        const char* path;
    };
    const Case cases[] = {
        {"totp", "\u00A0" + totp + " ", "/api/auth/mfa/totp/verify"},
        {"", totp, "/api/auth/mfa/totp/verify"},
        {"recovery", "\u2003 8x3d-7p2w\u3000", "/api/auth/mfa/recovery/verify"},
    };
    // Runs parallel to cases by index: the code each row should send once its white space is gone.
    // Adding or moving a row means changing both arrays.
    const std::string trimmed[] = {totp, totp, "8x3d-7p2w"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(::testing::Message() << "kind \"" << c.kind << "\"");
        // Only the verification the kind names accepts the code.
        usual_answers();
        http->answer("/api/auth/login", second_step("t-7q2x"));
        http->answer(c.path, signed_in());
        http->answer("/api/me", account_in("birch-2m8q"));
        http->clear_requests();
        // Each row needs its own world, since a completed second step closes the "login" window.
        auto w = world();
        const auto challenge = commands::login_submit(w->shell, w->window("login"), "mfa@karvo.test", "karvo-demo");
        ASSERT_TRUE(challenge) << challenge.error();
        // Taken from the outcome and handed back to login_mfa, the way the page has to carry it
        // from the first step to the second.
        const json token = (*challenge)["mfa"]["token"];
        ASSERT_TRUE(token.is_string());
        EXPECT_FALSE(token.get<std::string>().empty());
        EXPECT_EQ(*challenge, (json{{"ok", false}, {"mfa", {{"token", token}, {"methods", {"totp", "recovery"}}}}}));
        // The first step must leave no session behind. Its log is then cleared, so the exact log
        // further down covers the second command alone.
        EXPECT_THAT(w->shell.stored_cookies(), IsEmpty());
        w->shell.clear_log();

        EXPECT_EQ(show(commands::login_mfa(w->shell, w->window("login"), token.get<std::string>(), c.code, c.kind)),
                  resolves({{"ok", true}}));
        EXPECT_EQ(only_body(c.path), (json{{"code", trimmed[i]}, {"mfaToken", token}}));
        EXPECT_THAT(w->shell.log(),
                    ElementsAre("url login", "set_cookie login", "build main " + origin() + "/orgs/birch-2m8q",
                                "watch main", "close login"));
    }

    // A recovery code sent under any other kind is checked as an authenticator code, and fails.
    usual_answers();
    http->answer("/api/auth/login", second_step("t-7q2x"));
    http->answer("/api/auth/mfa/recovery/verify", signed_in());
    auto w = world();
    const auto challenge = commands::login_submit(w->shell, w->window("login"), "mfa@karvo.test", "karvo-demo");
    ASSERT_TRUE(challenge);
    const std::string token = (*challenge)["mfa"]["token"];
    // Only the recovery path accepts here, so "Recovery" is refused because it went to the totp
    // path. The refusal leaves the window open, which is why the same world and token can be used
    // for the second try.
    EXPECT_EQ(show(commands::login_mfa(w->shell, w->window("login"), token, "c5n8-q4ht", "Recovery")),
              resolves(refused("Invalid code")));
    EXPECT_EQ(show(commands::login_mfa(w->shell, w->window("login"), token, "c5n8-q4ht", "recovery")),
              resolves({{"ok", true}}));
}

// Finding the start path is optional. When /api/me gives no usable answer the sign-in still
// succeeds and the main window opens at "/". The status counts as well as the body: the 500 row
// names an organisation and it is ignored.
TEST_F(SignInCommands, WithoutAStartPathTheMainWindowOpensAtTheRoot) {
    struct Case {
        const char* name;
        Scripted me;
    };
    const Case cases[] = {
        {"session not accepted", refusal(401, "Not signed in")},
        {"500 with organisations", json_reply(500, R"({"organizations":[{"id":"acme"}]})")},
        {"answer cut off", Failure::CutOff},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        usual_answers();
        http->clear_requests();
        // Two cookies of the service's own: both go to the web view in order, and both to `me`.
        http->answer("/api/auth/login", json_reply(200, R"({"user":{}})", {"a=1; Path=/", "b=2; Path=/app"}));
        http->answer("/api/me", c.me);
        auto w = world();
        EXPECT_EQ(show(commands::login_submit(w->shell, w->window("login"), "demo@karvo.test", "karvo-demo")),
                  resolves({{"ok", true}}));
        EXPECT_THAT(w->shell.log(), ElementsAre("url login", "set_cookie login", "set_cookie login",
                                                "build main " + origin() + "/", "watch main", "close login"));
        const auto cookies = w->shell.stored_cookies();
        ASSERT_EQ(cookies.size(), 2u);
        EXPECT_EQ(cookies[0].name + "=" + cookies[0].value + " " + cookies[0].path, "a=1 /");
        EXPECT_EQ(cookies[1].name + "=" + cookies[1].value + " " + cookies[1].path, "b=2 /app");
        const auto me = sent("/api/me");
        ASSERT_EQ(me.size(), 1u);
        // Both cookies are sent although b has Path=/app and the request goes to /api/me: the
        // header joins what the sign-in returned, in order, without matching paths.
        EXPECT_EQ(me[0].header("cookie"), "a=1; b=2");
    }
}

TEST_F(SignInCommands, WhenFinishingFailsTheCommandRejectsWithTheShellsText) {
    struct Case {
        const char* name;
        Request refused;
        const char* label;
        bool via_second_step;
        std::string rejection;
        // A refused request is logged as well, so the step that fails is the last entry and
        // whatever would follow it is missing. When the build is refused, for example, there is no
        // "watch main" and no "close login".
        std::vector<std::string> log;
        // Shows where /api/me sits in the sequence: after the cookies and before the main window.
        // Refused cookies stop the command before the request, while a refused build comes after
        // it.
        bool me_called;
        // True only when closing fails. By then the main window is already built and it is not
        // taken back, so both windows are open after the rejection.
        bool main_left;
    };
    const std::string build_main = "build main " + origin() + "/orgs/acme-7f3k";
    const Case cases[] = {
        {"cookies refused",
         Request::SetCookie,
         "",
         false,
         "refused by the test: set_cookie",
         {"url login", "set_cookie login"},
         false,
         false},
        {"cookies refused after the second step",
         Request::SetCookie,
         "login",
         true,
         "refused by the test: set_cookie",
         {"url login", "set_cookie login"},
         false,
         false},
        {"main window refused",
         Request::Build,
         "main",
         false,
         "refused by the test: build",
         {"url login", "set_cookie login", build_main},
         true,
         false},
        {"close refused",
         Request::Close,
         "login",
         false,
         "refused by the test: close",
         {"url login", "set_cookie login", build_main, "watch main", "close login"},
         true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        usual_answers();
        http->clear_requests();
        auto w = world();
        w->shell.refuse(c.refused, c.label);
        commands::Outcome outcome;
        if (c.via_second_step) {
            // The usual answer refuses the code, so this path needs a success that brings a cookie
            // before the refused set_cookie step can be reached.
            http->answer("/api/auth/mfa/totp/verify", json_reply(200, "{}", {"karvo_session=s; Path=/"}));
            outcome = commands::login_mfa(w->shell, w->window("login"), "t", "123456", "totp");
        } else {
            outcome = commands::login_submit(w->shell, w->window("login"), "demo@karvo.test", "karvo-demo");
        }
        EXPECT_EQ(show(outcome), rejects(c.rejection));
        EXPECT_EQ(w->shell.log(), c.log);
        EXPECT_EQ(sent("/api/me").size(), c.me_called ? 1u : 0u);
        EXPECT_TRUE(w->shell.record("login")) << "the sign-in window stays open";
        EXPECT_EQ(w->shell.record("main").has_value(), c.main_left);
    }
}

// ---- login_browser ---------------------------------------------------------------------------------

TEST_F(SignInCommands, WebSignInOpensTheServicesSignInPageInTheMainWindow) {
    struct Case {
        const char* mode;
        const char* path;
    };
    // Only the exact text "signup" asks for the sign-up form. Other case, a leading space or an
    // empty mode gives the plain "/login" page instead of an error.
    const Case cases[] = {
        {"signup", "/login?mode=signup"},
        {"Signup", "/login"},
        {"signin", "/login"},
        {"", "/login"},
        {" signup", "/login"},
        {"SIGNUP", "/login"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode \"" << c.mode << "\"");
        auto w = world();
        EXPECT_EQ(show(commands::login_browser(w->shell, w->window("login"), c.mode)), resolves(nullptr));
        EXPECT_TRUE(w->desktop->web_sign_in);
        // No set_cookie entry, unlike a sign-in with a password: the user signs in on the
        // service's own page inside the main window, so there is no session to install yet.
        EXPECT_THAT(w->shell.log(),
                    ElementsAre("url login", "build main " + origin() + c.path, "watch main", "close login"));
        EXPECT_THAT(w->shell.opened(), IsEmpty()) << "no system browser";
    }
    // Checked once after the loop, which is enough because the client is shared and never cleared
    // here: a request from any row would still be listed.
    EXPECT_THAT(http->requests(), IsEmpty());
}

TEST_F(SignInCommands, WebSignInStaysSetWhenTheWindowsCannotBeSwitched) {
    struct Case {
        Request refused;
        const char* label;
        std::string rejection;
        bool main_left;
    };
    const Case cases[] = {
        {Request::Build, "main", "refused by the test: build", false},
        {Request::Close, "login", "refused by the test: close", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rejection);
        auto w = world();
        w->shell.refuse(c.refused, c.label);
        EXPECT_EQ(show(commands::login_browser(w->shell, w->window("login"), "signup")), rejects(c.rejection));
        // The flag is not taken back when the switch fails, even when the build was refused and
        // there is no main window. The sign-in window survives in both rows, because it is closed
        // only after the main window has been built.
        EXPECT_TRUE(w->desktop->web_sign_in);
        EXPECT_TRUE(w->shell.record("login"));
        EXPECT_EQ(w->shell.record("main").has_value(), c.main_left);
    }
}

// ---- the bridge's view -------------------------------------------------------------------------------

TEST_F(SignInCommands, TheDispatcherOffersTheFourCommandsWithTheirArguments) {
    const auto commands = commands::command_dispatcher();
    std::map<std::string, std::vector<std::string>> declared;
    for (const auto& command : commands) {
        EXPECT_TRUE(command.run) << command.name;
        declared[command.name] = command.arguments;
    }
    // Needed beside the map comparison below: two commands with the same name would merge into one
    // map entry, and only this count would notice.
    EXPECT_EQ(commands.size(), 4u);
    EXPECT_EQ(declared, (std::map<std::string, std::vector<std::string>>{
                            {"login_browser", {"mode"}},
                            {"login_config", {}},
                            {"login_mfa", {"token", "code", "kind"}},
                            {"login_submit", {"email", "password"}},
                        }));

    // Each argument reaches the command under its own name; results travel as JSON text.
    const auto run = [&](World& w, const std::string& name, std::map<std::string, std::string> args,
                         const std::string& label = "login") {
        for (const auto& command : commands) {
            // Returns at the first match, so args is moved from at most once. A name that is not
            // offered ends in the exception below instead of passing as a refusal.
            if (command.name == name) return command.run(w.shell, {name, std::move(args), w.window(label)});
        }
        throw std::logic_error("no command " + name);
    };
    auto w = world();
    // Run first, while the usual answers still hold; the result arrives as JSON text and has to be
    // parsed before its fields can be read.
    auto config = run(*w, "login_config", {});
    ASSERT_TRUE(config) << config.error();
    EXPECT_TRUE(json::parse(*config)["auth"]["allowSignup"].is_boolean());

    http->clear_requests();
    EXPECT_EQ(run(*w, "login_mfa", {{"token", " T-1 "}, {"code", " 654321 "}, {"kind", "recovery"}}),
              json(refused("Invalid code")).dump());
    EXPECT_EQ(only_body("/api/auth/mfa/recovery/verify"), (json{{"code", "654321"}, {"mfaToken", " T-1 "}}));

    http->clear_requests();
    http->answer("/api/auth/login", refusal(401, "Invalid email or password"));
    EXPECT_EQ(run(*w, "login_submit", {{"email", " nobody@karvo.test "}, {"password", " pw "}}),
              json(refused("Invalid email or password")).dump());
    EXPECT_EQ(only_body("/api/auth/login"), (json{{"email", "nobody@karvo.test"}, {"password", " pw "}}));

    // A successful login_browser closes the "login" window, so this has to be the last call made
    // from it. It also builds the "main" window that the final check calls from.
    EXPECT_EQ(run(*w, "login_browser", {{"mode", "signup"}}), "null");
    EXPECT_EQ(std::get<Url>(w->shell.record("main")->spec.first_page).str(), origin() + "/login?mode=signup");

    // The main window may not call; the refusal text passes through unchanged.
    const auto refusal = run(*w, "login_config", {}, "main");
    ASSERT_FALSE(refusal);
    // An error is passed on as plain text, not as JSON: there are no quotes round it, whereas the
    // empty result above arrives as the JSON text "null".
    EXPECT_EQ(refusal.error(), "Not allowed");
}

}  // namespace
}  // namespace karvo::testing
