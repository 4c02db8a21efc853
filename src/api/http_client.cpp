/*
 * Checks header values byte by byte; the unsigned cast keeps bytes from 0x80 up out of the control
 * range.
 */
#include "api/http_client.hpp"

#include <algorithm>

namespace karvo::api {

bool is_valid_header_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7f;
    });
}

}  // namespace karvo::api
