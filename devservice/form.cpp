/*
 * Turns a form body into a name-to-value map by cutting it at '&' and then at the first '=', and
 * decoding each half only afterwards, so an escaped %26 or %3D stays part of its value.
 */
#include "devservice/form.hpp"

#include <optional>

namespace karvo::devservice {
namespace {

std::optional<int> hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

std::string decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The bound keeps both digits inside the text: "%41" gives 4 * 16 + 1 = 65, 'A', while a
        // trailing "%4" is copied as it stands.
        const auto high = c == '%' && i + 2 < text.size() ? hex_digit(text[i + 1]) : std::nullopt;
        const auto low = high ? hex_digit(text[i + 2]) : std::nullopt;
        if (high && low) {
            out += static_cast<char>(*high * 16 + *low);
            i += 2;
        } else {
            out += c == '+' ? ' ' : c;
        }
    }
    return out;
}

}  // namespace

FormFields parse_form(std::string_view body) {
    FormFields fields;
    while (!body.empty()) {
        const auto end = body.find('&');
        const auto pair = body.substr(0, end);
        // The last pair has no '&', and npos + 1 would wrap to 0 and parse the same body forever.
        body = end == std::string_view::npos ? std::string_view{} : body.substr(end + 1);
        const auto equals = pair.find('=');
        auto name = decode(pair.substr(0, equals));
        if (name.empty()) continue;
        auto value = equals == std::string_view::npos ? std::string() : decode(pair.substr(equals + 1));
        fields.try_emplace(std::move(name), std::move(value));
    }
    return fields;
}

}  // namespace karvo::devservice
