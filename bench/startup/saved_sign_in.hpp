#pragma once

// The start users make every day: with a saved sign-in. The stand-in service runs in the runner's
// process for the whole benchmark; the program signs in to it once, in folders kept for the runs,
// and every measured run starts on a fresh copy of what that sign-in left.

#include <array>
#include <filesystem>
#include <string>

#include "devservice/stand_in_service.hpp"
#include "measured_run.hpp"
#include "report.hpp"

namespace karvo::bench {

// The steps of the program's start with a saved sign-in, between the marks it reports.
// The account lookup and the main window's creation run side by side.
inline constexpr std::array<Step, 8> saved_sign_in_steps{{
    {"process start", "exec", "main"},                          // to main() entered
    {"bus registration", "main", "registered"},                 // the application registered, starting up
    {"engine set-up", "registered", "engine"},                  // the web context and its helpers made
    {"cookie read", "engine", "cookies-read"},                  // the session cookies read from the store
    {"account lookup", "cookies-read", "account-looked-up"},    // the service asked who is signed in
    {"main window made", "cookies-read", "main-prepared"},      // hidden, no page yet
    {"first page asked", "cookies-read", "main-window"},        // once both of the above have ended
    {"page load", "main-window", "loaded"},                     // the service page loaded and shown
}};

class SavedSignIn {
public:
    // Starts the stand-in service with the development certificates in `certs` (ca.pem,
    // server.pem, server.key, as scripts/make-dev-certs.sh makes them). Throws when it cannot.
    explicit SavedSignIn(const fs::path& certs);

    // The program at `exe` signs in with a demo account, as its sign-in page does, and ends as a
    // user ends it. Throws, saying why, when that fails.
    void seed(const fs::path& exe);

    // The program at `exe` on a copy of the saved sign-in's folders.
    Launch app(const fs::path& exe) const;
    // The program at `exe` with no saved sign-in and this service reachable: the sign-in window,
    // whose page asks the service for its configuration.
    Launch signed_out(const fs::path& exe) const;
    // The bare window at `exe`, sandboxed, on the page the program's main window opens, with a
    // copy of the program's cookie store.
    Launch bare(const fs::path& exe) const;

private:
    devservice::StandInService m_service;
    fs::path m_ca;
    std::string m_page;  // where a saved sign-in of the demo account starts
    PrivateHome m_seeded;
    fs::path m_cookie_store;  // the program's, in m_seeded
};

}  // namespace karvo::bench
