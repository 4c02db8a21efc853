#pragma once

// The service client's transport for unit tests: an api::HttpClient that answers from a script a
// test writes, keyed by the request's path, and records every request it is asked to make. No
// socket, no thread, no TLS: what the transport itself does (certificates, deadlines, the body
// bound, connections) is tested against libsoup over loopback TLS in the service stage; here a
// transport failure is simply the error the real client would return.

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/client.hpp"
#include "api/http_client.hpp"

namespace karvo::test {

// How a request can end without an answer, as the real client reports it.
enum class Failure {
    NoConnection,  // nothing listens, or the connection or its TLS handshake failed
    Stall,         // the service took the request and never finished answering: the deadline passed
    CutOff,        // the answer's body broke off
};

// A complete answer, as the client hands it on.
struct Reply {
    long status = 200;
    std::vector<std::string> set_cookie;  // the values of the answer's "set-cookie" lines, in order
    std::string body;
};

// What a request gets: an answer, or no answer at all.
using Scripted = std::variant<Reply, Failure>;

// A JSON answer: the status, the body as JSON text, and any set-cookie lines.
Reply json_reply(long status, std::string body, std::vector<std::string> set_cookie = {});

// A request as the service client asked for it.
struct SentRequest {
    std::string url;
    std::optional<std::string> body;
    std::vector<std::string> headers;  // "name: value", as given

    std::string method() const;  // what the client sends it as: POST with a body, GET without
    std::string path() const;    // the address's path, without the query; empty when it does not parse
    // The values of the header lines with this name, the name compared without regard to case.
    std::vector<std::string> values(std::string_view name) const;
    // The value the request goes out with: that of the last such line, as a later one replaces an
    // earlier one; nothing without one.
    std::optional<std::string> header(std::string_view name) const;
};

// What GoogleTest prints for a request: "POST https://... {body}".
void PrintTo(const SentRequest& request, std::ostream* out);

class ScriptedHttpClient final : public api::HttpClient {
public:
    // Every request for exactly this path (the query is not part of it) gets `answer` from now on.
    void answer(std::string path, Scripted answer);
    // Every request, whatever its path, gets `answer` from now on: what was scripted so far is
    // dropped. `answer_all(Failure::NoConnection)` is a service that has gone away.
    void answer_all(Scripted answer);
    // Back to the start: a path without a script of its own gets a bare 404, as from a server
    // without such a page.
    void clear_answers();

    // Every request the client was asked to make, in order; or those for one path.
    std::vector<SentRequest> requests() const;
    std::vector<SentRequest> requests(std::string_view path) const;
    void clear_requests();

    // The settings the client was made with through connector(); nothing when it was not.
    std::optional<api::ClientSettings> settings() const;

    Result<api::HttpAnswer> perform(const api::HttpRequest& request) const override;
    // Later requests are recorded and fail, as the real client's do once stopped.
    void stop() override;

private:
    friend api::HttpConnector connector(std::shared_ptr<ScriptedHttpClient> client);

    mutable std::mutex m_mutex;
    std::map<std::string, Scripted, std::less<>> m_answers;
    Scripted m_otherwise = Reply{404, {}, ""};
    mutable std::vector<SentRequest> m_requests;
    std::optional<api::ClientSettings> m_settings;
    bool m_stopped = false;
};

// The connector that start-up makes its client with: it hands out `client` and records the
// settings it was asked for.
api::HttpConnector connector(std::shared_ptr<ScriptedHttpClient> client);
// A connector that cannot make a client, for the reason given.
api::HttpConnector failing_connector(std::string reason);

}  // namespace karvo::test
