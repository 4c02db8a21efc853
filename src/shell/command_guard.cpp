/*
 * Decides whether a page's call may reach a native command. resolve_capabilities flattens the JSON
 * configuration into lists of windows and commands; check_call tests a call against those lists
 * and the declared commands. It asks first whether the command exists, then whether it is granted,
 * then whether its arguments fit, and stops at the first failure. refusal_text puts the resulting
 * verdict into words.
 */
#include "shell/command_guard.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace karvo::shell {
namespace {

bool contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

CheckedCall check_call(const std::vector<Command>& commands, const std::vector<Capability>& capabilities,
                       std::string_view name, std::string_view window_label, CallingPage page,
                       std::string_view args_json) {
    const auto command =
        std::find_if(commands.begin(), commands.end(), [&](const Command& c) { return c.name == name; });
    if (command == commands.end()) return {CallVerdict::UnknownCommand, {}};

    // One capability has to match window, page and command by itself. With one granting a to
    // window main and another granting b to window settings, main still cannot call b.
    const bool granted = std::any_of(capabilities.begin(), capabilities.end(), [&](const Capability& capability) {
        return contains(capability.windows, window_label) &&
               (page == CallingPage::Builtin || !capability.local_pages) && contains(capability.commands, name);
    });
    if (!granted) return {CallVerdict::NotAllowed, {}};

    const auto args = nlohmann::json::parse(args_json, nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded() || !args.is_object()) return {CallVerdict::BadArguments, {}};
    // Points into the caller's vector, so the result is usable only while commands is neither
    // changed nor destroyed.
    CheckedCall checked{CallVerdict::Allowed, {}, &*command};
    // Undeclared arguments are left out of the result without an error; a missing one, or a
    // non-string such as 5, refuses the call.
    for (const auto& argument : command->arguments) {
        const auto value = args.find(argument);
        if (value == args.end() || !value->is_string()) return {CallVerdict::BadArguments, {}};
        checked.args.emplace(argument, value->get<std::string>());
    }
    return checked;
}

Result<std::vector<Capability>> resolve_capabilities(std::string_view config_json) {
    using nlohmann::json;
    const auto config = json::parse(config_json, nullptr, /*allow_exceptions=*/false);
    // Text that does not parse gives a discarded value, which is no object either, so this catches
    // both.
    if (!config.is_object()) return fail("the capability configuration is not a JSON object");
    // A missing key or a value that is not an array gives an empty list, and entries that are not
    // strings are skipped.
    const auto list = [](const json& object, const char* key) {
        std::vector<std::string> values;
        if (object.is_object() && object.contains(key) && object[key].is_array()) {
            for (const auto& value : object[key]) {
                if (value.is_string()) values.push_back(value.get<std::string>());
            }
        }
        return values;
    };
    const json permissions = config.value("permissions", json::object());
    const json defined = config.value("capabilities", json::object());
    std::vector<Capability> resolved;
    for (const auto& identifier : list(config, "enabled")) {
        if (!defined.contains(identifier)) return fail("enabled capability " + identifier + " is not defined");
        const json& capability = defined[identifier];
        std::vector<std::string> allowed;
        std::vector<std::string> denied;
        for (const auto& permission : list(capability, "permissions")) {
            if (!permissions.contains(permission)) return fail("unknown permission " + permission);
            for (auto& command : list(permissions[permission], "allow")) allowed.push_back(std::move(command));
            for (auto& command : list(permissions[permission], "deny")) denied.push_back(std::move(command));
        }
        // Done once all permissions are read, so a deny wins whatever the order: allowing a and b
        // and denying b leaves a. It reaches no further than this capability; another may still
        // grant b.
        std::erase_if(allowed, [&](const std::string& command) { return contains(denied, command); });
        // Calls from remote pages would need address patterns; nothing here grants any.
        if (!list(capability, "remote").empty()) return fail("capability " + identifier + " names remote pages");
        // Without a "local" entry the capability serves built-in pages only.
        resolved.push_back(
            {identifier, list(capability, "windows"), capability.value("local", true), std::move(allowed)});
    }
    return resolved;
}

std::string refusal_text(CallVerdict verdict, std::string_view name) {
    switch (verdict) {
        case CallVerdict::UnknownCommand: return "unknown command " + std::string(name);
        case CallVerdict::NotAllowed: return "command " + std::string(name) + " not allowed here";
        case CallVerdict::BadArguments: return "invalid arguments for command " + std::string(name);
        case CallVerdict::Allowed: break;
    }
    return {};
}

}  // namespace karvo::shell
