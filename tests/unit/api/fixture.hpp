/*
 * Each test starts its own server, takes the origin from it, and creates an ApiClient over the
 * libsoup transport with the CA file from the certificate directory.
 */
#pragma once

// What the service-client tests share: a loopback TLS server and a client that trusts its CA.

#include <chrono>

#include <gtest/gtest.h>

#include "api/calls.hpp"
#include "cookies.hpp"
#include "platform/soup_http_client.hpp"
#include "tls/tls_server.hpp"

namespace karvo::api::testing {

inline api::ClientSettings settings_for(const test::TlsTestServer& server,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return {server.origin(), "Karvo-Desktop/0.3.0", timeout, test::read_file(test::test_cert_dir() / "ca.pem")};
}

inline ApiClient client_for(const test::TlsTestServer& server,
                            std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto client = ApiClient::create(settings_for(server, timeout), platform::connect_soup_http);
    // ASSERT macros compile only in void functions, so a failed create throws, which GoogleTest
    // reports as a failure of the test.
    if (!client) throw std::runtime_error(client.error().message);
    return *client;
}

inline test::ScriptedAnswer json_answer(std::uint16_t status, std::string body, test::HeaderLines headers = {}) {
    headers.emplace_back("Content-Type", "application/json");
    return {status, std::move(headers), std::move(body)};
}

class ServiceTest : public ::testing::Test {
protected:
    // Has to stay above client: members are built in this order, and client_for reads the server's
    // origin.
    test::TlsTestServer server{test::test_cert_dir()};
    ApiClient client = client_for(server);
};

}  // namespace karvo::api::testing
