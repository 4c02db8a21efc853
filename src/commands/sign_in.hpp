#pragma once

// The native side of the sign-in page: four commands that ask the service for its sign-in
// configuration, sign in with e-mail and password, complete a second step, or hand over to the
// service's own web sign-in in the main window. Each runs on a worker and checks its caller.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "api/set_cookie.hpp"
#include "app/desktop.hpp"
#include "shell/command_guard.hpp"
#include "texts/language.hpp"

namespace karvo::commands {

// What a command resolves the page's call with, or the text it rejects it with.
using Outcome = tl::expected<nlohmann::json, std::string>;

// A refused sign-in or second step resolves with {ok: false, error: text}: the service's own text
// as it came, or the program's own in `language`.
Outcome login_config(shell::Shell& shell, const shell::Window& caller);
Outcome login_submit(shell::Shell& shell, const shell::Window& caller, std::string_view email,
                     std::string_view password, texts::Language language = texts::Language::English);
Outcome login_mfa(shell::Shell& shell, const shell::Window& caller, std::string_view token, std::string_view code,
                  std::string_view kind, texts::Language language = texts::Language::English);
Outcome login_browser(shell::Shell& shell, const shell::Window& caller, std::string_view mode);

// The caller must be the "login" window showing the built-in sign-in page; fails with "Not allowed".
tl::expected<void, std::string> require_sign_in_page(const shell::Window& caller);
// Puts a sign-in's cookies into the web view and replaces the sign-in window by the main window
// on the account's start path.
tl::expected<void, std::string> finish_sign_in(shell::Shell& shell, const shell::Window& caller,
                                               const std::vector<api::SessionCookie>& cookies);

// The commands as the shell's bridge knows them, with their arguments; their own texts in
// `language`.
std::vector<shell::Command> command_dispatcher(texts::Language language = texts::Language::English);

}  // namespace karvo::commands
