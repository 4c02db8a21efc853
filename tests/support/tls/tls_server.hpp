#pragma once

// A small HTTPS/1.1 server on 127.0.0.1 for the tests and benchmarks of the service client. It
// answers from a script keyed by request target, records every request, counts the connections it
// accepted, and can misbehave on purpose: stall before answering, stall or cut off inside a body.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace karvo::test {

using HeaderLines = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string method;
    std::string target;
    HeaderLines headers;  // as received, in order
    std::string body;

    // Every value of the headers with this name, the name compared without regard to case.
    std::vector<std::string> values(std::string_view name) const;
    std::optional<std::string> header(std::string_view name) const;
};

enum class Delivery {
    Complete,
    StallBeforeAnswer,  // read the request, then send nothing until the server stops
    StallInBody,        // send the headers and half of the body, then nothing until the server stops
    CutBody,            // send the headers and half of the body, then close the connection
};

struct ScriptedAnswer {
    std::uint16_t status = 200;
    HeaderLines headers;  // sent as given and in order; "content-length" is added
    std::string body;
    Delivery delivery = Delivery::Complete;
};

class TlsTestServer {
public:
    // Serves with server.pem and server.key from `cert_dir`; throws std::runtime_error when it cannot.
    explicit TlsTestServer(const std::filesystem::path& cert_dir);
    ~TlsTestServer();

    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    std::string origin() const;  // "https://127.0.0.1:<port>"

    // The answer to requests for exactly this target (path and query); unscripted targets get 404.
    void answer(std::string target, ScriptedAnswer answer);

    std::vector<RecordedRequest> requests() const;
    std::size_t accepted_connections() const { return m_accepted.load(); }

private:
    void accept_loop();
    void serve(int fd);
    ScriptedAnswer answer_for(const std::string& target) const;
    void wait_until_stopped();

    SSL_CTX* m_ctx = nullptr;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<std::size_t> m_accepted{0};
    std::thread m_acceptor;

    mutable std::mutex m_mutex;  // guards everything below
    std::condition_variable m_stopped_cv;
    bool m_stopping = false;
    std::map<std::string, ScriptedAnswer> m_script;
    std::vector<RecordedRequest> m_requests;
    std::set<int> m_open;  // connections being served, shut down on stop
    std::vector<std::thread> m_connections;
};

// The folder of the test certificates made at configure time (ca.pem, server.pem, server.key).
std::filesystem::path test_cert_dir();
std::string read_file(const std::filesystem::path& path);

}  // namespace karvo::test
