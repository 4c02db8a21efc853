#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/result.hpp"

namespace karvo::api {

// What the one HTTP client of the process is built with. main.cpp fills it from the build-time
// configuration; tests fill it with their own loopback service and test CA.
struct ClientSettings {
    std::string base;                           // the service address: an https origin, no trailing "/"
    std::string user_agent;                     // "Karvo-Desktop/0.3.0"
    std::chrono::milliseconds timeout{20'000};  // total, from sending to the last body byte
    std::string extra_ca_pem;                   // development builds: one more trusted CA (PEM); empty otherwise
};

class HttpClient;  // libcurl behind a share handle; safe for concurrent calls

// The service address together with the process's one HTTP client. Copying it is cheap and
// yields the same client.
struct ApiClient {
    std::string base;
    std::shared_ptr<HttpClient> http;

    // Fails only when the client library cannot be set up; the error carries its text.
    static Result<ApiClient> create(const ClientSettings& settings);
};

}  // namespace karvo::api
