#include "tls/tls_server.hpp"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

namespace karvo::test {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::string_view reason(std::uint16_t status) {
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// One TLS connection: buffered reads of requests, whole writes of answers.
class Connection {
public:
    Connection(SSL_CTX* ctx, int fd) : m_ssl(SSL_new(ctx)) {
        if (m_ssl != nullptr) SSL_set_fd(m_ssl, fd);
    }
    ~Connection() {
        if (m_ssl != nullptr) SSL_free(m_ssl);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool handshake() { return m_ssl != nullptr && SSL_accept(m_ssl) == 1; }

    bool write(std::string_view data) {
        while (!data.empty()) {
            const int n = SSL_write(m_ssl, data.data(), static_cast<int>(data.size()));
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    void close() { SSL_shutdown(m_ssl); }

    // The next request, or nothing when the peer has gone or sent something that is not HTTP/1.1.
    std::optional<RecordedRequest> read_request() {
        std::size_t end;
        while ((end = m_buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!fill()) return std::nullopt;
        }
        RecordedRequest request;
        std::istringstream head(m_buffer.substr(0, end + 2));
        std::string line;
        std::getline(head, line);
        std::istringstream request_line(line);
        request_line >> request.method >> request.target;
        while (std::getline(head, line) && !line.empty()) {
            if (line.back() == '\r') line.pop_back();
            const auto colon = line.find(':');
            if (colon == std::string::npos) return std::nullopt;
            request.headers.emplace_back(line.substr(0, colon), trim(std::string_view(line).substr(colon + 1)));
        }
        m_buffer.erase(0, end + 4);

        const auto length = request.header("content-length");
        const std::size_t body_size = length ? std::stoul(*length) : 0;
        if (const auto expect = request.header("expect"); expect && iequals(*expect, "100-continue")) {
            if (!write("HTTP/1.1 100 Continue\r\n\r\n")) return std::nullopt;
        }
        while (m_buffer.size() < body_size) {
            if (!fill()) return std::nullopt;
        }
        request.body = m_buffer.substr(0, body_size);
        m_buffer.erase(0, body_size);
        return request;
    }

private:
    bool fill() {
        char chunk[16384];
        const int n = SSL_read(m_ssl, chunk, sizeof chunk);
        if (n <= 0) return false;
        m_buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    SSL* m_ssl;
    std::string m_buffer;
};

}  // namespace

std::vector<std::string> RecordedRequest::values(std::string_view name) const {
    std::vector<std::string> found;
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) found.push_back(value);
    }
    return found;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    auto found = values(name);
    if (found.empty()) return std::nullopt;
    return found.front();
}

TlsTestServer::TlsTestServer(const std::filesystem::path& cert_dir) {
    // A peer that has gone away must fail a write, not end the test process.
    std::signal(SIGPIPE, SIG_IGN);

    m_ctx = SSL_CTX_new(TLS_server_method());
    if (m_ctx == nullptr || SSL_CTX_use_certificate_chain_file(m_ctx, (cert_dir / "server.pem").c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_ctx, (cert_dir / "server.key").c_str(), SSL_FILETYPE_PEM) != 1) {
        SSL_CTX_free(m_ctx);
        throw std::runtime_error("test server: cannot load the certificate from " + cert_dir.string());
    }

    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(m_listener, 64) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (m_listener >= 0) ::close(m_listener);
        SSL_CTX_free(m_ctx);
        throw std::runtime_error("test server: cannot listen on 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { accept_loop(); });
}

TlsTestServer::~TlsTestServer() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        for (int fd : m_open) ::shutdown(fd, SHUT_RDWR);
    }
    m_stopped_cv.notify_all();
    ::shutdown(m_listener, SHUT_RDWR);  // wakes the blocked accept()
    m_acceptor.join();
    ::close(m_listener);
    // No new connection threads after the acceptor has ended.
    for (std::thread& connection : m_connections) connection.join();
    SSL_CTX_free(m_ctx);
}

std::string TlsTestServer::origin() const { return "https://127.0.0.1:" + std::to_string(m_port); }

void TlsTestServer::answer(std::string target, ScriptedAnswer answer) {
    std::lock_guard lock(m_mutex);
    m_script[std::move(target)] = std::move(answer);
}

std::vector<RecordedRequest> TlsTestServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

ScriptedAnswer TlsTestServer::answer_for(const std::string& target) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_script.find(target);
    if (found != m_script.end()) return found->second;
    ScriptedAnswer not_found;
    not_found.status = 404;
    return not_found;
}

void TlsTestServer::wait_until_stopped() {
    std::unique_lock lock(m_mutex);
    m_stopped_cv.wait(lock, [this] { return m_stopping; });
}

void TlsTestServer::accept_loop() {
    for (;;) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            if (fd >= 0) ::close(fd);
            return;
        }
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        ++m_accepted;
        m_open.insert(fd);
        m_connections.emplace_back([this, fd] { serve(fd); });
    }
}

void TlsTestServer::serve(int fd) {
    {
        Connection connection(m_ctx, fd);
        if (connection.handshake()) {
            while (auto request = connection.read_request()) {
                const ScriptedAnswer answer = answer_for(request->target);
                {
                    std::lock_guard lock(m_mutex);
                    m_requests.push_back(std::move(*request));
                }
                if (answer.delivery == Delivery::StallBeforeAnswer) {
                    wait_until_stopped();
                    break;
                }

                std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " ";
                head += std::string(reason(answer.status)) + "\r\n";
                for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
                head += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n\r\n";
                if (answer.delivery == Delivery::Complete) {
                    if (!connection.write(head + answer.body)) break;
                    continue;
                }
                connection.write(head + answer.body.substr(0, answer.body.size() / 2));
                if (answer.delivery == Delivery::StallInBody) wait_until_stopped();
                if (answer.delivery == Delivery::CutBody) connection.close();
                break;
            }
        }
    }
    std::lock_guard lock(m_mutex);
    m_open.erase(fd);
    ::close(fd);
}

std::filesystem::path test_cert_dir() { return KARVO_TEST_CERTS; }

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace karvo::test
