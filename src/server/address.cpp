/*
 * Compares origins as exact text, so server must already be serialised.
 */
#include "server/address.hpp"

namespace karvo::server {

bool is_service_origin(const Url& address, std::string_view server) { return address.origin() == server; }

}  // namespace karvo::server
