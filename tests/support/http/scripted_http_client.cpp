/*
 * Answers HTTP requests from a table instead of a network, so a test picks the outcome and can
 * read back what was asked. The test fills the table by path; perform() records the request, looks
 * its path up and turns the entry into an answer or an error. connector() hands the shared client
 * to the code under test and stores the settings whose timeout a stall error quotes. One
 * non-recursive mutex guards this state, so a method that holds it must not call another that
 * locks.
 */
#include "http/scripted_http_client.hpp"

#include <algorithm>

#include "base/url.hpp"

namespace karvo::test {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
    // The four-iterator form also compares lengths, so "Cookie" does not match "Cookies". Only
    // ASCII letters are folded.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return lower(x) == lower(y); });
}

// The error the real client returns when the request ends this way: the platform's text for a
// connection, its own for the deadline.
Error failure_of(Failure failure, std::chrono::milliseconds timeout) {
    switch (failure) {
        case Failure::NoConnection: return Error::failed("HTTP: Could not connect: Connection refused");
        case Failure::Stall:
            // The one case that uses the timeout: 1500 ms gives "no complete answer within 1500
            // ms".
            return Error::failed("no complete answer within " + std::to_string(timeout.count()) + " ms");
        case Failure::CutOff: return Error::failed("HTTP: Connection terminated unexpectedly");
    }
    return Error::failed("HTTP: unknown error");
}

}  // namespace

Reply json_reply(long status, std::string body, std::vector<std::string> set_cookie) {
    return {status, std::move(set_cookie), std::move(body)};
}

std::string SentRequest::method() const { return body ? "POST" : "GET"; }

std::string SentRequest::path() const {
    const auto parsed = Url::parse(url);
    return parsed ? parsed->path() : std::string();
}

std::vector<std::string> SentRequest::values(std::string_view name) const {
    std::vector<std::string> found;
    for (const std::string& line : headers) {
        const auto colon = line.find(':');
        if (colon == std::string::npos || !iequals(std::string_view(line).substr(0, colon), name)) continue;
        const auto value = line.find_first_not_of(' ', colon + 1);
        // Leading spaces go and trailing ones stay: "Accept:  a" yields "a", and a bare "Accept:"
        // yields an empty value instead of being skipped.
        found.push_back(value == std::string::npos ? std::string() : line.substr(value));
    }
    return found;
}

std::optional<std::string> SentRequest::header(std::string_view name) const {
    auto found = values(name);
    if (found.empty()) return std::nullopt;
    return std::move(found.back());
}

void PrintTo(const SentRequest& request, std::ostream* out) {
    *out << request.method() << " " << request.url;
    if (request.body) *out << " " << *request.body;
}

void ScriptedHttpClient::answer(std::string path, Scripted answer) {
    std::lock_guard lock(m_mutex);
    m_answers.insert_or_assign(std::move(path), std::move(answer));
}

void ScriptedHttpClient::answer_all(Scripted answer) {
    std::lock_guard lock(m_mutex);
    // perform() looks in m_answers first, so an entry left here would hide the new default.
    m_answers.clear();
    m_otherwise = std::move(answer);
}

// Recorded requests, settings and the stopped state are kept.
void ScriptedHttpClient::clear_answers() { answer_all(Reply{404, {}, ""}); }

std::vector<SentRequest> ScriptedHttpClient::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<SentRequest> ScriptedHttpClient::requests(std::string_view path) const {
    std::vector<SentRequest> matching = requests();
    // Works on a copy, after requests() has released the lock.
    std::erase_if(matching, [&](const SentRequest& request) { return request.path() != path; });
    return matching;
}

void ScriptedHttpClient::clear_requests() {
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

std::optional<api::ClientSettings> ScriptedHttpClient::settings() const {
    std::lock_guard lock(m_mutex);
    return m_settings;
}

void ScriptedHttpClient::stop() {
    std::lock_guard lock(m_mutex);
    m_stopped = true;
}

Result<api::HttpAnswer> ScriptedHttpClient::perform(const api::HttpRequest& request) const {
    SentRequest sent{request.url, request.body, request.headers};
    // Must be read before `sent` is moved away below. An address that does not parse gives an
    // empty path.
    const std::string path = sent.path();
    std::lock_guard lock(m_mutex);
    m_requests.push_back(std::move(sent));
    if (m_stopped) return fail("the program is ending");
    const auto scripted = m_answers.find(path);
    // Refers into the script, so it is good only under the lock; the reply is copied out before
    // that ends.
    const Scripted& answer = scripted == m_answers.end() ? m_otherwise : scripted->second;
    if (const auto* failure = std::get_if<Failure>(&answer)) {
        return fail(failure_of(*failure, m_settings ? m_settings->timeout : api::ClientSettings{}.timeout));
    }
    const auto& reply = std::get<Reply>(answer);
    return api::HttpAnswer{reply.status, reply.set_cookie, reply.body};
}

api::HttpConnector connector(std::shared_ptr<ScriptedHttpClient> client) {
    return [client](const api::ClientSettings& settings) -> Result<std::shared_ptr<api::HttpClient>> {
        {
            std::lock_guard lock(client->m_mutex);
            client->m_settings = settings;
        }
        // Each call hands out the same client, so a later call overwrites the settings and a
        // stopped client stays stopped.
        return client;
    };
}

api::HttpConnector failing_connector(std::string reason) {
    return [reason](const api::ClientSettings&) -> Result<std::shared_ptr<api::HttpClient>> { return fail(reason); };
}

}  // namespace karvo::test
