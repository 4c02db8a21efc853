#include "view/navigation_ledger.hpp"

#include <algorithm>
#include <utility>

#include "base/builtin_origin.hpp"

namespace karvo::view {
namespace {

constexpr std::size_t kept = 16;  // pending navigations and approved downloads

bool is_web(const Url& address) { return address.scheme() == "https" || address.scheme() == "http"; }

}  // namespace

NavigationLedger::NavigationLedger(NavigationRules rules) : m_rules(std::move(rules)) {}

void NavigationLedger::user_input() { ++m_input_count; }

bool NavigationLedger::unused_input(bool user_gesture) const { return user_gesture && m_input_count > m_input_used; }

bool NavigationLedger::still_user_input(const Pending& pending) const {
    return pending.user_input && pending.input > m_input_used;
}

void NavigationLedger::spend(std::uint64_t input) { m_input_used = std::max(m_input_used, input); }

// What the engine said of the web navigation to `address` when it was asked for: the newest such
// navigation, taken off the list.
NavigationLedger::Pending NavigationLedger::take_pending(std::string_view address) {
    for (auto it = m_pending.rbegin(); it != m_pending.rend(); ++it) {
        if (it->address != address) continue;
        auto found = std::move(*it);
        m_pending.erase(std::next(it).base());
        return found;
    }
    return {};
}

void NavigationLedger::approve_download(std::string address) {
    m_approved_downloads.push_back(std::move(address));
    if (m_approved_downloads.size() > kept) m_approved_downloads.pop_front();
}

// Asks the window's rule, when these facts are the stage at which the navigation is judged. A
// refusal of what the user asked for uses up that input, and only what the user asked for leaves.
NavigationLedger::Judged NavigationLedger::judge(const NavigationFacts& facts, const Url& address,
                                                 std::uint64_t input) {
    const auto judgement = judge_navigation(facts, address);
    if (!judgement.judge || !m_rules.navigation) return {};
    const auto verdict = m_rules.navigation({address, judgement.user_initiated});
    if (verdict == shell::NavigationVerdict::Allow) return {};
    if (!judgement.user_initiated) return {true, std::nullopt};
    spend(input);
    if (verdict != shell::NavigationVerdict::HandToSystem) return {true, std::nullopt};
    return {true, address};
}

// Asks the window's download rule; a download the user asked for uses up that input.
bool NavigationLedger::download_allowed(std::string_view address, bool user_input, std::uint64_t input) {
    const auto source = Url::parse(address);
    if (!source || !m_rules.download) return false;
    if (m_rules.download({*source, user_input}) != shell::DownloadVerdict::Save) return false;
    if (user_input) spend(input);
    return true;
}

PolicyAnswer NavigationLedger::action(std::string_view address, NavigationAction facts) {
    if (!m_rules.navigation) return {};
    const auto target = Url::parse(address);
    if (!target) return {PolicyDecision::Ignore, std::nullopt};
    // The opener's input counts for the first navigation only, whatever the engine says of it.
    const bool user_input = unused_input(facts.user_gesture || std::exchange(m_opener_input, false));
    // Web navigations wait for their response; a link to a file the page made itself (blob:,
    // data:) may become a download.
    const auto& scheme = target->scheme();
    if (is_web(*target) || scheme == "blob" || scheme == "data") {
        m_pending.push_back({std::string(address), user_input, facts.redirect, m_input_count});
        if (m_pending.size() > kept) m_pending.pop_front();
    }
    auto judged = judge({NavigationStage::Action, user_input, facts.redirect}, *target, m_input_count);
    if (!judged.refused) return {};
    return {PolicyDecision::Ignore, std::move(judged.hand_to_system)};
}

PolicyAnswer NavigationLedger::response(std::string_view address, Response kind) {
    if (!m_rules.navigation) return {};
    const auto pending = take_pending(address);
    switch (kind) {
        case Response::File:
            // A file to save, in any frame, is the download rule's to decide, not the navigation's.
            if (!download_allowed(address, still_user_input(pending), pending.input))
                return {PolicyDecision::Ignore, std::nullopt};
            approve_download(std::string(address));
            return {PolicyDecision::Download, std::nullopt};
        case Response::InnerFrameDocument: return {};
        case Response::MainFrameDocument: break;
    }
    const auto target = Url::parse(address);
    if (!target) return {PolicyDecision::Ignore, std::nullopt};
    auto judged = judge({NavigationStage::MainFrameResponse, still_user_input(pending), pending.redirect}, *target,
                        pending.input);
    if (!judged.refused) return {};
    return {PolicyDecision::Ignore, std::move(judged.hand_to_system)};
}

bool NavigationLedger::new_window(NavigationAction facts) {
    if (!unused_input(facts.user_gesture)) return false;
    spend(m_input_count);
    return true;
}

void NavigationLedger::opened_by_user_input() {
    ++m_input_count;
    m_opener_input = true;
}

bool NavigationLedger::download_started(std::string_view address) {
    const auto found = std::find(m_approved_downloads.begin(), m_approved_downloads.end(), address);
    if (found != m_approved_downloads.end()) {
        m_approved_downloads.erase(found);
        return true;
    }
    // A link with a download attribute goes straight from its action to the download.
    const auto pending = take_pending(address);
    return download_allowed(address, still_user_input(pending), pending.input);
}

bool NavigationLedger::file_chosen(std::string_view address) {
    if (!download_allowed(address, true, m_input_count)) return false;
    approve_download(std::string(address));
    return true;
}

// The error page the engine puts up after a failed load is no longer awaited: a navigation that
// waited for it goes ahead.
std::optional<std::string> NavigationLedger::error_page_done() {
    m_error_page = ErrorPage::None;
    m_error_page_address.clear();
    return std::exchange(m_after_error_page, std::nullopt);
}

std::optional<std::string> NavigationLedger::load_started(std::string_view current) {
    // Another page began loading instead of the error page: nothing more to wait for.
    if (m_error_page == ErrorPage::None || current == m_error_page_address) return std::nullopt;
    return error_page_done();
}

LoadAnswer NavigationLedger::committed(std::string_view current) {
    if (const auto address = Url::parse(current)) {
        if (judge({NavigationStage::MainFrameCommit}, *address, 0).refused) {
            if (m_allowed_address.empty()) return {false, std::nullopt};
            return {false, navigate(m_allowed_address)};
        }
        if (is_web(*address) || is_builtin_origin(*address)) m_allowed_address = address->str();
    }
    m_reported_address = current;
    return {};
}

LoadAnswer NavigationLedger::finished(Loading loading) {
    // A load superseded by a newer one still reports FINISHED; only the current one counts.
    if (loading == Loading::Yes) return {false, std::nullopt};
    if (m_error_page == ErrorPage::FailedLoadFinishing) {
        m_error_page = ErrorPage::Coming;  // this was the failed load's own end
    } else if (m_error_page == ErrorPage::Coming) {
        if (auto waiting = error_page_done()) return {false, std::move(waiting)};
    }
    return {};
}

FailureAnswer NavigationLedger::failed(std::string_view address, LoadError error) {
    // A load that failed before any response was not judged yet: it is now. One the window does not
    // take leaves the page as it was, without the engine's error page.
    Judged judged;
    if (error == LoadError::BeforeResponse) {
        if (const auto target = Url::parse(address)) {
            const auto pending = take_pending(address);
            judged = judge({NavigationStage::MainFrameResponse, still_user_input(pending), pending.redirect}, *target,
                           pending.input);
        }
    }
    if (error == LoadError::Cancelled || judged.refused) {
        return {shell::LoadFailure::Cancelled, !judged.refused, std::move(judged.hand_to_system)};
    }
    m_error_page = ErrorPage::FailedLoadFinishing;
    m_error_page_address = address;
    return {shell::LoadFailure::Failed, true, std::nullopt};
}

bool NavigationLedger::address_changed(std::string_view current, Loading loading) {
    if (loading == Loading::Yes || current == m_reported_address) return false;
    m_reported_address = current;
    return true;
}

void NavigationLedger::web_process_ended() {
    m_opener_input = false;
    m_error_page = ErrorPage::None;
    m_error_page_address.clear();
    m_after_error_page.reset();
    m_pending.clear();
    m_approved_downloads.clear();
}

std::optional<std::string> NavigationLedger::navigate(std::string address) {
    if (m_error_page == ErrorPage::None) return address;
    m_after_error_page = std::move(address);
    return std::nullopt;
}

}  // namespace karvo::view
