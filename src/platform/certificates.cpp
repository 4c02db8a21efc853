/*
 * Splits a PEM text into separate CA certificates and checks a presented certificate against them
 * one by one. Reading is all or nothing, so one bad block discards those already read, while for
 * vouching a single matching CA is enough.
 */
#include "platform/certificates.hpp"

namespace karvo::platform {

Result<std::vector<GRef<GTlsCertificate>>> read_ca_certificates(std::string_view pem) {
    constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
    constexpr std::string_view end = "-----END CERTIFICATE-----";
    std::vector<GRef<GTlsCertificate>> certificates;
    for (std::size_t at = pem.find(begin); at != std::string_view::npos; at = pem.find(begin, at)) {
        const std::size_t stop = pem.find(end, at);
        if (stop == std::string_view::npos) return fail("the development CA certificate is cut off");
        // One block at a time: given several, GLib reads the first and takes the rest for its chain.
        const std::string block(pem.substr(at, stop + end.size() - at));
        GError* error = nullptr;
        auto certificate = adopt(g_tls_certificate_new_from_pem(block.c_str(), -1, &error));
        if (!certificate) {
            g_clear_error(&error);
            return fail("the development CA certificate is not a PEM certificate");
        }
        certificates.push_back(std::move(certificate));
        // The next search starts behind this END line; left at the BEGIN line, it would find the
        // same block forever.
        at = stop + end.size();
    }
    if (certificates.empty()) return fail("the development CA certificate is not a PEM certificate");
    return certificates;
}

bool vouched_for(GTlsCertificate* certificate, const std::string& host, std::uint16_t port,
                 const std::vector<GRef<GTlsCertificate>>& cas) {
    // This only holds the name for GLib to compare with the certificate; making it looks nothing
    // up.
    auto identity = adopt(g_network_address_new(host.c_str(), port));
    for (const auto& ca : cas) {
        // The result is a set of error flags, so 0 means that no check failed. With no CAs the
        // loop is skipped and the answer is false.
        if (g_tls_certificate_verify(certificate, G_SOCKET_CONNECTABLE(identity.get()), ca.get()) == 0) return true;
    }
    return false;
}

}  // namespace karvo::platform
