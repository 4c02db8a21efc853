#include "platform/soup_http_client.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/url.hpp"
#include "platform/certificates.hpp"
#include "platform/glib_util.hpp"
#include "platform/gobject.hpp"
#include "platform/system_trust.hpp"

namespace karvo::platform {
namespace {

using api::HttpAnswer;
using api::HttpRequest;
using api::max_answer_body;

// How much of a body one read asks for.
constexpr gsize read_size = 64 * 1024;

// A header line split into its name and value, when it is one header line on the wire.
std::optional<std::pair<std::string, std::string>> split_header(std::string_view line) {
    const auto colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos || !api::is_valid_header_value(line)) return std::nullopt;
    const std::string_view name = line.substr(0, colon);
    const bool token = std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
    if (!token) return std::nullopt;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    return std::pair{std::string(name), std::string(value)};
}

class SoupHttpClient;

// One request on its way. The caller's thread fills `request` and waits for `answer`; everything
// else belongs to the session's thread.
struct Call {
    const HttpRequest* request = nullptr;
    std::optional<Result<HttpAnswer>> answer;  // under SoupHttpClient::m_mutex

    const SoupHttpClient* client = nullptr;
    GRef<SoupMessage> message;
    GRef<GCancellable> cancellable;
    GRef<GInputStream> body_stream;
    GSource* deadline = nullptr;
    bool timed_out = false;
    HttpAnswer received;
};

class SoupHttpClient final : public api::HttpClient {
public:
    SoupHttpClient(const api::ClientSettings& settings, std::vector<GRef<GTlsCertificate>> extra_cas)
        : m_user_agent(settings.user_agent),
          m_timeout(settings.timeout),
          m_extra_cas(std::move(extra_cas)),
          m_context(g_main_context_new()),
          m_loop(g_main_loop_new(m_context, FALSE)) {
        if (const auto base = Url::parse(settings.base)) m_service_host = base->host();
    }

    ~SoupHttpClient() override {
        if (m_thread.joinable()) {
            {
                std::lock_guard lock(m_mutex);
                m_stopping = true;
            }
            wake_session_thread();
            m_thread.join();
        }
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }

    SoupHttpClient(const SoupHttpClient&) = delete;
    SoupHttpClient& operator=(const SoupHttpClient&) = delete;

    // Starts the session's thread; the session is made there, so that it belongs to that thread.
    void start() {
        std::promise<void> ready;
        m_thread = std::thread([this, &ready] {
            g_main_context_push_thread_default(m_context);
            make_session();
            ready.set_value();
            g_main_loop_run(m_loop);
            m_session = {};
            g_main_context_pop_thread_default(m_context);
        });
        ready.get_future().wait();
    }

    Result<HttpAnswer> perform(const HttpRequest& request) const override {
        for (const std::string& line : request.headers) {
            if (!split_header(line)) return fail("a header line is not one header line");
        }
        Call call;
        call.request = &request;
        call.client = this;
        std::unique_lock lock(m_mutex);
        if (m_stopped) return ended();
        m_calls.push_back(&call);
        lock.unlock();
        wake_session_thread();
        lock.lock();
        m_answered.wait(lock, [&] { return call.answer.has_value(); });
        return std::move(*call.answer);
    }

    void stop() override {
        {
            std::lock_guard lock(m_mutex);
            if (std::exchange(m_stopped, true)) return;
        }
        wake_session_thread();
    }

private:
    static Result<HttpAnswer> ended() { return fail("the program is ending"); }

    void make_session() {
        m_session = adopt(soup_session_new());
        soup_session_set_user_agent(m_session.get(), m_user_agent.c_str());
        // Answers are read as they come: no "Accept-Encoding" of the library's own.
        soup_session_remove_feature_by_type(m_session.get(), SOUP_TYPE_CONTENT_DECODER);
        // In a CGI-like environment a request header could set the proxy variables: no proxy then.
        if (std::getenv("REQUEST_METHOD") != nullptr) soup_session_set_proxy_resolver(m_session.get(), nullptr);
    }

    // Has the session's thread look at the queue soon. Safe from any thread; always runs there,
    // never in the caller (unlike g_main_context_invoke on a context nobody holds). Everything
    // handed over goes through m_mutex, where ThreadSanitizer sees it; GLib's own locks it does not.
    void wake_session_thread() const {
        GSource* wake = g_idle_source_new();
        g_source_set_callback(
            wake,
            [](gpointer self) -> gboolean {
                static_cast<const SoupHttpClient*>(self)->serve();
                return G_SOURCE_REMOVE;
            },
            const_cast<SoupHttpClient*>(this), nullptr);
        g_source_attach(wake, m_context);
        g_source_unref(wake);
    }

    // On the session's thread: sends every call handed over since the last time, or ends.
    void serve() const {
        std::deque<Call*> calls;
        bool stopping = false;
        bool stopped = false;
        {
            std::lock_guard lock(m_mutex);
            calls.swap(m_calls);
            stopping = m_stopping;
            stopped = m_stopped;
        }
        for (Call* call : calls) stopped ? finish(*call, ended()) : send(*call);
        // The calls under way end as cancelled, each through its own callback.
        if (stopped) {
            for (Call* call : m_under_way) g_cancellable_cancel(call->cancellable.get());
        }
        if (stopping) {
            soup_session_abort(m_session.get());
            g_main_loop_quit(m_loop);
        }
    }

    void send(Call& call) const {
        const HttpRequest& request = *call.request;
        call.message = adopt(soup_message_new(request.body ? "POST" : "GET", request.url.c_str()));
        if (!call.message || g_strcmp0(g_uri_get_scheme(soup_message_get_uri(call.message.get())), "https") != 0) {
            return finish(call, fail("not an https address: " + request.url));
        }
        SoupMessage* message = call.message.get();
        soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
        if (request.body) {
            GBytes* body = g_bytes_new(request.body->data(), request.body->size());
            soup_message_set_request_body_from_bytes(message, nullptr, body);
            g_bytes_unref(body);
        }
        SoupMessageHeaders* headers = soup_message_get_request_headers(message);
        for (const std::string& line : request.headers) {
            const auto header = split_header(line);
            soup_message_headers_replace(headers, header->first.c_str(), header->second.c_str());
        }
        if (!m_extra_cas.empty()) {
            // The handler reads the client only; GLib's user data is not const.
            g_signal_connect(message, "accept-certificate", G_CALLBACK(&accept_extra_ca),
                             const_cast<SoupHttpClient*>(this));
        }

        call.cancellable = adopt(g_cancellable_new());
        m_under_way.insert(&call);
        call.deadline = g_timeout_source_new(static_cast<guint>(m_timeout.count()));
        g_source_set_callback(
            call.deadline,
            [](gpointer data) -> gboolean {
                auto& late = *static_cast<Call*>(data);
                late.timed_out = true;
                g_cancellable_cancel(late.cancellable.get());
                return G_SOURCE_CONTINUE;  // removed when the call finishes
            },
            &call, nullptr);
        g_source_attach(call.deadline, m_context);
        soup_session_send_async(m_session.get(), message, G_PRIORITY_DEFAULT, call.cancellable.get(), &sent, &call);
    }

    // The answer's head has come (or the call failed before it).
    static void sent(GObject* session, GAsyncResult* result, gpointer data) {
        auto& call = *static_cast<Call*>(data);
        GError* error = nullptr;
        call.body_stream = adopt(soup_session_send_finish(SOUP_SESSION(session), result, &error));
        if (!call.body_stream) return call.client->finish(call, call.client->failure(call, error));

        SoupMessage* message = call.message.get();
        call.received.status = soup_message_get_status(message);
        SoupMessageHeaders* headers = soup_message_get_response_headers(message);
        soup_message_headers_foreach(
            headers,
            [](const char* name, const char* value, gpointer into) {
                if (g_ascii_strcasecmp(name, "Set-Cookie") == 0) {
                    static_cast<HttpAnswer*>(into)->set_cookie.emplace_back(value);
                }
            },
            &call.received);
        // An announced length beyond the bound ends the call before any of the body is read.
        if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
            soup_message_headers_get_content_length(headers) > static_cast<goffset>(max_answer_body)) {
            return call.client->finish(call, too_large());
        }
        read_more(call);
    }

    static void read_more(Call& call) {
        g_input_stream_read_bytes_async(call.body_stream.get(), read_size, G_PRIORITY_DEFAULT, call.cancellable.get(),
                                        &was_read, &call);
    }

    static void was_read(GObject* stream, GAsyncResult* result, gpointer data) {
        auto& call = *static_cast<Call*>(data);
        GError* error = nullptr;
        GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(stream), result, &error);
        if (bytes == nullptr) return call.client->finish(call, call.client->failure(call, error));
        gsize size = 0;
        const auto* chunk = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        if (size > max_answer_body - call.received.body.size()) {
            g_bytes_unref(bytes);
            return call.client->finish(call, too_large());
        }
        call.received.body.append(chunk, size);
        g_bytes_unref(bytes);
        if (size == 0) return call.client->finish(call, std::move(call.received));
        read_more(call);
    }

    static Result<HttpAnswer> too_large() {
        return fail("the answer's body is larger than " + std::to_string(max_answer_body / 1024 / 1024) + " MiB");
    }

    Result<HttpAnswer> failure(const Call& call, GError* error) const {
        if (call.timed_out) {
            g_clear_error(&error);
            return fail("no complete answer within " + std::to_string(m_timeout.count()) + " ms");
        }
        return fail(from_gerror(error, "HTTP"));
    }

    // Hands the answer to the waiting caller. An unfinished body stream is closed with its
    // connection, so no byte of this answer is read as the start of the next one.
    void finish(Call& call, Result<HttpAnswer> answer) const {
        m_under_way.erase(&call);
        if (call.deadline != nullptr) {
            g_source_destroy(call.deadline);
            g_source_unref(call.deadline);
            call.deadline = nullptr;
        }
        call.body_stream = {};
        call.message = {};
        call.cancellable = {};
        std::lock_guard lock(m_mutex);
        call.answer = std::move(answer);
        m_answered.notify_all();
    }

    // The development CA vouches for the service host only, and only for a certificate that is
    // valid in every other respect (name, dates, chain).
    static gboolean accept_extra_ca(SoupMessage* message, GTlsCertificate* certificate, GTlsCertificateFlags,
                                    gpointer data) {
        const auto& self = *static_cast<const SoupHttpClient*>(data);
        GUri* uri = soup_message_get_uri(message);
        if (self.m_service_host.empty() || g_strcmp0(g_uri_get_host(uri), self.m_service_host.c_str()) != 0) {
            return FALSE;
        }
        const int port = g_uri_get_port(uri);
        return vouched_for(certificate, self.m_service_host, static_cast<std::uint16_t>(port > 0 ? port : 443),
                           self.m_extra_cas);
    }

    const std::string m_user_agent;
    const std::chrono::milliseconds m_timeout;
    const std::vector<GRef<GTlsCertificate>> m_extra_cas;
    std::string m_service_host;

    GMainContext* const m_context;
    GMainLoop* const m_loop;
    std::thread m_thread;
    GRef<SoupSession> m_session;  // the session's thread's

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_answered;
    mutable std::deque<Call*> m_calls;  // handed over, not yet sent
    bool m_stopping = false;            // the client goes
    bool m_stopped = false;             // no call is made any more
    mutable std::set<Call*> m_under_way;  // sent, not yet answered (the session's thread's)
};

}  // namespace

Result<std::shared_ptr<api::HttpClient>> connect_soup_http(const api::ClientSettings& settings) {
    std::vector<GRef<GTlsCertificate>> extra_cas;
    if (!settings.extra_ca_pem.empty()) {
        auto read = read_ca_certificates(settings.extra_ca_pem);
        if (!read) return fail(read.error());
        extra_cas = std::move(*read);
    }
    share_system_trust();
    auto client = std::make_shared<SoupHttpClient>(settings, std::move(extra_cas));
    client->start();
    return std::shared_ptr<api::HttpClient>(std::move(client));
}

}  // namespace karvo::platform
