/*
 * Signs demo accounts in and keeps their sessions in memory. sign_in() opens a session at once,
 * or, for an account with a TOTP secret, hands out a short-lived token that verify() exchanges for
 * a session once a code is accepted. Both steps count failures in one map, under separate key
 * prefixes. The public entry points take m_mutex; locked_out(), issue_session() and
 * take_recovery_code() take no lock and rely on the caller holding it.
 */
#include "devservice/accounts.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

namespace karvo::devservice {
namespace {

// The fifth failure within the window locks the key: the next attempt is turned away before its
// password or code is looked at.
constexpr std::size_t max_failures = 5;
constexpr auto failure_window = std::chrono::minutes(5);
constexpr auto second_step_lifetime = std::chrono::minutes(5);

// Gives 48 hex digits for 24 random bytes, high half first: 0xa7 becomes "a7". Throws when no
// random bytes can be had, so no predictable token is issued.
std::string random_token() {
    std::array<unsigned char, 24> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw std::runtime_error("no random bytes");
    static constexpr char hex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += hex[b >> 4];
        token += hex[b & 0x0f];
    }
    return token;
}

// Lower case without spaces or dashes, so "4F7K 2M9Q" matches "4f7k-2m9q".
std::string normalized_code(std::string_view code) {
    std::string out;
    for (char c : code) {
        if (c == ' ' || c == '-' || c == '\t') continue;
        // The cast matters: std::tolower is undefined for a negative char.
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Only the given address is lowered, so the entries of demo_accounts must be in lower case to be
// found.
const DemoAccount* account_for(std::string_view email) {
    const auto wanted = lower(email);
    for (const auto* account : demo_accounts)
        if (account->email == wanted) return account;
    return nullptr;
}

}  // namespace

AccountStore::Result AccountStore::sign_in(std::string_view email, std::string_view password) {
    std::lock_guard lock(m_mutex);
    const auto now = Clock::now();
    // Built from the address as typed, known or not, so an unknown one is refused and locked just
    // like a real one.
    const auto key = "password:" + lower(email);
    if (locked_out(key, now)) return {Outcome::locked};
    const auto* account = account_for(email);
    if (!account || account->password != password) {
        m_failures[key].push_back(now);
        return {Outcome::refused};
    }
    m_failures.erase(key);
    if (account->totp_secret.empty()) return {Outcome::signed_in, account, issue_session(*account)};
    auto token = random_token();
    m_pending[token] = {account, now + second_step_lifetime};
    return {Outcome::second_step, account, std::move(token)};
}

AccountStore::Result AccountStore::verify(std::string_view second_step_token, std::string_view code, Method method) {
    std::lock_guard lock(m_mutex);
    const auto now = Clock::now();
    std::erase_if(m_pending, [now](const auto& entry) { return entry.second.expires <= now; });
    const auto pending = m_pending.find(second_step_token);
    if (pending == m_pending.end()) return {Outcome::refused};
    const auto& account = *pending->second.account;
    // Keyed by account rather than token, so fetching a new token with the password does not reset
    // the count of wrong codes.
    const auto key = "code:" + std::string(account.email);
    if (locked_out(key, now)) return {Outcome::locked};

    // The order matters: a recovery code is spent only if the TOTP check has not already accepted.
    // TOTP counts from the Unix epoch, hence the system clock here.
    const bool accepted = (method != Method::recovery && totp_accepts(account.totp_secret, normalized_code(code),
                                                                      std::chrono::system_clock::now())) ||
                          (method != Method::totp && take_recovery_code(account, code));
    if (!accepted) {
        m_failures[key].push_back(now);
        return {Outcome::refused};
    }
    m_failures.erase(key);
    // A token works once, but a wrong code leaves it valid until it expires. The account reference
    // does not point into the erased entry.
    m_pending.erase(pending);
    return {Outcome::signed_in, &account, issue_session(account)};
}

std::string AccountStore::open_session(const DemoAccount& account) {
    std::lock_guard lock(m_mutex);
    return issue_session(account);
}

const DemoAccount* AccountStore::session_account(std::string_view session) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_sessions.find(session);
    return found == m_sessions.end() ? nullptr : found->second;
}

void AccountStore::end_session(std::string_view session) {
    std::lock_guard lock(m_mutex);
    if (const auto found = m_sessions.find(session); found != m_sessions.end()) m_sessions.erase(found);
}

std::string AccountStore::renew_session(std::string_view session) {
    std::lock_guard lock(m_mutex);
    const auto found = m_sessions.find(session);
    if (found == m_sessions.end()) return {};
    const DemoAccount& account = *found->second;
    m_sessions.erase(found);
    return issue_session(account);
}

bool AccountStore::locked_out(const std::string& key, Clock::time_point now) {
    const auto found = m_failures.find(key);
    if (found == m_failures.end()) return false;
    // Locked attempts are not recorded, so a lock wears off. With failures at minutes 0, 1, 2, 3
    // and 4, the first drops out at minute 5, four remain and the next attempt is let through.
    std::erase_if(found->second, [now](Clock::time_point t) { return now - t >= failure_window; });
    return found->second.size() >= max_failures;
}

std::string AccountStore::issue_session(const DemoAccount& account) {
    auto session = random_token();
    m_sessions[session] = &account;
    return session;
}

bool AccountStore::take_recovery_code(const DemoAccount& account, std::string_view code) {
    const auto wanted = normalized_code(code);
    for (const auto known : account.recovery_codes) {
        auto candidate = normalized_code(known);
        if (candidate != wanted) continue;
        // insert() reports false for a code already used, which refuses it. The set holds codes
        // without their account, so one listed for two accounts would work only once.
        return m_used_recovery_codes.insert(std::move(candidate)).second;
    }
    return false;
}

}  // namespace karvo::devservice
