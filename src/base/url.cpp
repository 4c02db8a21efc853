#include "base/url.hpp"

#include <charconv>

#include "base/text.hpp"

namespace karvo {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::uint16_t> Url::default_port(std::string_view scheme) {
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

std::optional<Url> Url::parse(std::string_view text) {
    // Controls and spaces never appear in an address the engine has canonicalised; refusing
    // them keeps a hand-built address from smuggling a second meaning past the checks.
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f) return std::nullopt;
    }

    Url url;
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
    for (char c : text.substr(0, colon)) {
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    url.m_scheme = ascii_lowercase(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);

    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        url.m_fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        url.m_query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }

    if (rest.starts_with("//")) {
        url.m_has_authority = true;
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
        // The URL standard ends the host of an http(s) address at a "\" as at a "/", so
        // "https://evil.example\@service.example/" is on evil.example. Splitting here at the
        // "@" instead would read service.example; an authority with "\" is refused.
        if (authority.find('\\') != std::string_view::npos) return std::nullopt;

        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            url.m_userinfo = std::string(authority.substr(0, at));
            authority = authority.substr(at + 1);
        }
        std::string_view host = authority;
        std::string_view port;
        if (authority.starts_with('[')) {
            const auto close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            host = authority.substr(0, close + 1);
            const std::string_view after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':') return std::nullopt;
                port = after.substr(1);
            }
        } else if (const auto pc = authority.rfind(':'); pc != std::string_view::npos) {
            host = authority.substr(0, pc);
            port = authority.substr(pc + 1);
        }
        if (!port.empty()) {
            unsigned value = 0;
            const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
            if (ec != std::errc{} || end != port.data() + port.size() || value > 65535) return std::nullopt;
            if (Url::default_port(url.m_scheme) != value) url.m_port = static_cast<std::uint16_t>(value);
        }
        url.m_host = ascii_lowercase(host);
        if (url.m_host.empty() && Url::default_port(url.m_scheme)) return std::nullopt;
        if (rest.empty() && Url::default_port(url.m_scheme)) rest = "/";
    } else if (Url::default_port(url.m_scheme)) {
        return std::nullopt;  // "https:foo" has no host
    }
    url.m_path = std::string(rest);
    return url;
}

std::string Url::str() const {
    std::string out = m_scheme + ":";
    if (m_has_authority) {
        out += "//";
        if (!m_userinfo.empty()) out += m_userinfo + "@";
        out += m_host;
        if (m_port) out += ":" + std::to_string(*m_port);
    }
    out += m_path;
    if (m_query) out += "?" + *m_query;
    if (m_fragment) out += "#" + *m_fragment;
    return out;
}

std::string Url::origin() const {
    // As the URL standard serialises origins: a "blob:" address has the origin of the http(s)
    // address it wraps; "file:" addresses and addresses without a host have an opaque origin.
    if (m_scheme == "blob") {
        const auto inner = Url::parse(m_path);
        return inner && (inner->m_scheme == "http" || inner->m_scheme == "https") ? inner->origin() : "null";
    }
    if (m_scheme == "file" || !m_has_authority || m_host.empty()) return "null";
    std::string out = m_scheme + "://" + m_host;
    if (m_port) out += ":" + std::to_string(*m_port);
    return out;
}

}  // namespace karvo
