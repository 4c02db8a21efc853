#include "tls/tls_server.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace karvo::test {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return lower(x) == lower(y); });
}

devservice::StandInService::Options options_for(const std::filesystem::path& cert_dir) {
    devservice::StandInService::Options options{(cert_dir / "server.pem").string(), (cert_dir / "server.key").string()};
    options.fallback = devservice::StandInService::Fallback::not_found;
    return options;
}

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

TlsTestServer::TlsTestServer(const std::filesystem::path& cert_dir) : m_service(options_for(cert_dir)) {
    // The client under test writing to a connection the server dropped must see an error, not end
    // the test process.
    std::signal(SIGPIPE, SIG_IGN);
    if (!m_service.start()) {
        throw std::runtime_error("test server: cannot serve on 127.0.0.1 with the certificate from " +
                                 cert_dir.string());
    }
}

std::string TlsTestServer::origin() const { return "https://127.0.0.1:" + std::to_string(m_service.port()); }

void TlsTestServer::answer(std::string path, const ScriptedAnswer& answer) {
    devservice::Rule rule{
        .status = answer.status, .body = answer.body, .content_type = "text/plain", .headers = answer.headers};
    switch (answer.delivery) {
        case Delivery::Complete: break;
        case Delivery::StallBeforeAnswer: rule.delay = std::chrono::hours(24); break;  // stopping the server ends it
        case Delivery::StallInBody: rule.stall_body = true; break;
        case Delivery::CutBody: rule.cut_body = true; break;
    }
    m_service.set_rule(std::move(path), std::move(rule));
}

std::vector<RecordedRequest> TlsTestServer::requests() const {
    std::vector<RecordedRequest> requests;
    for (auto& request : m_service.requests()) {
        std::string target = request.path;
        if (!request.query.empty()) target += "?" + request.query;
        requests.push_back({std::move(request.method), std::move(target),
                            HeaderLines(request.headers.begin(), request.headers.end()), std::move(request.body)});
    }
    return requests;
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
