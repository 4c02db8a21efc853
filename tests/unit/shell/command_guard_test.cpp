#include "shell/command_guard.hpp"

#include <gtest/gtest.h>

#include "build_config.hpp"

namespace karvo::shell {
namespace {

const std::vector<Command> commands{
    {"login_config", {}, nullptr},
    {"login_submit", {"email", "password"}, nullptr},
    {"login_browser", {"mode"}, nullptr},
};

TEST(Capabilities, TheShippedListsLetOnlyTheSignInWindowCallTheFourCommands) {
    const auto resolved = resolve_capabilities(build::capabilities);
    ASSERT_TRUE(resolved) << resolved.error().message;
    ASSERT_EQ(resolved->size(), 1u);
    const Capability& login = resolved->front();
    EXPECT_EQ(login.identifier, "login");
    EXPECT_EQ(login.windows, std::vector<std::string>{"login"});
    EXPECT_TRUE(login.local_pages);
    EXPECT_EQ(login.commands, (std::vector<std::string>{"login_browser", "login_config", "login_mfa", "login_submit"}));
}

TEST(Capabilities, DenyingPermissionsWinAndOnlyEnabledCapabilitiesCount) {
    const auto resolved = resolve_capabilities(R"({
        "permissions": {"allow-a": {"allow": ["a", "b"]}, "deny-b": {"deny": ["b"]}},
        "capabilities": {"one": {"windows": ["w"], "permissions": ["allow-a", "deny-b"]},
                         "two": {"windows": ["v"], "permissions": ["allow-a"]}},
        "enabled": ["one"]})");
    ASSERT_TRUE(resolved);
    ASSERT_EQ(resolved->size(), 1u);
    EXPECT_EQ(resolved->front().commands, std::vector<std::string>{"a"});

    for (const char* broken : {"[]", "{\"enabled\": [\"missing\"]}",
                               R"({"capabilities": {"c": {"permissions": ["nope"]}}, "enabled": ["c"]})",
                               R"({"capabilities": {"c": {"remote": ["https://x/*"]}}, "enabled": ["c"]})"}) {
        SCOPED_TRACE(broken);
        EXPECT_FALSE(resolve_capabilities(broken));
    }
}

TEST(CheckCall, RefusesEverythingAGrantDoesNotCover) {
    const std::vector<Capability> capabilities{{"login", {"login"}, true, {"login_config", "login_submit"}}};
    struct Case {
        const char* name;
        const char* label;
        CallingPage page;
        const char* args;
        CallVerdict verdict;
    };
    using enum CallingPage;
    const Case cases[] = {
        {"login_config", "login", Builtin, "{}", CallVerdict::Allowed},
        {"login_config", "login", Builtin, "null", CallVerdict::BadArguments},
        {"login_submit", "login", Builtin, R"({"email":"a","password":"b","extra":1})", CallVerdict::Allowed},
        {"login_submit", "login", Builtin, R"({"email":"a"})", CallVerdict::BadArguments},
        {"login_submit", "login", Builtin, R"({"email":"a","password":7})", CallVerdict::BadArguments},
        {"login_submit", "login", Builtin, R"(["a","b"])", CallVerdict::BadArguments},
        {"login_submit", "login", Other, R"({"email":"a","password":"b"})", CallVerdict::NotAllowed},
        {"login_submit", "main", Builtin, R"({"email":"a","password":"b"})", CallVerdict::NotAllowed},
        {"login_submit", "app-1", Builtin, R"({"email":"a","password":"b"})", CallVerdict::NotAllowed},
        {"login_browser", "login", Builtin, R"({"mode":"signin"})", CallVerdict::NotAllowed},
        {"plugin:opener|open_url", "login", Builtin, "{}", CallVerdict::UnknownCommand},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " from " + c.label + " " + c.args);
        const auto checked = check_call(commands, capabilities, c.name, c.label, c.page, c.args);
        EXPECT_EQ(checked.verdict, c.verdict);
        if (c.verdict == CallVerdict::Allowed) {
            EXPECT_EQ(checked.command->name, c.name);
        }
    }
    const auto checked = check_call(commands, capabilities, "login_submit", "login", CallingPage::Builtin,
                                    R"({"email":" a ","password":"  "})");
    EXPECT_EQ(checked.args, (std::map<std::string, std::string>{{"email", " a "}, {"password", "  "}}));
}

}  // namespace
}  // namespace karvo::shell
