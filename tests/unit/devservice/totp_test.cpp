/*
 * Checks totp_code against published vectors, then against other spellings of the secret and
 * against secrets it must refuse with an empty string.
 */
#include "devservice/stand_in_service.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;
using karvo::devservice::totp_code;

// RFC 6238 appendix B, SHA1 key "12345678901234567890"; the 8-digit values cut to 6 digits.
TEST(TotpCode, MatchesTheRfcVectors) {
    // The 20-byte key named above, written in base32.
    constexpr auto secret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
    const struct {
        std::int64_t unix_seconds;
        const char* code;
    } cases[] = {
        {59, "287082"}, {1111111109, "081804"}, {1111111111, "050471"}, {1234567890, "005924"}, {2000000000, "279037"}};
    for (const auto& c : cases) {
        const system_clock::time_point t{seconds(c.unix_seconds)};
        EXPECT_EQ(totp_code(secret, t), c.code) << "t=" << c.unix_seconds;
    }
}

TEST(TotpCode, ReadsLowerCaseAndPaddedSecretsAndRejectsOthers) {
    // The moment of the first vector above, so a secret that decodes to the same key must give
    // 287082 again, whatever its letter case or padding.
    const system_clock::time_point t{seconds(59)};
    EXPECT_EQ(totp_code("gezdgnbvgy3tqojqgezdgnbvgy3tqojq", t), "287082");
    EXPECT_EQ(totp_code("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ====", t), "287082");
    EXPECT_EQ(totp_code("GEZDGNBVGY3TQOJ1", t), "");  // '1' is not base32
    EXPECT_EQ(totp_code("", t), "");
}

}  // namespace
