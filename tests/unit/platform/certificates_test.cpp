// The development CA's one rule, for the web views and the service calls alike.

#include "platform/certificates.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace karvo::platform {
namespace {

std::string read_cert(const std::string& name) {
    std::ifstream in(std::string(KARVO_TEST_CERTS) + "/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

GRef<GTlsCertificate> one(const std::string& pem) {
    return adopt(g_tls_certificate_new_from_pem(pem.c_str(), -1, nullptr));
}

const std::string ca = read_cert("ca.pem");
const std::string server = read_cert("server.pem");  // "localhost", signed by the CA

TEST(DevelopmentCa, EveryCertificateOfTheTextIsACa) {
    ASSERT_NE(ca.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
    ASSERT_NE(server.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
    struct Case {
        const char* name;
        std::string pem;
        std::vector<std::string> certificates;
    };
    const Case cases[] = {
        {"one", ca, {ca}},
        {"two, in order", server + ca, {server, ca}},
        {"with text around them", "Stand-in service\n" + ca + "\nand its server\n" + server + "trailing", {ca, server}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = read_ca_certificates(c.pem);
        ASSERT_TRUE(read) << read.error().message;
        ASSERT_EQ(read->size(), c.certificates.size());
        for (std::size_t i = 0; i < c.certificates.size(); ++i) {
            EXPECT_TRUE(g_tls_certificate_is_same((*read)[i].get(), one(c.certificates[i]).get())) << i;
        }
    }
}

TEST(DevelopmentCa, AnythingButWholeCertificatesIsRefused) {
    const std::string broken = "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n";
    const std::string cut = ca.substr(0, ca.find("-----END CERTIFICATE-----"));
    const std::pair<const char*, std::string> cases[] = {
        {"nothing", ""},
        {"no certificate", "just text\n"},
        {"a key alone", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"},
        {"broken", broken},
        {"a broken one after a good one", ca + broken},  // the first alone would read
        {"the last one cut off", ca + cut},
    };
    for (const auto& [name, pem] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(read_ca_certificates(pem));
    }
}

TEST(DevelopmentCa, VouchesForItsServersCertificateOnItsHostOnly) {
    const auto presented = one(server);
    ASSERT_TRUE(presented);
    const auto cas = [](const std::string& pem) { return read_ca_certificates(pem).value(); };
    struct Case {
        const char* name;
        std::vector<GRef<GTlsCertificate>> cas;
        std::string host;
        bool vouched;
    };
    const Case cases[] = {
        {"the CA", cas(ca), "localhost", true},
        {"the CA second", cas(server + ca), "localhost", true},  // not only the first certificate counts
        {"another host", cas(ca), "example.com", false},
        {"no CA", {}, "localhost", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vouched_for(presented.get(), c.host, 443, c.cas), c.vouched);
    }
}

}  // namespace
}  // namespace karvo::platform
