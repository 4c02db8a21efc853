// The cost of one service call against a loopback TLS server, beside a bare libcurl request for the
// same address on a reused easy handle. Both keep their connection, so the difference is what the
// service client adds: handle pool and options, header checks, set-cookie reading, JSON parsing.

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include "api/calls.hpp"
#include "tls/tls_server.hpp"

namespace {

using karvo::test::TlsTestServer;

TlsTestServer* g_server = nullptr;

const char* const answer_body = R"({"organizations":[{"id":"org-1","name":"Karvo"}],"user":{"email":"a@b.example"}})";

void api_call(benchmark::State& state) {
    auto client = karvo::api::ApiClient::create({g_server->origin(), "Karvo-Desktop/0.3.0", std::chrono::seconds(20),
                                                 karvo::test::read_file(karvo::test::test_cert_dir() / "ca.pem")});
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

size_t collect(char* data, size_t size, size_t count, void* userptr) {
    static_cast<std::string*>(userptr)->append(data, size * count);
    return size * count;
}

void bare_libcurl(benchmark::State& state) {
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
    curl_slist* const header_lines = curl_slist_append(nullptr, "Accept: application/json");
    curl_slist_append(header_lines, "Cookie: sid=1");
    const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(header_lines, curl_slist_free_all);
    const std::string url = g_server->origin() + "/api/me";
    const std::string ca = (karvo::test::test_cert_dir() / "ca.pem").string();
    std::string body;
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1});
    curl_easy_setopt(easy.get(), CURLOPT_USERAGENT, "Karvo-Desktop/0.3.0");
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &body);
    for (auto _ : state) {
        body.clear();
        if (curl_easy_perform(easy.get()) != CURLE_OK) state.SkipWithError("request failed");
        benchmark::DoNotOptimize(body);
    }
}

BENCHMARK(api_call)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(bare_libcurl)->UseRealTime()->Unit(benchmark::kMicrosecond);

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
        const auto call = m_times.find("api_call"), bare = m_times.find("bare_libcurl");
        if (call == m_times.end() || bare == m_times.end() || bare->second <= 0) return;
        std::printf("\napi_call / bare_libcurl = %.2f (%.1f us vs %.1f us per request)\n", call->second / bare->second,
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
