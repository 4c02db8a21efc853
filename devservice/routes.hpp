#pragma once

#include "devservice/accounts.hpp"

#include <httplib.h>

namespace karvo::devservice {

// The usual answer of the service to a request: the /api endpoints and the web pages.
void serve_karvo(AccountStore& accounts, const httplib::Request& req, httplib::Response& res);

// The report the /downloads page exports (/files/report.csv): a few megabytes of CSV, the same on
// every call.
const std::string& demo_report();

}  // namespace karvo::devservice
