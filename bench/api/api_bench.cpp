// The cost of one service call against a loopback TLS server, beside a bare libsoup request for the
// same address on one session. Both keep their connection, so the difference is what the service
// client adds: the hand-over to the session's thread, header checks, the bounded body read,
// set-cookie reading, JSON parsing.

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <benchmark/benchmark.h>
#include <libsoup/soup.h>

#include "api/calls.hpp"
#include "platform/soup_http_client.hpp"
#include "tls/tls_server.hpp"

namespace {

using karvo::test::TlsTestServer;

TlsTestServer* g_server = nullptr;

const char* const answer_body = R"({"organizations":[{"id":"org-1","name":"Karvo"}],"user":{"email":"a@b.example"}})";

void api_call(benchmark::State& state) {
    auto client = karvo::api::ApiClient::create({g_server->origin(), "Karvo-Desktop/0.3.0", std::chrono::seconds(20),
                                                 karvo::test::read_file(karvo::test::test_cert_dir() / "ca.pem")},
                                                karvo::platform::connect_soup_http);
    if (!client) {
        state.SkipWithError(client.error().message.c_str());
        return;
    }
    for (auto _ : state) {
        auto response = karvo::api::call(*client, "/me", std::nullopt, "sid=1");
        if (!response || response->status != 200) state.SkipWithError("call failed");
        benchmark::DoNotOptimize(response);
    }
}

// The same request with libsoup's own blocking call on one session that trusts the test CA.
void bare_libsoup(benchmark::State& state) {
    SoupSession* session = soup_session_new();
    GError* error = nullptr;
    const std::string ca = (karvo::test::test_cert_dir() / "ca.pem").string();
    GTlsDatabase* trusted = g_tls_file_database_new(ca.c_str(), &error);
    if (trusted == nullptr) {
        state.SkipWithError(error->message);
        g_error_free(error);
        g_object_unref(session);
        return;
    }
    soup_session_set_tls_database(session, trusted);
    soup_session_set_user_agent(session, "Karvo-Desktop/0.3.0");
    soup_session_remove_feature_by_type(session, SOUP_TYPE_CONTENT_DECODER);
    const std::string url = g_server->origin() + "/api/me";
    for (auto _ : state) {
        SoupMessage* message = soup_message_new("GET", url.c_str());
        SoupMessageHeaders* headers = soup_message_get_request_headers(message);
        soup_message_headers_append(headers, "Accept", "application/json");
        soup_message_headers_append(headers, "Cookie", "sid=1");
        GBytes* body = soup_session_send_and_read(session, message, nullptr, &error);
        if (body == nullptr) {
            state.SkipWithError(error->message);
            g_clear_error(&error);
        } else {
            benchmark::DoNotOptimize(g_bytes_get_size(body));
            g_bytes_unref(body);
        }
        g_object_unref(message);
    }
    g_object_unref(trusted);
    g_object_unref(session);
}

BENCHMARK(api_call)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(bare_libsoup)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The console table, then the ratio of the two mean times.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions the mean stands for the benchmark; without, its one run.
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool mean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
            if (mean || (run.run_type == Run::RT_Iteration && !m_means.contains(run.run_name.function_name))) {
                m_times[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
            if (mean) m_means.insert(run.run_name.function_name);
        }
    }

    void print_ratio() const {
        const auto call = m_times.find("api_call"), bare = m_times.find("bare_libsoup");
        if (call == m_times.end() || bare == m_times.end() || bare->second <= 0) return;
        std::printf("\napi_call / bare_libsoup = %.2f (%.1f us vs %.1f us per request)\n", call->second / bare->second,
                    call->second, bare->second);
    }

private:
    std::map<std::string, double> m_times;
    std::set<std::string> m_means;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TlsTestServer server(karvo::test::test_cert_dir());
    const karvo::test::HeaderLines headers = {{"Content-Type", "application/json"},
                                              {"Set-Cookie", "sid=1; Path=/; Secure; HttpOnly"}};
    server.answer("/api/me", {200, headers, answer_body});
    g_server = &server;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio();
    benchmark::Shutdown();
    g_server = nullptr;
}
