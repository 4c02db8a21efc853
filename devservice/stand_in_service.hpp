#pragma once

// A stand-in for the hosted Karvo service: a real HTTPS server on loopback with the service's
// sign-in API, a few web pages, and controls that let tests break it on purpose.

#include <array>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace karvo::devservice {

struct DemoAccount {
    std::string_view email;
    std::string_view password;
    std::string_view name;
    std::string_view org_id;
    std::string_view org_name;
    std::string_view totp_secret;                      // base32; empty when the password alone signs in
    std::span<const std::string_view> recovery_codes;  // single use, accepted instead of a TOTP code
};

inline constexpr std::array<std::string_view, 8> two_step_recovery_codes{
    "4f7k-2m9q", "8x3d-7p2w", "c5n8-q4ht", "h2r6-w9bz", "k7v3-m5xe", "p9t4-j6ca", "s3w8-d2fn", "z6y2-r7gu"};

inline constexpr DemoAccount plain_account{"demo@karvo.test", "karvo-demo", "Dana Demo", "acme-7f3k", "Acme", "", {}};

inline constexpr DemoAccount two_step_account{"mfa@karvo.test",       "karvo-demo", "Morgan Twostep",
                                              "birch-2m8q",           "Birchwood",  "KZXW6YTPNZSWY3DTMFWHI5DJNVSXGYLT",
                                              two_step_recovery_codes};

inline constexpr std::array<const DemoAccount*, 2> demo_accounts{&plain_account, &two_step_account};

inline constexpr std::string_view session_cookie_name = "karvo_session";

// RFC 6238 code (HMAC-SHA1, 30 s step, 6 digits) for the step holding `t`. Empty when the secret
// is not base32.
std::string totp_code(std::string_view base32_secret, std::chrono::system_clock::time_point t);

// How the service hands out its session cookie.
struct SessionCookieStyle {
    std::string domain;      // its Domain attribute; empty: none, so the cookie is host-only
    bool persistent = true;  // a Max-Age of 30 days; false: neither Max-Age nor Expires (a session cookie)
    bool path = true;        // Path=/ on every line, the expiring one included; false: no Path attribute
};

// How the service answers one path instead of (or on top of) its usual answer.
// With `status` or `body` set the rule replaces the answer: status defaults to 200, and a missing
// body is empty, or an error object for statuses >= 400. With neither set, the usual answer is
// produced and only delayed, cut, stalled or trickled. `headers` are added either way (replacing
// same-named ones; several of one name go out in the order given).
struct Rule {
    std::optional<int> status{};
    std::optional<std::string> body{};
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};  // before sending anything; stop() cuts it short
    bool cut_body = false;               // announce a longer Content-Length than is sent, then close
    bool stall_body = false;             // announce a longer Content-Length than is sent, then wait for stop()
    bool trickle = false;                // send the body 64 bytes every ~200 ms
    std::vector<std::pair<std::string, std::string>> headers{};
    // Instead of the body: this many spaces, made as they go out, so that even a huge answer costs
    // the service no memory. Announced with Content-Length, or sent chunked without one.
    std::size_t flood_bytes = 0;
    bool flood_chunked = false;
};

struct RecordedRequest {
    std::string method;
    std::string path;                                 // decoded, without the query
    std::string query;                                // raw, without '?'
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::string body;
};

class StandInService {
public:
    // What a path without a rule gets: the service's usual answer, or a bare 404 for tests that
    // script every answer themselves.
    enum class Fallback { karvo, not_found };

    struct Options {
        std::string cert_file;
        std::string key_file;
        std::string bind_address = "127.0.0.1";
        int port = 0;  // 0: any free port, kept for later restarts
        Fallback fallback = Fallback::karvo;
        std::string host = "localhost";  // the host name of origin(); it must resolve to bind_address
        SessionCookieStyle session_cookie{};
    };

    explicit StandInService(Options options);
    ~StandInService();
    StandInService(const StandInService&) = delete;
    StandInService& operator=(const StandInService&) = delete;

    // Returns once the port accepts connections. Sign-in state survives stop() and start().
    bool start();
    // Closes the listening socket and every open connection; requests in progress fail.
    void stop();
    // stop() then start() on the same port.
    bool restart();
    int port() const;
    std::string origin() const;  // "https://<host>:<port>", "https://localhost:<port>" unless told

    // Rules apply to the exact request path (no query) and may be changed while serving.
    void set_rule(std::string path, Rule rule);
    void clear_rules();

    std::vector<RecordedRequest> requests() const;
    std::size_t count(std::string_view path) const;
    void clear_requests();
    // Completed TLS handshakes since construction, across restarts.
    std::size_t connections() const;
    // Bytes of every flood (Rule::flood_bytes) handed to the connections so far.
    std::size_t flooded_bytes() const;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace karvo::devservice
