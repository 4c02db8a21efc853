#pragma once

#include <chrono>
#include <functional>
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
    std::string extra_ca_pem;  // development builds: one more CA (PEM), trusted for the host of `base` only
};

class HttpClient;  // the platform's HTTP stack, behind the interface in http_client.hpp

// Makes the HTTP client from the settings. The platform provides it (the program passes the one
// its web engine uses); it fails only when the client cannot be set up, with the reason.
using HttpConnector = std::function<Result<std::shared_ptr<HttpClient>>(const ClientSettings&)>;

// The service address together with the process's one HTTP client. Copying it is cheap and
// yields the same client.
struct ApiClient {
    std::string base;
    std::shared_ptr<HttpClient> http;

    static Result<ApiClient> create(const ClientSettings& settings, const HttpConnector& connect);
};

}  // namespace karvo::api
