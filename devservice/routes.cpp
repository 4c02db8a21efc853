/*
 * Answers requests for the JSON API and the web pages from one AccountStore, which both sides
 * share, so a session opened on either is known to the other. serve_karvo picks the side by path;
 * from there a request goes through a path and method check, then to the store, and the outcome is
 * turned into JSON or HTML. The session travels in a cookie that session_of reads and
 * session_cookie writes, while a pending second step travels as a token in the JSON or in a hidden
 * form field. The functions keep no state of their own apart from the report, which is built once.
 */
#include "devservice/routes.hpp"

#include "devservice/form.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace karvo::devservice {
namespace {

using nlohmann::json;

constexpr auto json_type = "application/json";
constexpr auto html_type = "text/html; charset=utf-8";
constexpr auto invalid_credentials = "Invalid email or password";
constexpr auto invalid_code = "Invalid code";
constexpr auto too_many_attempts = "Too many attempts. Try again in a few minutes.";
constexpr auto not_signed_in = "Not signed in";

// ---- HTTP helpers --------------------------------------------------------------------------

void send_json(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), json_type);
}

// API errors share one shape, {"error": {"message": "..."}}, so a client can read the message the
// same way for a 401, 404, 405 or 429.
void send_error(httplib::Response& res, int status, const std::string& message) {
    send_json(res, status, {{"error", {{"message", message}}}});
}

// httplib sends HEAD requests to its GET handlers, so both must count as reading here, or a HEAD
// would get a 405.
bool is_get(const httplib::Request& req) { return req.method == "GET" || req.method == "HEAD"; }

// `expire` wins over the style: Max-Age=0 makes the browser drop the cookie even where it was set
// without a lifetime. Otherwise a persistent cookie gets 2592000 seconds, 30 * 86400, and a
// session cookie no Max-Age at all. Domain and Path are written the same way in both cases,
// because a browser only removes a cookie when they match the ones it was set with.
std::string session_cookie(const SessionCookieStyle& style, std::string_view value, bool expire) {
    std::string line = std::string(session_cookie_name) + "=" + std::string(value);
    if (expire || style.persistent) line += std::string("; Max-Age=") + (expire ? "0" : "2592000");
    if (!style.domain.empty()) line += "; Domain=" + style.domain;
    if (style.path) line += "; Path=/";
    return line + "; Secure; HttpOnly; SameSite=Lax";
}

// Looks through each Cookie header, since a request may carry more than one, and returns the first
// match or an empty string. In "a=1; b=2" the cut at ';' leaves " b=2", hence the stripping of
// spaces. The '=' in the prefix keeps a cookie whose name merely begins with ours from matching.
std::string session_of(const httplib::Request& req) {
    const std::string prefix = std::string(session_cookie_name) + "=";
    const auto cookies = req.headers.equal_range("Cookie");
    for (auto header = cookies.first; header != cookies.second; ++header) {
        std::string_view rest = header->second;
        while (!rest.empty()) {
            const auto end = rest.find(';');
            auto item = rest.substr(0, end);
            while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
            if (item.starts_with(prefix)) return std::string(item.substr(prefix.size()));
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        }
    }
    return {};
}

// Gives nothing for a missing field, a field of another type or a body that is no object. The last
// case includes the discarded value that a failed parse leaves, so callers need no separate check
// for broken JSON.
std::optional<std::string> string_field(const json& body, const char* name) {
    if (!body.is_object()) return std::nullopt;
    const auto found = body.find(name);
    if (found == body.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// Shared by the sign-in answer and /api/me, so the user looks the same in both.
json user_json(const DemoAccount& account) {
    return {{"email", std::string(account.email)}, {"name", std::string(account.name)}};
}

// ---- API -----------------------------------------------------------------------------------

void answer_sign_in(const AccountStore& accounts, httplib::Response& res, const AccountStore::Result& result,
                    const char* refusal) {
    // `refusal` is the text for a 401 and depends on what was checked, a password or a code. A
    // second step is still a 200, but it sets no cookie: the client has to send mfaToken back with
    // a code to get a session. `account` is read only when signed_in, as it may be null otherwise.
    switch (result.outcome) {
        case AccountStore::Outcome::locked: send_error(res, 429, too_many_attempts); return;
        case AccountStore::Outcome::refused: send_error(res, 401, refusal); return;
        case AccountStore::Outcome::second_step:
            send_json(
                res, 200,
                {{"mfaRequired", true}, {"mfaToken", result.token}, {"methods", json::array({"totp", "recovery"})}});
            return;
        case AccountStore::Outcome::signed_in:
            res.set_header("Set-Cookie", session_cookie(accounts.cookie_style(), result.token, false));
            send_json(res, 200, {{"user", user_json(*result.account)}});
            return;
    }
}

void serve_api(AccountStore& accounts, const httplib::Request& req, httplib::Response& res) {
    const auto& path = req.path;
    const bool is_code_check = path == "/api/auth/mfa/totp/verify" || path == "/api/auth/mfa/recovery/verify";
    // Path and method are settled before any work is done. An unknown path is a 404 whatever the
    // method, a known one with the wrong method a 405, and the branches below can rely on the
    // method being right.
    if (path == "/api/auth/config" || path == "/api/me") {
        if (!is_get(req)) return send_error(res, 405, "Method not allowed");
    } else if (path == "/api/auth/login" || is_code_check) {
        if (req.method != "POST") return send_error(res, 405, "Method not allowed");
    } else {
        return send_error(res, 404, "Not found");
    }

    if (path == "/api/auth/config") {
        send_json(res, 200, {{"allowSignup", true}, {"methods", json::array({"password", "totp", "recovery"})}});
    } else if (path == "/api/me") {
        const auto* account = accounts.session_account(session_of(req));
        if (!account) return send_error(res, 401, not_signed_in);
        const json organization = {{"id", std::string(account->org_id)}, {"name", std::string(account->org_name)}};
        send_json(res, 200, {{"user", user_json(*account)}, {"organizations", json::array({organization})}});
    } else {
        // With exceptions off, broken JSON comes back as a discarded value and ends in a 401
        // below; a throwing parse would surface as a 500 from the caller instead.
        const auto body = json::parse(req.body, nullptr, false);
        if (path == "/api/auth/login") {
            const auto email = string_field(body, "email");
            const auto password = string_field(body, "password");
            // A request that lacks a field gets the same answer as a wrong password, without the
            // store being asked.
            if (!email || !password) return send_error(res, 401, invalid_credentials);
            answer_sign_in(accounts, res, accounts.sign_in(*email, *password), invalid_credentials);
        } else {
            const auto code = string_field(body, "code");
            const auto token = string_field(body, "mfaToken");
            if (!code || !token) return send_error(res, 401, invalid_code);
            // The path alone decides which kind of code counts, so a recovery code sent to the
            // TOTP address is checked as a TOTP code. The web form has one field for both and
            // passes Method::any.
            const auto method =
                path == "/api/auth/mfa/totp/verify" ? AccountStore::Method::totp : AccountStore::Method::recovery;
            answer_sign_in(accounts, res, accounts.verify(*token, *code, method), invalid_code);
        }
    }
}

// ---- Web pages -----------------------------------------------------------------------------

std::string escape_html(std::string_view text) {
    std::string out;
    // Working character by character means the '&' of an entity just written is not escaped again:
    // "<&" becomes "&lt;&amp;". Both kinds of quote are covered because the result also goes into
    // attribute values.
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// The title is escaped here, but `body` goes in as HTML. Callers must run text such as names,
// tokens and messages through escape_html before they build it.
void send_page(httplib::Response& res, int status, std::string_view title, std::string_view body) {
    res.status = status;
    res.set_content("<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                    "<meta name=\"viewport\" content=\"width=device-width\"><title>" +
                        escape_html(title) +
                        "</title><style>body{font-family:sans-serif;margin:2rem;max-width:40rem}"
                        "label{display:block;margin:.5rem 0}.error{color:#b00020}</style></head>\n<body>\n" +
                        std::string(body) + "\n</body></html>\n",
                    html_type);
}

void redirect(httplib::Response& res, const std::string& location) { res.set_redirect(location, 302); }

// The start page of an account. The redirect after sign-in and the path check in serve_org both
// use it, so the two agree on the address.
std::string org_path(const DemoAccount& account) { return "/orgs/" + std::string(account.org_id); }

// Both variants post to /login; the hidden `mode` field is what tells serve_login that an account
// is being created. An error is shown in the page while the status stays 200. An empty `error`
// leaves the paragraph out, so #web-error exists only after a failure.
void send_login_page(httplib::Response& res, bool signup, std::string_view error) {
    std::string body = signup ? "<h1>Create your Karvo account</h1>\n" : "<h1>Sign in to Karvo</h1>\n";
    if (!error.empty()) body += "<p class=\"error\" id=\"web-error\">" + escape_html(error) + "</p>\n";
    body += "<form method=\"post\" action=\"/login\">\n";
    if (signup) body += "<input type=\"hidden\" name=\"mode\" value=\"signup\">\n";
    body += "<label>Email <input id=\"web-email\" name=\"email\" type=\"email\" autocomplete=\"username\"></label>\n"
            "<label>Password <input id=\"web-password\" name=\"password\" type=\"password\" "
            "autocomplete=\"current-password\"></label>\n";
    body += signup ? "<button id=\"web-submit\" type=\"submit\">Create account</button>\n</form>\n"
                     "<p><a href=\"/login\">I already have an account</a></p>"
                   : "<button id=\"web-submit\" type=\"submit\">Sign in</button>\n</form>\n"
                     "<p><a href=\"/login?mode=signup\">Create an account</a></p>";
    send_page(res, 200, signup ? "Create your Karvo account" : "Sign in to Karvo", body);
}

// The token sits in the form itself, so the server can tell from the next POST which sign-in the
// code belongs to, and the browser holds no cookie before the second step is passed.
void send_code_page(httplib::Response& res, std::string_view token, std::string_view error) {
    std::string body = "<h1>Two-step verification</h1>\n";
    if (!error.empty()) body += "<p class=\"error\" id=\"web-error\">" + escape_html(error) + "</p>\n";
    body += "<form method=\"post\" action=\"/login\">\n<input type=\"hidden\" name=\"mfa_token\" value=\"" +
            escape_html(token) +
            "\">\n<label>Code from your authenticator app, or a recovery code "
            "<input id=\"web-code\" name=\"code\" autocomplete=\"one-time-code\"></label>\n"
            "<button id=\"web-submit\" type=\"submit\">Verify</button>\n</form>";
    send_page(res, 200, "Two-step verification", body);
}

// One address serves the form and three kinds of POST, told apart by their fields in this order:
// `mode=signup`, a non-empty `mfa_token`, and otherwise email and password.
void serve_login(AccountStore& accounts, const httplib::Request& req, httplib::Response& res) {
    if (is_get(req)) return send_login_page(res, req.get_param_value("mode") == "signup", "");
    if (req.method != "POST") return send_page(res, 405, "Method not allowed", "<h1>Method not allowed</h1>");

    const auto form = parse_form(req.body);
    // A missing field reads as empty, so it takes the same path as one left blank and ends as a
    // refused sign-in or code.
    const auto field = [&form](const char* name) {
        const auto found = form.find(name);
        return found == form.end() ? std::string() : found->second;
    };
    // Expects a signed_in result, since it dereferences `account` and puts the token in the
    // cookie. The 302 makes the browser fetch the start page with GET, so reloading that page does
    // not post the form again.
    const auto finish = [&accounts, &res](const AccountStore::Result& result) {
        res.set_header("Set-Cookie", session_cookie(accounts.cookie_style(), result.token, false));
        redirect(res, org_path(*result.account));
    };

    // Creates nothing: the email and password typed are not read, and the visitor is signed in to
    // plain_account.
    if (field("mode") == "signup") {
        const auto session = accounts.open_session(plain_account);
        return finish({AccountStore::Outcome::signed_in, &plain_account, session});
    }
    if (const auto token = field("mfa_token"); !token.empty()) {
        const auto result = accounts.verify(token, field("code"), AccountStore::Method::any);
        switch (result.outcome) {
            case AccountStore::Outcome::signed_in: return finish(result);
            case AccountStore::Outcome::locked: return send_code_page(res, token, too_many_attempts);
            // The page is sent again with the same token, so another code can be tried without
            // going back to the password.
            default: return send_code_page(res, token, invalid_code);
        }
    }
    const auto result = accounts.sign_in(field("email"), field("password"));
    switch (result.outcome) {
        case AccountStore::Outcome::signed_in: return finish(result);
        case AccountStore::Outcome::second_step: return send_code_page(res, result.token, "");
        case AccountStore::Outcome::locked: return send_login_page(res, false, too_many_attempts);
        case AccountStore::Outcome::refused: return send_login_page(res, false, invalid_credentials);
    }
}

// Text is escaped for the place it lands in: names with escape_html, the popup address with
// json().dump(), which yields a quoted JavaScript string. The script fills #desktop-info with the
// bridge's info, or with a message when window.quillonDesktop is undefined or its call fails, so
// the element tells which of the three happened.
std::string start_page(const DemoAccount& account) {
    const auto base = org_path(account);
    return "<h1>" + escape_html(account.org_name) + "</h1>\n<p>Signed in as " + escape_html(account.name) + " (" +
           escape_html(account.email) +
           ")</p>\n"
           "<pre id=\"desktop-info\"></pre>\n<ul>\n"
           "<li><a id=\"link-projects\" href=\"" +
           base +
           "/projects\">Projects</a></li>\n"
           "<li><a id=\"link-downloads\" href=\"/downloads\">Downloads</a></li>\n"
           "<li><a id=\"link-notes\" href=\"/notes\">Meeting notes</a></li>\n"
           "<li><a id=\"link-external\" href=\"https://example.org/\">example.org</a></li>\n"
           "<li><a id=\"link-mailto\" href=\"mailto:support@karvo.test\">Write to support</a></li>\n"
           "<li><a id=\"link-tel\" href=\"tel:+15550100\">Call support</a></li>\n</ul>\n"
           "<button id=\"open-popup\" type=\"button\">Open a popup</button>\n"
           "<p><a id=\"sign-out\" href=\"/logout\">Sign out</a></p>\n"
           "<script>\n"
           "document.getElementById('open-popup').addEventListener('click', () => {\n"
           "  window.open(" +
           json(base + "/popup").dump() +
           ", '_blank', 'width=640,height=480');\n"
           "});\n"
           "(async () => {\n"
           "  const out = document.getElementById('desktop-info');\n"
           "  if (typeof window.quillonDesktop === 'undefined') { out.textContent = 'no desktop bridge'; return; }\n"
           "  try { out.textContent = JSON.stringify(await window.quillonDesktop.info()); }\n"
           "  catch (e) { out.textContent = 'desktop bridge failed: ' + e; }\n"
           "})();\n"
           "</script>";
}

// /orgs/<id>, /orgs/<id>/projects and /orgs/<id>/popup, for the organisation of the session.
void serve_org(AccountStore& accounts, const httplib::Request& req, httplib::Response& res) {
    const auto* account = accounts.session_account(session_of(req));
    if (!account) return redirect(res, "/login");
    // The paths are built from the account of the session and compared with the request. An
    // address with another organisation's id therefore matches none of them and ends as a 404.
    const auto base = org_path(*account);
    const auto& path = req.path;
    if (path == base) return send_page(res, 200, account->org_name, start_page(*account));
    if (path == base + "/projects")
        return send_page(res, 200, "Projects",
                         "<h1>Projects of " + escape_html(account->org_name) + "</h1>\n<p><a id=\"link-home\" href=\"" +
                             base + "\">Back</a></p>");
    if (path == base + "/popup") return send_page(res, 200, "Popup", "<h1>A popup window</h1>");
    send_page(res, 404, "Not found", "<h1>Not found</h1>");
}

// The number must fill the rest of the path and lie in 200 to 599. "/status/404" gives 404;
// "/status/", "/status/404x" and "/status/99" give nothing and fall through to the ordinary
// not-found page. 1xx is left out because such a status does not end an answer.
std::optional<int> status_in(std::string_view path) {
    constexpr std::string_view prefix = "/status/";
    if (!path.starts_with(prefix)) return std::nullopt;
    const auto digits = path.substr(prefix.size());
    int status = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), status);
    if (error != std::errc{} || end != digits.data() + digits.size() || status < 200 || status > 599)
        return std::nullopt;
    return status;
}

// What the /downloads page offers: an export sent in steps (its progress can be watched), a
// linked file with a download attribute, a file the page makes itself, an export that breaks off
// halfway, and one whose suggested name tries to leave the download folder.
constexpr const char* downloads_page = R"(<h1>Downloads</h1>
<p><a id="export" href="/files/report.csv">Export the report</a></p>
<p><a id="notes" href="/files/notes.txt" download="notes.txt">Download the notes</a></p>
<p><button id="make" type="button">Save a file made here</button></p>
<p><a id="cut" href="/files/cut.csv">An export that breaks off</a></p>
<p><a id="strange" href="/files/strange">A file with a strange name</a></p>
<script>
document.getElementById('make').addEventListener('click', () => {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob(['made on the page\n'], {type: 'text/plain'}));
  link.download = 'made.txt';
  document.body.appendChild(link);
  link.click();
  setTimeout(() => link.remove(), 1000);
});
</script>)";

// A page to read, search, print and write on: notes with a field, a player that asks for full
// screen, and a link to another site.
constexpr const char* notes_page = R"(<h1>Meeting notes</h1>
<p id="first">The budget for the spring launch is agreed. Marketing keeps its budget as planned.</p>
<p>Engineering asks for a second review of the budget in May.</p>
<p><label>Your note <textarea id="note" rows="3" cols="40"></textarea></label></p>
<p><button id="print" type="button">Print these notes</button>
<button id="play" type="button">Watch the recording full screen</button></p>
<div id="player" style="background:#123;color:#fff;padding:1rem">Recording</div>
<p><a id="elsewhere" href="https://example.org/guide">The launch guide on example.org</a></p>
<script>
document.getElementById('print').addEventListener('click', () => window.print());
document.getElementById('play').addEventListener('click', () => document.getElementById('player').requestFullscreen());
</script>)";

// Size and pause together set how long an export takes: the report is just over 3 MiB, about 48
// steps of 64 KiB, so at 40 ms each it runs for roughly two seconds.
constexpr std::size_t export_step = 64 * 1024;
constexpr auto export_pause = std::chrono::milliseconds(40);

// Announces the whole report but delivers `sent` bytes of it. When `sent` is the full size the
// download completes; when it is smaller the client is left with fewer bytes than the
// Content-Length promised.
void send_export(httplib::Response& res, const std::string& name, std::size_t sent) {
    res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
    const auto& report = demo_report();
    // httplib calls the provider after this function has returned, again and again with a growing
    // offset until the announced size is reached. Holding `report` by reference works because it
    // refers to a static string.
    res.set_content_provider(report.size(), "text/csv",
                             [&report, sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset >= sent) return false;  // breaks off: the connection closes
                                 std::this_thread::sleep_for(export_pause);
                                 // The check above guarantees offset < sent, so the unsigned
                                 // subtraction cannot wrap. The last step is whatever remains, not
                                 // a full 64 KiB.
                                 const auto length = std::min({export_step, sent - offset, report.size() - offset});
                                 return sink.write(report.data() + offset, length);
                             });
}

// Returns false without having touched `res`, so the caller can go on trying other paths.
bool serve_files(const httplib::Request& req, httplib::Response& res) {
    const auto& path = req.path;
    if (path == "/downloads") {
        send_page(res, 200, "Downloads", downloads_page);
    } else if (path == "/notes") {
        send_page(res, 200, "Meeting notes", notes_page);
    } else if (path == "/files/report.csv") {
        send_export(res, "report.csv", demo_report().size());
    } else if (path == "/files/cut.csv") {
        // A third of the report is about 1 MiB, so the break comes after some 16 steps, late
        // enough for progress to show.
        send_export(res, "cut.csv", demo_report().size() / 3);
    } else if (path == "/files/notes.txt") {
        res.set_content("Notes of the demo\n", "text/plain");
    } else if (path == "/files/strange") {
        res.set_header("Content-Disposition", "attachment; filename=\"../../.bashrc\"");
        res.set_content("echo strange\n", "application/octet-stream");
    } else {
        return false;
    }
    return true;
}

// The order matters: /login comes first because it accepts POST, and past the method check the
// rest deals with GET and HEAD alone. Exact paths are tried before the /orgs/ and /status/
// prefixes, and what is left is a 404.
void serve_pages(AccountStore& accounts, const httplib::Request& req, httplib::Response& res) {
    const auto& path = req.path;
    if (path == "/login") return serve_login(accounts, req, res);
    if (!is_get(req)) return send_page(res, 405, "Method not allowed", "<h1>Method not allowed</h1>");

    if (path == "/") {
        const auto* account = accounts.session_account(session_of(req));
        return redirect(res, account ? org_path(*account) : "/login");
    }
    if (path == "/logout") {
        // Signing out has two halves: the store ends the session, and the expired cookie makes the
        // browser forget it. Without a session cookie the store is handed an empty string and the
        // visitor still lands on the sign-in page.
        accounts.end_session(session_of(req));
        res.set_header("Set-Cookie", session_cookie(accounts.cookie_style(), "", true));
        return redirect(res, "/login");
    }
    // The web application renews its session now and then, as many services do.
    if (path == "/session/renew") {
        const auto renewed = accounts.renew_session(session_of(req));
        // No cookie is set in this case, so a failed renewal leaves the browser's cookie as it
        // was.
        if (renewed.empty()) return send_page(res, 401, "Not signed in", "<h1>Not signed in</h1>");
        res.set_header("Set-Cookie", session_cookie(accounts.cookie_style(), renewed, false));
        return send_page(res, 200, "Session renewed", "<h1>Session renewed</h1>");
    }
    if (path == "/blank") return send_page(res, 200, "", "");
    if (path == "/projects") return send_page(res, 200, "Projects", "<h1>Projects</h1>");
    if (serve_files(req, res)) return;
    if (path.starts_with("/orgs/")) return serve_org(accounts, req, res);
    if (const auto status = status_in(path)) {
        const auto text = std::to_string(*status);
        return send_page(res, *status, text, "<h1>" + text + "</h1>");
    }
    send_page(res, 404, "Not found", "<h1>Not found</h1>");
}

}  // namespace

// Built on the first call and kept for the life of the process; a static local is initialised once
// even when several workers ask together. The values come from the row number alone, row 1 giving
// 7919 and row 2 giving 15838 % 10007 = 5831, so a download can be compared byte for byte. The
// loop stops with the row that reaches 3 MiB, which leaves the last line whole.
const std::string& demo_report() {
    static const std::string report = [] {
        std::string text = "row,value\n";
        for (unsigned row = 1; text.size() < 3 * 1024 * 1024; ++row) {
            text += std::to_string(row) + "," + std::to_string(row * 7919u % 10007u) + "\n";
        }
        return text;
    }();
    return report;
}

// The slash in the prefix matters: "/apis" is no API path and goes to the pages, while a bare
// "/api" gets the JSON 404.
void serve_karvo(AccountStore& accounts, const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/api" || req.path.starts_with("/api/")) return serve_api(accounts, req, res);
    serve_pages(accounts, req, res);
}

}  // namespace karvo::devservice
