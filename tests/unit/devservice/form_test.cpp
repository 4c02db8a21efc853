/*
 * Runs parse_form over a table of bodies and compares the complete field set each time, so a field
 * too many fails as surely as a missing one.
 */
#include "devservice/form.hpp"

#include <gtest/gtest.h>

namespace {

using karvo::devservice::FormFields;
using karvo::devservice::parse_form;

TEST(Form, ReadsUrlEncodedFields) {
    const struct {
        const char* what;
        std::string body;
        // The zero-byte case gives its expected value an explicit length of 3, because a string
        // built from the bare literal would stop at the zero and hold just "x".
        FormFields fields;
    } cases[] = {
        {"empty body", "", {}},
        {"sign-in form",
         "email=demo%40karvo.test&password=karvo-demo",
         {{"email", "demo@karvo.test"}, {"password", "karvo-demo"}}},
        {"plus and escaped plus", "q=a+b%2Bc", {{"q", "a b+c"}}},
        {"escapes in either case", "q=%c3%A9", {{"q", "\xc3\xa9"}}},
        {"escaped name", "mfa%5Ftoken=t", {{"mfa_token", "t"}}},
        {"escaped separators stay in the value", "q=a%26b%3Dc", {{"q", "a&b=c"}}},
        {"equals inside the value", "q=a=b", {{"q", "a=b"}}},
        {"name without a value", "mode&code=1", {{"mode", ""}, {"code", "1"}}},
        {"empty value", "code=", {{"code", ""}}},
        {"empty pairs and names skipped", "&&=x&a=1&", {{"a", "1"}}},
        {"first of a repeated name wins", "a=1&a=2", {{"a", "1"}}},
        {"broken escapes kept as written",
         "a=%&b=%4&c=%zz&d=100%",
         {{"a", "%"}, {"b", "%4"}, {"c", "%zz"}, {"d", "100%"}}},
        {"escaped zero byte", "a=x%00y", {{"a", std::string("x\0y", 3)}}},
        {"spaces belong to names and values", " a = b ", {{" a ", " b "}}},
        {"no %u escapes", "q=%u00e9", {{"q", "%u00e9"}}},
    };
    // A mismatch doesn't end the loop: EXPECT_EQ lets the later cases run, and the trace names the
    // row that failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parse_form(c.body), c.fields);
    }
}

}  // namespace
