// What the service calls make of the service's answers, whatever the transport: the answers come
// from a scripted HTTP client.

#include <gtest/gtest.h>

#include "api/calls.hpp"
#include "cookies.hpp"
#include "http/scripted_http_client.hpp"

namespace karvo::api::testing {
namespace {

using nlohmann::json;
using test::json_reply;
using test::Reply;

struct AnswerCase {
    std::string name;
    Reply answer;
    SignInOutcome expected;
};

// The line sid=1 names no Domain, so the cookie belongs to the host of the client below, not to
// plain_cookie's default address.
const SessionCookie sid = plain_cookie("sid", "1", "/", "service.test");
const std::vector<std::string> sets_sid = {"sid=1"};

class Outcomes : public ::testing::Test {
protected:
    // Declared before client, whose initializer is given the pointer; the test keeps its own so
    // that it can script new answers once the client exists.
    std::shared_ptr<test::ScriptedHttpClient> http = std::make_shared<test::ScriptedHttpClient>();
    ApiClient client{"https://service.test", http};
};

// Only status 200 signs in: 201 is refused although it sets the cookie. A second step needs
// mfaRequired to be the boolean true and mfaToken to be a string; with "true", 1 or a numeric
// token the answer counts as a plain sign-in with whatever cookies it set. Methods are passed on
// as they stand when they are an array, and become an empty array otherwise. A refusal carries the
// service's message if that is a string; if not, the program's words depend on the status, 429
// having its own.
TEST_F(Outcomes, SignIn) {
    const AnswerCase cases[] = {
        {"200 without a second step", json_reply(200, "{}", sets_sid), SignedIn{{sid}}},
        {"200 with an empty body", Reply{200, sets_sid, ""}, SignedIn{{sid}}},
        {"200 asking for a second step",
         json_reply(200, R"({"mfaRequired":true,"mfaToken":"tok","methods":["totp",{"k":1}]})", sets_sid),
         MfaRequired{"tok", json::array({"totp", {{"k", 1}}})}},
        {"second step with methods not an array",
         json_reply(200, R"({"mfaRequired":true,"mfaToken":"t","methods":{"a":1}})"), MfaRequired{"t", json::array()}},
        {"second step without methods", json_reply(200, R"({"mfaRequired":true,"mfaToken":"t"})"),
         MfaRequired{"t", json::array()}},
        {"second step without a token", json_reply(200, R"({"mfaRequired":true})", sets_sid), SignedIn{{sid}}},
        {"second step with a numeric token", json_reply(200, R"({"mfaRequired":true,"mfaToken":7})"), SignedIn{}},
        {"mfaRequired as text", json_reply(200, R"({"mfaRequired":"true","mfaToken":"t"})"), SignedIn{}},
        {"mfaRequired false", json_reply(200, R"({"mfaRequired":false,"mfaToken":"t"})"), SignedIn{}},
        {"mfaRequired as 1", json_reply(200, R"({"mfaRequired":1,"mfaToken":"t"})"), SignedIn{}},
        {"429 with a message", json_reply(429, R"({"error":{"message":"Slow down"}})", sets_sid),
         Rejected{"Slow down", Wording::Service}},
        {"429 not JSON", Reply{429, {}, "busy"}, Rejected{"Too many attempts", Wording::Program}},
        {"401 with a message", json_reply(401, R"({"error":{"message":"Wrong password"}})"),
         Rejected{"Wrong password", Wording::Service}},
        // The service's text is the service's also when it reads like the program's own.
        {"401 with the program's words", json_reply(401, R"({"error":{"message":"Sign-in failed"}})"),
         Rejected{"Sign-in failed", Wording::Service}},
        {"401 with an empty message", json_reply(401, R"({"error":{"message":""}})"), Rejected{"", Wording::Service}},
        {"401 with a numeric message", json_reply(401, R"({"error":{"message":5}})"),
         Rejected{"Sign-in failed", Wording::Program}},
        {"201", json_reply(201, "{}", sets_sid), Rejected{"Sign-in failed", Wording::Program}},
        {"302", Reply{302, {}, ""}, Rejected{"Sign-in failed", Wording::Program}},
        {"500", Reply{500, {}, ""}, Rejected{"Sign-in failed", Wording::Program}},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The path is scripted anew on each pass, so this answer has to take over from the last
        // one before the call below.
        http->answer("/api/auth/login", c.answer);
        EXPECT_EQ(sign_in(client, "a@b.example", "pw"), c.expected);
    }
}

// A 200 ends the sign-in whatever the body holds: one that asks for a second step again, or is not
// JSON, still gives SignedIn. Unlike in sign_in, 429 has no fallback words of its own, so a body
// of {} gives "Invalid code".
TEST_F(Outcomes, VerifyMfa) {
    const AnswerCase cases[] = {
        {"200", json_reply(200, R"({"mfaRequired":true,"mfaToken":"t"})", sets_sid), SignedIn{{sid}}},
        {"200 without cookies", Reply{200, {}, "not json"}, SignedIn{}},
        {"429", json_reply(429, "{}", sets_sid), Rejected{"Invalid code", Wording::Program}},
        {"429 with a message", json_reply(429, R"({"error":{"message":"Wait"}})"), Rejected{"Wait", Wording::Service}},
        {"400 with a message", json_reply(400, R"({"error":{"message":"Code expired"}})"),
         Rejected{"Code expired", Wording::Service}},
        {"204", Reply{204, sets_sid, ""}, Rejected{"Invalid code", Wording::Program}},
        {"302", Reply{302, {}, ""}, Rejected{"Invalid code", Wording::Program}},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        http->answer("/api/auth/mfa/totp/verify", c.answer);
        EXPECT_EQ(verify_mfa(client, "totp", "tok", "123456"), c.expected);
    }
}

// Only a 200 gives a start path; other statuses give nothing, even with a usable body. The first
// organization alone counts, and its id goes into the path only if it is a plain string:
// "Org-42-b" does, while an underscore, slash, space, accented letter, empty text or number leads
// to "/" instead of an odd path.
TEST_F(Outcomes, Me) {
    const std::pair<Reply, std::optional<std::string>> cases[] = {
        {json_reply(200, R"({"organizations":[{"id":"Org-42-b"},{"id":"second"}]})"), "/orgs/Org-42-b"},
        {json_reply(200, R"({"organizations":[{"id":"org_1"}]})"), "/"},
        {json_reply(200, R"({"organizations":[{"id":"a/b"}]})"), "/"},
        {json_reply(200, R"({"organizations":[{"id":"a b"}]})"), "/"},
        {json_reply(200, R"({"organizations":[{"id":"\u00e9t\u00e9"}]})"), "/"},
        {json_reply(200, R"({"organizations":[{"id":""}]})"), "/"},
        {json_reply(200, R"({"organizations":[{"id":42}]})"), "/"},
        {json_reply(200, R"({"organizations":[]})"), "/"},
        {json_reply(200, R"({"organizations":{"id":"x"}})"), "/"},
        {Reply{200, {}, ""}, "/"},
        {Reply{200, {}, "<html>"}, "/"},
        {json_reply(401, R"({"organizations":[{"id":"a"}]})"), std::nullopt},
        {json_reply(201, R"({"organizations":[{"id":"a"}]})"), std::nullopt},
        {Reply{302, {}, ""}, std::nullopt},
    };
    for (const auto& [answer, expected] : cases) {
        // These cases have no names, so status and body together tell them apart in a failure.
        SCOPED_TRACE(answer.status);
        SCOPED_TRACE(answer.body);
        http->answer("/api/me", answer);
        EXPECT_EQ(me(client, "sid=1"), expected);
    }
}

// The text must sit at error.message; a string directly under error or at the top level does not
// count. An array or a null body has to give the fallback too, not throw.
TEST(ErrorMessage, TakesTheServiceTextOnlyWhenItIsAString) {
    const std::pair<json, std::string> cases[] = {
        {json::parse(R"({"error":{"message":"Locked"}})"), "Locked"},
        {json::parse(R"({"error":{"message":""}})"), ""},
        {json::parse(R"({"error":{"message":null}})"), "fallback"},
        {json::parse(R"({"error":{"message":{"text":"x"}}})"), "fallback"},
        {json::parse(R"({"error":"Locked"})"), "fallback"},
        {json::parse(R"({"message":"Locked"})"), "fallback"},
        {json::parse(R"(["Locked"])"), "fallback"},
        {json(), "fallback"},
    };
    for (const auto& [body, expected] : cases) {
        SCOPED_TRACE(body.dump());
        EXPECT_EQ(error_message(body, "fallback"), expected);
    }
}

}  // namespace
}  // namespace karvo::api::testing
