#pragma once

#include "devservice/accounts.hpp"

#include <httplib.h>

namespace karvo::devservice {

// The usual answer of the service to a request: the /api endpoints and the web pages.
void serve_karvo(AccountStore& accounts, const httplib::Request& req, httplib::Response& res);

}  // namespace karvo::devservice
