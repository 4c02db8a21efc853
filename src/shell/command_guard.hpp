#pragma once

// The page-to-native command bridge as the program declares it: the commands with the string
// arguments each takes, and the capabilities that say which window, showing which kind of page,
// may call which command. The shell checks every call against both before a command runs.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "shell/shell.hpp"

namespace karvo::shell {

struct CommandCall {
    std::string name;
    std::map<std::string, std::string> args;  // exactly the command's declared arguments
    Window window;                            // the calling window
};

// JSON text that the page's promise resolves with, or the text it is rejected with.
using CommandResult = tl::expected<std::string, std::string>;

struct Command {
    std::string name;
    std::vector<std::string> arguments;                            // names of the string arguments the command takes
    std::function<CommandResult(Shell&, const CommandCall&)> run;  // runs on a worker
};

struct Capability {
    std::string identifier;
    std::vector<std::string> windows;   // window labels, matched exactly
    bool local_pages = true;            // calls only from built-in pages
    std::vector<std::string> commands;  // what the capability allows
};

enum class CallVerdict { Allowed, UnknownCommand, NotAllowed, BadArguments };

// What the calling window shows: a built-in page, or anything else.
enum class CallingPage { Builtin, Other };

// The shell's check of one call: the command must exist, a capability must grant it to the
// calling window for the kind of page that calls, and every declared argument must be a string.
// `args` is the call's argument object as JSON text.
struct CheckedCall {
    CallVerdict verdict;
    std::map<std::string, std::string> args;
    const Command* command = nullptr;
};
CheckedCall check_call(const std::vector<Command>& commands, const std::vector<Capability>& capabilities,
                       std::string_view name, std::string_view window_label, CallingPage page,
                       std::string_view args_json);

// Resolves the permission lists: named permissions allow or deny commands; each enabled
// capability grants, to its windows, the commands its permissions allow and none denies.
// Capabilities that are not enabled grant nothing.
Result<std::vector<Capability>> resolve_capabilities(std::string_view config_json);

// The shell's own refusal texts.
std::string refusal_text(CallVerdict verdict, std::string_view name);

}  // namespace karvo::shell
