#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace karvo {

// An absolute address split into its parts (RFC 3986 generic syntax). Scheme and host are
// kept in lower case and a port equal to the scheme's default is dropped, so that two
// spellings of one address compare equal field by field. The web engine hands us addresses
// that are already canonical (IDN as punycode, percent-encoding settled); this type does
// not re-encode anything, it only splits and normalises case and default ports.
class Url {
public:
    static std::optional<Url> parse(std::string_view text);

    const std::string& scheme() const { return m_scheme; }
    bool has_authority() const { return m_has_authority; }
    const std::string& userinfo() const { return m_userinfo; }
    const std::string& host() const { return m_host; }
    std::optional<std::uint16_t> port() const { return m_port; }
    const std::string& path() const { return m_path; }
    const std::optional<std::string>& query() const { return m_query; }
    const std::optional<std::string>& fragment() const { return m_fragment; }

    // The address written out again from its parts.
    std::string str() const;
    // The serialised origin: scheme "://" host [":" port], or "null" for an opaque origin
    // (no host, as for "about:", "data:" and "mailto:" addresses, and every "file:" address).
    // A "blob:" address has the origin of the http(s) address it wraps ("blob:https://h/id"
    // is on "https://h"), any other "blob:" address an opaque one.
    std::string origin() const;

    static std::optional<std::uint16_t> default_port(std::string_view scheme);

    friend bool operator==(const Url&, const Url&) = default;

private:
    std::string m_scheme;
    bool m_has_authority = false;
    std::string m_userinfo;
    std::string m_host;
    std::optional<std::uint16_t> m_port;
    std::string m_path;
    std::optional<std::string> m_query;
    std::optional<std::string> m_fragment;
};

}  // namespace karvo
