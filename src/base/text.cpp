/*
 * Decodes UTF-8 one step at a time and builds lossy conversion and Unicode trimming on that step,
 * next to ASCII-only case and trimming helpers. Callers advance by the step's length, which is at
 * least one for non-empty input, so their loops end on malformed bytes too. The trimming functions
 * return views into the caller's text, which has to outlive them.
 */
#include "base/text.hpp"

#include <algorithm>

namespace karvo {

Utf8Step decode_utf8(std::string_view bytes) {
    if (bytes.empty()) return {};
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80) return {lead, 1};

    std::size_t length = 0;
    // 0xc0 and 0xc1 are left out because they could only begin overlong forms.
    if (lead >= 0xc2 && lead <= 0xdf) length = 2;
    else if (lead >= 0xe0 && lead <= 0xef) length = 3;
    else if (lead >= 0xf0 && lead <= 0xf4) length = 4;
    else return {std::nullopt, 1};  // a continuation byte, or a lead byte of nothing well-formed

    // The second byte's range is what rules out overlong forms, surrogates and values past
    // U+10FFFF; checking it here, not on the decoded value, is what keeps an ill-formed
    // sequence's maximal subpart to the bytes that could still have begun a well-formed one.
    unsigned char second_min = 0x80, second_max = 0xbf;
    if (lead == 0xe0) second_min = 0xa0;
    if (lead == 0xed) second_max = 0x9f;
    if (lead == 0xf0) second_min = 0x90;
    if (lead == 0xf4) second_max = 0x8f;

    // The shift leaves the lead byte's payload bits: 0x1f for two bytes, 0x0f for three, 0x07 for
    // four.
    char32_t code_point = lead & (0x7f >> length);
    std::size_t taken = 1;
    while (taken < length && taken < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[taken]);
        const bool fits = taken == 1 ? (byte >= second_min && byte <= second_max) : (byte >= 0x80 && byte <= 0xbf);
        if (!fits) break;
        // Each continuation byte adds six bits: e2 82 ac goes from 0x2 to 0x82 to 0x20ac.
        code_point = (code_point << 6) | (byte & 0x3f);
        ++taken;
    }
    // Only the bytes that fitted are taken: for e2 82 41 that is two, and the 41 is decoded next
    // as a character of its own.
    if (taken < length) return {std::nullopt, taken};
    return {code_point, length};
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string text;
    // Only a first estimate: a single bad byte grows to the three bytes of U+FFFD.
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        const Utf8Step step = decode_utf8(bytes);
        if (step.code_point) text.append(bytes.substr(0, step.length));
        else text.append("\xef\xbf\xbd");
        bytes.remove_prefix(step.length);
    }
    return text;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    // The form with both ends also compares lengths, so a mere prefix is not equal.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

std::string_view trim_http_whitespace(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    // A first match guarantees a last one, so this search cannot fail.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    const auto white = [](const Utf8Step& step) { return step.code_point && is_unicode_white_space(*step.code_point); };
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Utf8Step step = decode_utf8(text.substr(begin));
        if (!white(step)) break;
        begin += step.length;
    }
    std::size_t end = begin;
    for (std::size_t at = begin; at < text.size();) {
        const Utf8Step step = decode_utf8(text.substr(at));
        at += step.length;
        // `end` moves past every step that is not white space, so inner gaps survive: "  a b " has
        // begin 2 and end 5, giving "a b". Scanning forward keeps the steps on character
        // boundaries; text that is all white space leaves `end` at `begin`, an empty view.
        if (!white(step)) end = at;
    }
    return text.substr(begin, end - begin);
}

}  // namespace karvo
