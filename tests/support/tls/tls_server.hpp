#pragma once

// The loopback HTTPS server of the service-client tests and benchmarks: the stand-in service with
// nothing of its own, answering from a script keyed by path. It records every request, counts the
// connections it took, and can misbehave on purpose: stall before answering, stall or cut off
// inside a body. Paths without a script get a bare 404.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devservice/stand_in_service.hpp"

namespace karvo::test {

using HeaderLines = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string method;
    std::string target;   // path and query
    HeaderLines headers;  // names in lower case; the values of one name in the order received
    std::string body;

    // Every value of the headers with this name, the name compared without regard to case.
    std::vector<std::string> values(std::string_view name) const;
    std::optional<std::string> header(std::string_view name) const;
};

enum class Delivery {
    Complete,
    StallBeforeAnswer,  // read the request, then send nothing until the server stops
    StallInBody,        // send the headers and half of the body, then nothing until the server stops
    CutBody,            // send the headers and half of the body, then close the connection
};

struct ScriptedAnswer {
    std::uint16_t status = 200;
    HeaderLines headers;  // several of one name go out in the order given; Content-Type is text/plain unless given
    std::string body;
    Delivery delivery = Delivery::Complete;
};

class TlsTestServer {
public:
    // Serves with server.pem and server.key from `cert_dir`; throws std::runtime_error when it cannot.
    explicit TlsTestServer(const std::filesystem::path& cert_dir);

    std::string origin() const;  // "https://127.0.0.1:<port>"

    // The answer to requests for exactly this path (the query is not part of it).
    void answer(std::string path, const ScriptedAnswer& answer);

    std::vector<RecordedRequest> requests() const;
    // Connections that completed their TLS handshake.
    std::size_t accepted_connections() const { return m_service.connections(); }

private:
    devservice::StandInService m_service;
};

// The folder of the test certificates made at configure time (ca.pem, server.pem, server.key).
std::filesystem::path test_cert_dir();
std::string read_file(const std::filesystem::path& path);

}  // namespace karvo::test
