// The process's one copy of the system trust store: every connection checks its peer against it,
// and it trusts exactly what the system database trusts.

#include "platform/system_trust.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/gobject.hpp"

namespace karvo::platform {
namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

GRef<GTlsCertificate> chain_of(const std::string& pem) {
    return adopt(g_tls_certificate_new_from_pem(pem.c_str(), -1, nullptr));
}

GTlsCertificateFlags verdict(GTlsDatabase* database, GTlsCertificate* chain) {
    GError* error = nullptr;
    const auto flags = g_tls_database_verify_chain(database, chain, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
                                                   nullptr, nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
    EXPECT_EQ(error, nullptr) << (error ? error->message : "");
    g_clear_error(&error);
    return flags;
}

TEST(SystemTrust, EveryConnectionChecksAgainstTheOneSharedCopyWithTheSystemsVerdicts) {
    const std::string bundle = read_file("/etc/ssl/certs/ca-certificates.crt");
    if (bundle.empty()) GTEST_SKIP() << "no system CA bundle on this machine";
    GTlsBackend* backend = g_tls_backend_get_default();
    // The system's own database, as the backend has it before this process shares it.
    auto system = adopt(g_tls_backend_get_default_database(backend));
    ASSERT_TRUE(system);

    share_system_trust();
    share_system_trust();
    auto shared = adopt(g_tls_backend_get_default_database(backend));
    ASSERT_NE(shared.get(), system.get());
    EXPECT_EQ(adopt(g_tls_backend_get_default_database(backend)).get(), shared.get()) << "shared once, not per call";

    // A connection made the way libsoup makes one, with no database of its own.
    GError* error = nullptr;
    auto input = adopt(g_memory_input_stream_new());
    auto output = adopt(g_memory_output_stream_new_resizable());
    auto stream = adopt(g_simple_io_stream_new(input.get(), output.get()));
    auto connection = adopt(g_tls_client_connection_new(stream.get(), nullptr, &error));
    ASSERT_TRUE(connection) << (error ? error->message : "");
    EXPECT_EQ(g_tls_connection_get_database(G_TLS_CONNECTION(connection.get())), shared.get());

    const std::string certs = KARVO_TEST_CERTS;
    struct Case {
        const char* name;
        std::string pem;
        GTlsCertificateFlags expected;
    };
    const Case cases[] = {
        {"a root of the system bundle", bundle, GTlsCertificateFlags{}},
        {"a server under a CA the system does not know",
         read_file(certs + "/server.pem") + read_file(certs + "/ca.pem"), G_TLS_CERTIFICATE_UNKNOWN_CA},
        {"that CA alone", read_file(certs + "/ca.pem"), G_TLS_CERTIFICATE_UNKNOWN_CA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto chain = chain_of(c.pem);
        ASSERT_TRUE(chain);
        EXPECT_EQ(verdict(shared.get(), chain.get()), c.expected);
        EXPECT_EQ(verdict(shared.get(), chain.get()), verdict(system.get(), chain.get()));
    }
}

// The store lets the system database go once no check has needed it for a while, and loads it
// again for the next check, with the same verdicts.
TEST(SystemTrust, TheStoreIsLetGoWhenUnusedAndLoadedAgainForTheNextCheck) {
    const std::string bundle = read_file("/etc/ssl/certs/ca-certificates.crt");
    if (bundle.empty()) GTEST_SKIP() << "no system CA bundle on this machine";
    share_system_trust();
    auto shared = adopt(g_tls_backend_get_default_database(g_tls_backend_get_default()));
    ASSERT_TRUE(shared);
    auto known = chain_of(bundle);
    auto unknown = chain_of(read_file(std::string(KARVO_TEST_CERTS) + "/ca.pem"));
    ASSERT_TRUE(known && unknown);

    keep_system_trust_for(std::chrono::milliseconds(50));
    const auto let_go = [] {
        // The release comes from the main context, as the program's main loop runs it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (system_trust_loaded() && std::chrono::steady_clock::now() < deadline) {
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return !system_trust_loaded();
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(verdict(shared.get(), known.get()), GTlsCertificateFlags{});
        EXPECT_EQ(verdict(shared.get(), unknown.get()), G_TLS_CERTIFICATE_UNKNOWN_CA);
        EXPECT_TRUE(system_trust_loaded());
        EXPECT_TRUE(let_go()) << "still held 10 s after its last check";
    }
    // Checks that keep coming, each well within the time, keep it all along.
    keep_system_trust_for(std::chrono::milliseconds(300));
    EXPECT_EQ(verdict(shared.get(), known.get()), GTlsCertificateFlags{});
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(900);
    while (std::chrono::steady_clock::now() < until) {
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(system_trust_loaded()) << "let go while in use";
        EXPECT_EQ(verdict(shared.get(), known.get()), GTlsCertificateFlags{});
    }
    EXPECT_TRUE(let_go());
    keep_system_trust_for(std::chrono::seconds(10));
}

}  // namespace
}  // namespace karvo::platform
