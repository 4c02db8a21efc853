#include "api/http_client.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "base/text.hpp"

namespace karvo::api {
namespace {

// Ownership: every curl and OpenSSL handle below lives in a unique_ptr whose deleter is the
// library's own release function; nothing is freed by hand.
struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ShareDeleter {
    void operator()(CURLSH* handle) const { curl_share_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct X509Deleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;
using Certificate = std::unique_ptr<X509, X509Deleter>;

// Idle handles kept beyond this many are released; more only exist while that many calls overlap.
constexpr std::size_t max_idle_handles = 8;

Error curl_error(CURLcode code, const char* detail) {
    std::string message = curl_easy_strerror(code);
    if (detail != nullptr && *detail != '\0') message += std::string(": ") + detail;
    return Error::failed(std::move(message));
}

Result<std::vector<Certificate>> read_certificates(std::string_view pem) {
    ERR_clear_error();
    const std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return fail("cannot read the extra CA certificate");
    std::vector<Certificate> certs;
    while (Certificate cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) certs.push_back(std::move(cert));
    // Running out of certificates ends the loop with "no start line"; anything else is a broken one.
    const unsigned long last = ERR_peek_last_error();
    const bool clean_end = ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE;
    ERR_clear_error();
    if (certs.empty() || !clean_end) return fail("the extra CA certificate is not a PEM certificate");
    return certs;
}

CURLcode add_extra_cas(CURL*, void* ssl_ctx, void* userptr) noexcept {
    const auto& certs = *static_cast<const std::vector<Certificate>*>(userptr);
    // libcurl has loaded the system roots into this store already; these come in addition.
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    for (const auto& cert : certs) {
        if (X509_STORE_add_cert(store, cert.get()) != 1) return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}

struct Received {
    std::vector<std::string> set_cookie;
    std::string body;
    bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t count, void* userptr) noexcept {
    try {
        auto& received = *static_cast<Received*>(userptr);
        const size_t length = size * count;
        if (length > max_answer_body - received.body.size()) {
            received.too_large = true;
            return 0;  // libcurl ends the transfer with a write error
        }
        received.body.append(data, length);
        return length;
    } catch (...) {
        return 0;  // libcurl ends the transfer with a write error
    }
}

size_t on_header(char* data, size_t size, size_t count, void* userptr) noexcept {
    try {
        auto& received = *static_cast<Received*>(userptr);
        std::string_view line(data, size * count);
        // A status line opens a new answer (after an interim 1xx one): only the final answer counts.
        if (line.starts_with("HTTP/")) {
            received.set_cookie.clear();
        } else if (ascii_istarts_with(line, "set-cookie:")) {
            line.remove_prefix(std::string_view("set-cookie:").size());
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
            received.set_cookie.emplace_back(line);
        }
        return size * count;
    } catch (...) {
        return 0;
    }
}

}  // namespace

bool is_valid_header_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7f;
    });
}

// Sharing: DNS answers and TLS sessions live in one share handle, so a second connection to the
// service resumes the first one's TLS session. Connections stay out of the share: libcurl documents
// a shared connection cache as unsupported between concurrent threads (CURLSHOPT_SHARE, "known
// bugs", still so in 8.x). Instead each easy handle keeps its own connections and idle handles are
// pooled: consecutive calls take the same handle and so reuse its connection, overlapping calls
// each get a handle of their own. Should libcurl lift that limit, CURL_LOCK_DATA_CONNECT can join
// the share and the pool can go.
struct HttpClient::State {
    std::string user_agent;
    std::chrono::milliseconds timeout{};
    bool proxy_from_environment = true;
    std::vector<Certificate> extra_cas;

    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;  // outlives `share`, which uses it
    ShareHandle share;

    std::mutex idle_mutex;
    std::vector<EasyHandle> idle;

    Result<EasyHandle> take_handle() {
        {
            std::lock_guard lock(idle_mutex);
            if (!idle.empty()) {
                EasyHandle handle = std::move(idle.back());
                idle.pop_back();
                return handle;
            }
        }
        EasyHandle handle(curl_easy_init());
        if (!handle) return fail("cannot create a libcurl handle");
        return handle;
    }

    void give_back(EasyHandle handle) {
        std::lock_guard lock(idle_mutex);
        if (idle.size() < max_idle_handles) idle.push_back(std::move(handle));
    }
};

HttpClient::HttpClient(std::unique_ptr<State> state) : m_state(std::move(state)) {}

// Idle handles go before the share they are attached to (member order in State takes care of it).
HttpClient::~HttpClient() = default;

Result<std::shared_ptr<HttpClient>> HttpClient::create(const ClientSettings& settings) {
    static const CURLcode global_init = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global_init != CURLE_OK) return fail(curl_error(global_init, nullptr));

    auto state = std::make_unique<State>();
    state->user_agent = settings.user_agent;
    state->timeout = settings.timeout;
    // The proxy variables are ignored in a CGI-like environment, where a request header could set them.
    state->proxy_from_environment = std::getenv("REQUEST_METHOD") == nullptr;
    if (!settings.extra_ca_pem.empty()) {
        auto certs = read_certificates(settings.extra_ca_pem);
        if (!certs) return fail(certs.error());
        state->extra_cas = std::move(*certs);
    }

    state->share.reset(curl_share_init());
    if (!state->share) return fail("cannot create a libcurl share handle");
    CURLSH* share = state->share.get();
    // A lock function cannot report failure; std::mutex::lock only throws on misuse, and noexcept
    // turns that into termination instead of an exception unwinding through libcurl.
    const auto lock = +[](CURL*, curl_lock_data data, curl_lock_access, void* userptr) noexcept {
        static_cast<State*>(userptr)->share_locks.at(data).lock();
    };
    const auto unlock = +[](CURL*, curl_lock_data data, void* userptr) noexcept {
        static_cast<State*>(userptr)->share_locks.at(data).unlock();
    };
    for (const CURLSHcode code :
         {curl_share_setopt(share, CURLSHOPT_USERDATA, state.get()), curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock),
          curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock),
          curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS),
          curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION)}) {
        if (code != CURLSHE_OK) return fail(curl_share_strerror(code));
    }

    // Fail now rather than at the first call if libcurl cannot take the extra CA (a TLS backend
    // other than OpenSSL): no handle, no call.
    EasyHandle probe(curl_easy_init());
    if (!probe) return fail("cannot create a libcurl handle");
    if (!state->extra_cas.empty()) {
        const CURLcode code = curl_easy_setopt(probe.get(), CURLOPT_SSL_CTX_FUNCTION, add_extra_cas);
        if (code != CURLE_OK) return fail(curl_error(code, "the TLS backend cannot add a trusted CA"));
    }
    state->idle.push_back(std::move(probe));

    return std::shared_ptr<HttpClient>(new HttpClient(std::move(state)));
}

Result<HttpAnswer> HttpClient::perform(const HttpRequest& request) const {
    HeaderList headers;
    const auto append = [&headers](const char* line) {
        curl_slist* grown = curl_slist_append(headers.get(), line);
        if (grown != nullptr && !headers) headers.reset(grown);
        return grown != nullptr;
    };
    // libcurl adds "Expect: 100-continue" to large bodies; a header without a value removes it.
    if (!append("Expect:")) return fail("out of memory");
    for (const std::string& line : request.headers) {
        if (!is_valid_header_value(line)) return fail("a header value holds a control character");
        if (!append(line.c_str())) return fail("out of memory");
    }

    auto taken = m_state->take_handle();
    if (!taken) return fail(taken.error());
    EasyHandle handle = std::move(*taken);
    CURL* easy = handle.get();
    // Reset keeps the handle's live connections and drops every option of the previous call.
    curl_easy_reset(easy);

    Received received;
    char detail[CURL_ERROR_SIZE] = {};
    CURLcode code = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK) code = curl_easy_setopt(easy, option, value);
    };
    set(CURLOPT_ERRORBUFFER, detail);
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1});
    set(CURLOPT_SHARE, m_state->share.get());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_USERAGENT, m_state->user_agent.c_str());
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(m_state->timeout.count()));
    // An announced length beyond the bound ends the call before any of the body is read; a body
    // that does not announce its length is stopped by on_body.
    set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_answer_body));
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_state->extra_cas.empty()) {
        set(CURLOPT_SSL_CTX_FUNCTION, add_extra_cas);
        set(CURLOPT_SSL_CTX_DATA, &m_state->extra_cas);
    }
    if (!m_state->proxy_from_environment) set(CURLOPT_PROXY, "");
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_HTTPHEADER, headers.get());
    if (request.body) {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        set(CURLOPT_POSTFIELDS, request.body->data());
    } else {
        set(CURLOPT_HTTPGET, 1L);
    }
    set(CURLOPT_WRITEFUNCTION, on_body);
    set(CURLOPT_WRITEDATA, &received);
    set(CURLOPT_HEADERFUNCTION, on_header);
    set(CURLOPT_HEADERDATA, &received);
    if (code == CURLE_OK) code = curl_easy_perform(easy);

    long status = 0;
    if (code == CURLE_OK) code = curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // The error buffer and header list die with this call: unhook them before the handle idles.
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    m_state->give_back(std::move(handle));

    if (received.too_large || code == CURLE_FILESIZE_EXCEEDED) {
        return fail("the answer's body is larger than " + std::to_string(max_answer_body / 1024 / 1024) + " MiB");
    }
    if (code != CURLE_OK) return fail(curl_error(code, detail));
    return HttpAnswer{status, std::move(received.set_cookie), std::move(received.body)};
}

}  // namespace karvo::api
