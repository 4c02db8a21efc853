/*
 * Derives six-digit one-time codes from a base32 secret and checks submitted ones. Both public
 * functions decode the secret to key bytes, turn the time into a count of 30-second steps and run
 * HMAC-SHA1 over that count. An unusable secret or a time before the epoch ends in an empty string
 * or false.
 */
#include "devservice/accounts.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

namespace karvo::devservice {
namespace {

constexpr std::int64_t step_seconds = 30;

// RFC 4648 base32, case-insensitive; padding and the spaces authenticator apps show are ignored.
std::optional<std::vector<unsigned char>> base32_decode(std::string_view text) {
    std::vector<unsigned char> out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        int value = 0;
        if (c >= 'A' && c <= 'Z') {
            value = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            value = c - 'a';
        } else if (c >= '2' && c <= '7') {
            value = c - '2' + 26;
        } else if (c == '=' || c == ' ') {
            continue;
        } else {
            return std::nullopt;
        }
        // Up to 7 bits wait here before 5 more arrive, so 16 bits suffice. For "KZ", 10 and 25
        // give 345 in 10 bits; 345 >> 2 yields the byte 86 and leaves 2 bits.
        buffer = ((buffer << 5) | static_cast<std::uint32_t>(value)) & 0xffffu;
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<unsigned char>((buffer >> bits) & 0xffu));
        }
    }
    return out;
}

std::string code_for_step(const std::vector<unsigned char>& key, std::uint64_t step) {
    unsigned char message[8];
    for (int i = 7; i >= 0; --i) {
        message[i] = static_cast<unsigned char>(step & 0xffu);
        step >>= 8;
    }
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int mac_length = 0;
    if (!HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), message, sizeof message, mac, &mac_length) ||
        mac_length < 20)
        return {};
    // The offset is 0 to 15, so the four bytes read end at index 18 at the latest, inside the
    // 20-byte SHA-1 result.
    const unsigned offset = mac[mac_length - 1] & 0x0fu;
    const std::uint32_t binary = (std::uint32_t{mac[offset]} & 0x7fu) << 24 | std::uint32_t{mac[offset + 1]} << 16 |
                                 std::uint32_t{mac[offset + 2]} << 8 | std::uint32_t{mac[offset + 3]};
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(binary % 1000000u));
    return digits;
}

std::optional<std::uint64_t> step_of(std::chrono::system_clock::time_point t) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    if (seconds < 0) return std::nullopt;
    return static_cast<std::uint64_t>(seconds / step_seconds);
}

}  // namespace

std::string totp_code(std::string_view base32_secret, std::chrono::system_clock::time_point t) {
    const auto key = base32_decode(base32_secret);
    const auto step = step_of(t);
    if (!key || key->empty() || !step) return {};
    return code_for_step(*key, *step);
}

bool totp_accepts(std::string_view base32_secret, std::string_view code, std::chrono::system_clock::time_point now) {
    const auto key = base32_decode(base32_secret);
    const auto step = step_of(now);
    // The length test also stops an empty code from matching the empty string code_for_step
    // returns when HMAC fails.
    if (!key || key->empty() || !step || code.size() != 6) return false;
    // Neighbouring steps count too: at 59 s the step is 1, and codes for 0, 1 and 2 pass. Step 0
    // would wrap if decremented.
    const std::uint64_t first = *step == 0 ? 0 : *step - 1;
    for (std::uint64_t candidate = first; candidate <= *step + 1; ++candidate) {
        if (code_for_step(*key, candidate) == code) return true;
    }
    return false;
}

}  // namespace karvo::devservice
