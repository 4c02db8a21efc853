/*
 * Provides the launches a start-up benchmark measures, all against one local HTTPS service that
 * the object starts when built. A single sign-in run fills a kept home, and the launches with a
 * saved sign-in copy from it into their own home just before they start. So seed() must have
 * succeeded before a launch from app() or bare() runs, and the object must outlive both, as their
 * callbacks hold `this`.
 */
#include "saved_sign_in.hpp"

#include <stdexcept>

namespace karvo::bench {
namespace {

const devservice::DemoAccount& account = devservice::plain_account;

// The one cookie store the program left in its data folder.
fs::path find_cookie_store(const fs::path& data) {
    fs::path found;
    for (const auto& entry : fs::recursive_directory_iterator(data)) {
        // The whole name must match, so a side file such as "cookies.sqlite-wal" is passed over.
        if (entry.path().filename() != "cookies.sqlite" || !entry.is_regular_file()) continue;
        if (!found.empty()) throw std::runtime_error("the signed-in program left more than one cookie store");
        found = entry.path();
    }
    if (found.empty()) throw std::runtime_error("the signed-in program left no cookie store");
    return found;
}

}  // namespace

SavedSignIn::SavedSignIn(const fs::path& certs)
    : m_service({(certs / "server.pem").string(), (certs / "server.key").string()}), m_ca(certs / "ca.pem") {
    if (!fs::exists(m_ca)) throw std::runtime_error("no development CA at " + m_ca.string());
    if (!m_service.start()) {
        throw std::runtime_error("the stand-in service did not start with the certificates in " + certs.string());
    }
    m_page = m_service.origin() + "/orgs/" + std::string(account.org_id);
}

void SavedSignIn::seed(const fs::path& exe) {
    Launch sign_in = app(exe);
    // The callback would copy from m_seeded, the very home this run is to fill.
    sign_in.prepare = nullptr;
    sign_in.args.insert(sign_in.args.end(), {"--sign-in", std::string(account.email), std::string(account.password)});
    std::string failure;
    if (!run_to_end(sign_in, m_seeded, failure)) throw std::runtime_error("signing in failed: " + failure);
    m_cookie_store = find_cookie_store(m_seeded.data());
}

Launch SavedSignIn::app(const fs::path& exe) const {
    // The engine's cache is not copied: the program starts with an empty one, as the bare window
    // does, and with the same cookies.
    return {exe,
            {"--service", m_service.origin(), "--ca", m_ca.string(), "--page", m_page},
            [this](const PrivateHome& home) {
                // Without `recursive`, the contents of subfolders would be left out;
                // `copy_symlinks` keeps links as links.
                const auto options = fs::copy_options::recursive | fs::copy_options::copy_symlinks;
                fs::copy(m_seeded.config(), home.config(), options);
                fs::copy(m_seeded.data(), home.data(), options);
            }};
}

Launch SavedSignIn::signed_out(const fs::path& exe) const {
    return {exe, {"--service", m_service.origin(), "--ca", m_ca.string()}, nullptr};
}

Launch SavedSignIn::bare(const fs::path& exe) const {
    return {exe, {"--sandbox", "--page", m_page, "--ca", m_ca.string()}, [this](const PrivateHome& home) {
                const fs::path web = home.data() / "karvo-bench-bare" / "web";
                // copy_file does not create missing parent folders.
                fs::create_directories(web);
                fs::copy_file(m_cookie_store, web / "cookies.sqlite");
            }};
}

}  // namespace karvo::bench
