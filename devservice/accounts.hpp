#pragma once

// The service's sign-in state: sessions, pending second steps, used recovery codes and failure
// counts. It belongs to the StandInService rather than to one server run, so sessions survive
// restarts. Thread-safe.

#include "devservice/stand_in_service.hpp"

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace karvo::devservice {

// True when `code` is the TOTP code of the step holding `now` or of one step either side.
bool totp_accepts(std::string_view base32_secret, std::string_view code, std::chrono::system_clock::time_point now);

class AccountStore {
public:
    enum class Outcome { signed_in, second_step, refused, locked };
    enum class Method { totp, recovery, any };
    struct Result {
        Outcome outcome = Outcome::refused;
        const DemoAccount* account = nullptr;
        std::string token{};  // the session when signed_in, the second-step token when second_step
    };

    explicit AccountStore(SessionCookieStyle cookie_style = {}) : m_cookie_style(std::move(cookie_style)) {}

    // How the sessions handed out reach the browser.
    const SessionCookieStyle& cookie_style() const { return m_cookie_style; }

    Result sign_in(std::string_view email, std::string_view password);
    Result verify(std::string_view second_step_token, std::string_view code, Method method);
    std::string open_session(const DemoAccount& account);
    const DemoAccount* session_account(std::string_view session) const;
    void end_session(std::string_view session);
    // A new session for the same account, as a web application rotates its session; the old one
    // ends. Empty when `session` is not signed in.
    std::string renew_session(std::string_view session);

private:
    using Clock = std::chrono::steady_clock;
    struct PendingStep {
        const DemoAccount* account;
        Clock::time_point expires;
    };

    // These expect m_mutex to be held.
    bool locked_out(const std::string& key, Clock::time_point now);
    std::string issue_session(const DemoAccount& account);
    bool take_recovery_code(const DemoAccount& account, std::string_view code);

    const SessionCookieStyle m_cookie_style;
    mutable std::mutex m_mutex;
    std::map<std::string, const DemoAccount*, std::less<>> m_sessions;
    std::map<std::string, PendingStep, std::less<>> m_pending;
    std::set<std::string, std::less<>> m_used_recovery_codes;
    std::map<std::string, std::vector<Clock::time_point>> m_failures;
};

}  // namespace karvo::devservice
