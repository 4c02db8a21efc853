/*
 * Runs an HTTPS server whose answers can be delayed, replaced, cut short or flooded by rules set
 * per path. start() binds the port and runs httplib's accept loop on its own thread; workers pass
 * each routed request to handle(), which records it, applies the rule for its path and otherwise
 * falls back to the Karvo routes or a 404. OpenSSL callbacks keep a list of open connections
 * beside this, which stop() uses to end them promptly. Rules, recorded requests and sessions live
 * outside the httplib server, so they outlast a restart.
 */
#include "devservice/stand_in_service.hpp"

#include "devservice/accounts.hpp"
#include "devservice/routes.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/ssl.h>

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace karvo::devservice {
namespace {

// Together these give 320 bytes a second: a body of 640 bytes goes out in ten pieces over about
// two seconds.
constexpr auto trickle_interval = std::chrono::milliseconds(200);
constexpr std::size_t trickle_piece = 64;
// Generous, so a browser holding a few idle connections does not starve the next one.
constexpr std::size_t worker_threads = 32;
// An idle connection occupies a worker until this runs out, so it has to be weighed against the
// size of the pool.
constexpr time_t keep_alive_seconds = 30;
constexpr std::size_t keep_alive_requests = 10000;

// The lambda takes unsigned char because tolower is undefined for the negative values a plain char
// can hold.
std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// httplib files the peer and local addresses among the request headers.
bool is_httplib_note(std::string_view lower_name) {
    return lower_name == "remote_addr" || lower_name == "remote_port" || lower_name == "local_addr" ||
           lower_name == "local_port";
}

}  // namespace

// Three mutexes split the state: one serialises start() and stop(), m_live_mutex guards the
// connections, the handshake count and m_accepting, and m_record_mutex guards the rules and
// requests. The last two are not held together, and start() and stop() take m_live_mutex while
// holding the lifecycle one, so code called with m_live_mutex held must not start or stop the
// server.
class StandInService::Impl {
public:
    // m_options is declared first and therefore filled first; the accounts and the port are read
    // from it, not from the moved-from parameter.
    explicit Impl(Options options)
        : m_options(std::move(options)), m_accounts(m_options.session_cookie), m_port(m_options.port) {}
    // Needed even if the owner forgot to stop: destroying a thread that is still joinable ends the
    // process.
    ~Impl() { stop(); }

    bool start();
    void stop();
    int port() const { return m_port.load(); }
    const std::string& host() const { return m_options.host; }

    void set_rule(std::string path, Rule rule) {
        std::lock_guard lock(m_record_mutex);
        m_rules.insert_or_assign(std::move(path), std::move(rule));
    }
    void clear_rules() {
        std::lock_guard lock(m_record_mutex);
        m_rules.clear();
    }
    std::vector<RecordedRequest> requests() const {
        std::lock_guard lock(m_record_mutex);
        return m_requests;
    }
    std::size_t count(std::string_view path) const {
        std::lock_guard lock(m_record_mutex);
        return static_cast<std::size_t>(
            std::ranges::count_if(m_requests, [path](const auto& r) { return r.path == path; }));
    }
    void clear_requests() {
        std::lock_guard lock(m_record_mutex);
        m_requests.clear();
    }
    std::size_t connections() const {
        std::lock_guard lock(m_live_mutex);
        return m_handshakes;
    }
    std::size_t flooded_bytes() const { return m_flooded.load(); }

private:
    // `fd` is what stop() shuts down; httplib still owns and closes it. `counted` keeps a
    // connection from counting twice when OpenSSL reports a finished handshake again.
    struct LiveConnection {
        int fd;
        bool counted;
    };

    bool setup_tls(SSL_CTX& ctx);
    void configure(httplib::SSLServer& server);
    void handle(const httplib::Request& req, httplib::Response& res) noexcept;
    void record(const httplib::Request& req);
    std::optional<Rule> rule_for(const std::string& path) const;
    void deliver_slowly(const Rule& rule, httplib::Response& res);
    void flood(const Rule& rule, httplib::Response& res);
    bool pause_unless_stopping(std::chrono::milliseconds pause);
    void wait_for_stop();

    // OpenSSL tells us about every connection through the info callback, and frees each SSL object
    // before httplib closes its socket. That gives a reliable handshake count and the list of open
    // sockets stop() must shut down: httplib's own stop() leaves keep-alive connections serving
    // until they idle out.
    static int connection_slot();
    static void on_tls_event(const SSL* ssl, int where, int value);
    static void on_tls_free(void* parent, void* slot_value, CRYPTO_EX_DATA*, int, long, void*);
    void note_tls_event(const SSL* ssl, int where);
    void forget_connection(const SSL* ssl);

    const Options m_options;
    AccountStore m_accounts;

    std::mutex m_lifecycle_mutex;  // start() and stop()
    std::unique_ptr<httplib::SSLServer> m_server;
    std::thread m_thread;
    std::atomic<int> m_port;

    mutable std::mutex m_live_mutex;
    std::condition_variable m_stopping;  // wakes delayed and trickling answers
    // False before start() and from stop() on. It is the condition that waiting answers check, so
    // changes are made under m_live_mutex.
    bool m_accepting = false;
    std::unordered_map<const SSL*, LiveConnection> m_live;
    std::size_t m_handshakes = 0;

    mutable std::mutex m_record_mutex;
    std::unordered_map<std::string, Rule> m_rules;
    std::vector<RecordedRequest> m_requests;
    std::atomic<std::size_t> m_flooded{0};
};

// Does nothing when already running. A failure leaves m_server empty, so start() can be tried
// again.
bool StandInService::Impl::start() {
    std::lock_guard lifecycle(m_lifecycle_mutex);
    if (m_server) return true;

    auto server = std::make_unique<httplib::SSLServer>([this](SSL_CTX& ctx) { return setup_tls(ctx); });
    if (!server->is_valid()) return false;
    configure(*server);
    // After the first successful start this holds the port really bound, so a service created with
    // port 0 comes back on the same one after restart().
    int port = m_port.load();
    if (port == 0) {
        port = server->bind_to_any_port(m_options.bind_address);
        if (port <= 0) return false;
    } else if (!server->bind_to_port(m_options.bind_address, port)) {
        return false;
    }
    {
        // Has to happen before the accept loop runs, because note_tls_event shuts down a
        // connection that arrives while the flag is false.
        std::lock_guard lock(m_live_mutex);
        m_accepting = true;
    }

    // Shared with the thread, which sets it when listening ends, usually long after this function
    // has returned.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    m_thread = std::thread([raw = server.get(), finished] {
        // Writing to a connection the client already closed must fail, not kill the process. The
        // workers httplib starts from here inherit this mask.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        raw->listen_after_bind();
        *finished = true;
    });
    // httplib's stop() does nothing until the accept loop runs, so wait for it.
    while (!server->is_running() && !*finished) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The loop ended before it was seen running. The thread must be joined here, as assigning to a
    // joinable m_thread on the next start() would end the process.
    if (!server->is_running() && *finished) {
        m_thread.join();
        std::lock_guard lock(m_live_mutex);
        m_accepting = false;
        return false;
    }
    m_port = port;
    m_server = std::move(server);
    return true;
}

void StandInService::Impl::stop() {
    std::lock_guard lifecycle(m_lifecycle_mutex);
    if (!m_server) return;
    {
        // Flag and shutdowns share one lock, so a connection is either in the list and shut down
        // here, or registers later, sees the flag and is shut down then. shutdown() makes blocked
        // reads and writes return while the descriptor stays with httplib.
        std::lock_guard lock(m_live_mutex);
        m_accepting = false;
        for (const auto& [ssl, connection] : m_live) ::shutdown(connection.fd, SHUT_RDWR);
    }
    // Without this, workers inside a delay or a stall would keep sleeping, and the join below
    // would wait for them, for a stall without end.
    m_stopping.notify_all();
    m_server->stop();
    m_thread.join();  // httplib joins its workers before listen returns
    // Only after the join, as the thread works with a raw pointer to the server.
    m_server.reset();
}

// Returning false makes the server invalid, which start() reports. The last of the three checks
// catches a key that does not belong to the certificate.
bool StandInService::Impl::setup_tls(SSL_CTX& ctx) {
    SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(&ctx, SSL_OP_NO_COMPRESSION);
    if (SSL_CTX_use_certificate_chain_file(&ctx, m_options.cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(&ctx, m_options.key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(&ctx) != 1)
        return false;
    // The info callback is a plain function; this is how it finds its way back to the Impl.
    SSL_CTX_set_app_data(&ctx, this);
    SSL_CTX_set_info_callback(&ctx, &Impl::on_tls_event);
    return true;
}

void StandInService::Impl::configure(httplib::SSLServer& server) {
    // SO_REUSEADDR lets restart() bind the port again while old connections sit in TIME_WAIT;
    // unlike httplib's default SO_REUSEPORT, a second service on the same port fails to bind.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Small pieces leave at once instead of being gathered by the kernel, which would blur the
    // timing of a trickled answer.
    server.set_tcp_nodelay(true);
    server.set_keep_alive_timeout(keep_alive_seconds);
    server.set_keep_alive_max_count(keep_alive_requests);
    server.new_task_queue = [] { return new httplib::ThreadPool(worker_threads); };

    const httplib::Server::Handler handler = [this](const httplib::Request& req, httplib::Response& res) {
        handle(req, res);
    };
    // Every path goes through handle(), which records it and applies the rules before routing.
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Patch(".*", handler);
    server.Delete(".*", handler);
    server.Options(".*", handler);
}

void StandInService::Impl::handle(const httplib::Request& req, httplib::Response& res) noexcept {
    try {
        // Recorded before the delay, so a caller can see that a request has arrived while its
        // answer is still held back.
        record(req);
        // This is a copy, so changing the rules during a delay does not affect the request already
        // waiting.
        const auto rule = rule_for(req.path);
        if (rule && rule->delay.count() > 0 && !pause_unless_stopping(rule->delay)) {
            res.status = 503;
            return;
        }
        if (rule && (rule->status || rule->body)) {
            res.status = rule->status.value_or(200);
            std::string body;
            if (rule->body) {
                body = *rule->body;
            } else if (res.status >= 400) {
                body = nlohmann::json{{"error", {{"message", "Stand-in answer " + std::to_string(res.status)}}}}.dump();
            }
            res.set_content(body, rule->content_type);
        } else if (m_options.fallback == Fallback::karvo) {
            serve_karvo(m_accounts, req, res);
        } else {
            res.status = 404;
        }
        if (!rule) return;
        // Two passes, so the rule's headers replace those of the answer, yet a name listed more
        // than once is not erased by its own later entry.
        for (const auto& [name, value] : rule->headers) res.headers.erase(name);
        for (const auto& [name, value] : rule->headers) res.headers.emplace(name, value);
        if (rule->cut_body || rule->stall_body || rule->trickle) deliver_slowly(*rule, res);
        // Runs last, so when a rule asks for both, the flood's provider replaces the slow one.
        if (rule->flood_bytes > 0) flood(*rule, res);
    } catch (const std::exception& e) {
        res.status = 500;
        // Drops headers already set for the failed answer, such as a cookie, before the error goes
        // out.
        res.headers.clear();
        res.set_content(nlohmann::json{{"error", {{"message", e.what()}}}}.dump(), "application/json");
    } catch (...) {
        res.status = 500;
    }
}

void StandInService::Impl::record(const httplib::Request& req) {
    RecordedRequest recorded{req.method, req.path, {}, {}, req.body};
    // The query is kept as sent, without decoding: "/a?x=%20" is recorded as "x=%20".
    if (const auto question = req.target.find('?'); question != std::string::npos)
        recorded.query = req.target.substr(question + 1);
    for (const auto& [name, value] : req.headers) {
        auto key = lower(name);
        if (!is_httplib_note(key)) recorded.headers.emplace(std::move(key), value);
    }
    std::lock_guard lock(m_record_mutex);
    m_requests.push_back(std::move(recorded));
}

// Matches the whole path, without patterns and without the query, which req.path does not contain.
std::optional<Rule> StandInService::Impl::rule_for(const std::string& path) const {
    std::lock_guard lock(m_record_mutex);
    const auto found = m_rules.find(path);
    if (found == m_rules.end()) return std::nullopt;
    return found->second;
}

// Replaces the body with a provider so the answer can stop short of its Content-Length or
// come out a byte at a time. httplib does not compress provider answers, so the bytes are exact.
void StandInService::Impl::deliver_slowly(const Rule& rule, httplib::Response& res) {
    // The provider runs after handle() has returned and may be copied, so the copies share
    // ownership of the text.
    auto body = std::make_shared<const std::string>(std::move(res.body));
    res.body.clear();
    const bool short_body = rule.cut_body || rule.stall_body;
    // A cut or stalled body of 100 bytes sends 50 and announces 164, so the client knows that more
    // is due. An empty one announces 64 and sends none. The extra 64 keep the announced length
    // above what is sent for any size.
    const std::size_t sent = short_body ? body->size() / 2 : body->size();
    const std::size_t announced = short_body ? body->size() + 64 : body->size();
    if (announced == 0) return;
    auto type = res.get_header_value("Content-Type");
    // Taken out because set_content_provider adds the type itself, and the answer should carry it
    // once.
    res.headers.erase("Content-Type");
    if (type.empty()) type = "application/octet-stream";
    const bool trickle = rule.trickle;
    const bool stall = rule.stall_body;
    auto provide = [this, body, sent, trickle, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        // Past `sent` the answer is cut, at once or once stop() ends a stall: failing here makes
        // httplib close the connection.
        if (offset >= sent) {
            if (stall) wait_for_stop();
            return false;
        }
        if (!trickle) return sink.write(body->data() + offset, sent - offset);
        // A stop during the pause ends the answer early, which closes the connection.
        if (!pause_unless_stopping(trickle_interval)) return false;
        return sink.write(body->data() + offset, std::min(trickle_piece, sent - offset));
    };
    res.set_content_provider(announced, type, std::move(provide));
}

// One static block of 64 KiB is written over and over, so a flood of any size needs no memory of
// its own. The count grows after a successful write, and shows how much was handed over before the
// client gave up.
void StandInService::Impl::flood(const Rule& rule, httplib::Response& res) {
    res.body.clear();
    auto type = res.get_header_value("Content-Type");
    res.headers.erase("Content-Type");
    if (type.empty()) type = "application/octet-stream";
    static const std::string spaces(64 * 1024, ' ');
    const std::size_t total = rule.flood_bytes;
    // A client that stops reading makes the write fail, which ends the answer.
    auto write = [this, total](std::size_t offset, httplib::DataSink& sink) {
        const std::size_t length = std::min(spaces.size(), total - offset);
        if (!sink.write(spaces.data(), length)) return false;
        m_flooded += length;
        return true;
    };
    // A plain flood states its size in Content-Length, so a client could refuse it up front; a
    // chunked one gives no size and has to be caught while reading.
    if (!rule.flood_chunked) {
        res.set_content_provider(total, type, [write](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            return write(offset, sink);
        });
        return;
    }
    res.set_chunked_content_provider(type, [write, total](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= total) {
            // A chunked answer has no length to run out, so the provider itself must say when it
            // ends.
            sink.done();
            return true;
        }
        return write(offset, sink);
    });
}

// True when the full pause has passed, false as soon as the service stops or if it already has.
// The wait releases m_live_mutex, so other connections go on meanwhile.
bool StandInService::Impl::pause_unless_stopping(std::chrono::milliseconds pause) {
    std::unique_lock lock(m_live_mutex);
    return !m_stopping.wait_for(lock, pause, [this] { return !m_accepting; });
}

void StandInService::Impl::wait_for_stop() {
    std::unique_lock lock(m_live_mutex);
    m_stopping.wait(lock, [this] { return !m_accepting; });
}

// The index belongs to the process, not to one service, and is requested once. Which Impl a
// connection belongs to is told by the value stored in the slot.
int StandInService::Impl::connection_slot() {
    static const int slot = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, &Impl::on_tls_free);
    return slot;
}

void StandInService::Impl::on_tls_event(const SSL* ssl, int where, int) {
    if (auto* self = static_cast<Impl*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)))) self->note_tls_event(ssl, where);
}

// Runs for SSL objects elsewhere in the process too, such as those of a client; their slot is
// empty and they are passed over.
void StandInService::Impl::on_tls_free(void* parent, void* slot_value, CRYPTO_EX_DATA*, int, long, void*) {
    if (slot_value) static_cast<Impl*>(slot_value)->forget_connection(static_cast<const SSL*>(parent));
}

// OpenSSL calls this many times per connection, and the first call registers it. Storing `this` in
// the slot is what later makes on_tls_free remove the entry.
void StandInService::Impl::note_tls_event(const SSL* ssl, int where) {
    std::lock_guard lock(m_live_mutex);
    auto [entry, added] = m_live.try_emplace(ssl, LiveConnection{SSL_get_fd(ssl), false});
    if (added) {
        SSL_set_ex_data(const_cast<SSL*>(ssl), connection_slot(), this);
        // Accepted just before stop() closed the listener: refuse it like the rest.
        if (!m_accepting) ::shutdown(entry->second.fd, SHUT_RDWR);
    }
    if ((where & SSL_CB_HANDSHAKE_DONE) && !entry->second.counted) {
        entry->second.counted = true;
        ++m_handshakes;
    }
}

void StandInService::Impl::forget_connection(const SSL* ssl) {
    // Waits while stop() walks the list. Since the entry goes before the socket is closed, stop()
    // cannot shut down a descriptor number that has been reused for something else.
    std::lock_guard lock(m_live_mutex);
    m_live.erase(ssl);
}

// ---- StandInService ------------------------------------------------------------------------

StandInService::StandInService(Options options) : m_impl(std::make_unique<Impl>(std::move(options))) {}
// Defined here because unique_ptr needs the complete Impl to destroy it.
StandInService::~StandInService() = default;

bool StandInService::start() { return m_impl->start(); }
void StandInService::stop() { m_impl->stop(); }
// Keeps the Impl and with it the port, rules, recorded requests, counters and sessions; open
// connections are dropped.
bool StandInService::restart() {
    m_impl->stop();
    return m_impl->start();
}
int StandInService::port() const { return m_impl->port(); }
std::string StandInService::origin() const { return "https://" + m_impl->host() + ":" + std::to_string(port()); }

void StandInService::set_rule(std::string path, Rule rule) { m_impl->set_rule(std::move(path), std::move(rule)); }
void StandInService::clear_rules() { m_impl->clear_rules(); }
std::vector<RecordedRequest> StandInService::requests() const { return m_impl->requests(); }
std::size_t StandInService::count(std::string_view path) const { return m_impl->count(path); }
void StandInService::clear_requests() { m_impl->clear_requests(); }
std::size_t StandInService::connections() const { return m_impl->connections(); }
std::size_t StandInService::flooded_bytes() const { return m_impl->flooded_bytes(); }

}  // namespace karvo::devservice
