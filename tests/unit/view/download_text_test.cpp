// The texts of the download bar.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "view/download_text.hpp"

#include "texts/catalogue.hpp"

namespace karvo::view {
namespace {

using enum texts::Language;

// Below 1000 the count is shown whole; from there one decimal is kept, rounded half up: 1049 gives
// 1.0 kB and 1050 gives 1.1 kB. The unit must be settled after rounding, or 999950 would read
// 1000.0 kB.
TEST(DownloadText, SizesUseDecimalUnitsWithOneDecimal) {
    struct Case {
        std::uint64_t bytes;
        const char* english;
        const char* turkish;
    };
    // The largest count doubles as an overflow check: adding half a step to the bytes before
    // dividing would wrap round to a small number there.
    const Case cases[] = {
        {0, "0 B", "0 B"},
        {999, "999 B", "999 B"},
        {1000, "1.0 kB", "1,0 kB"},
        {1049, "1.0 kB", "1,0 kB"},
        {1050, "1.1 kB", "1,1 kB"},
        {999949, "999.9 kB", "999,9 kB"},
        {999950, "1.0 MB", "1,0 MB"},  // rounds to 1000.0 kB
        {1500000, "1.5 MB", "1,5 MB"},
        {3400000000, "3.4 GB", "3,4 GB"},
        {999950000000, "1.0 TB", "1,0 TB"},
        {std::numeric_limits<std::uint64_t>::max(), "18.4 EB", "18,4 EB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(format_size(c.bytes, English), c.english);
        EXPECT_EQ(format_size(c.bytes, Turkish), c.turkish);
    }
}

// The share is rounded down, so 100 % shows only once everything has come: 999 of 1000 is 99 %.
// More than the total is held at 100 %, and a total of 0 counts as unknown, which also keeps it
// out of the division.
TEST(DownloadText, ProgressShowsTheShareOfAKnownTotal) {
    // Near this value received * 100 does not fit in 64 bits, so the share cannot be worked out
    // that way. As max is odd, max / 2 is just under half and gives 49 %, not 50 %.
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::uint64_t received;
        std::optional<std::uint64_t> total;
        const char* english;
        const char* turkish;
    };
    const Case cases[] = {
        {1500000, 3400000, "1.5 MB of 3.4 MB (44 %)", "1,5 MB / 3,4 MB (%44)"},
        {0, 1000, "0 B of 1.0 kB (0 %)", "0 B / 1,0 kB (%0)"},
        {2000, 3000, "2.0 kB of 3.0 kB (66 %)", "2,0 kB / 3,0 kB (%66)"},  // rounded down
        {999, 1000, "999 B of 1.0 kB (99 %)", "999 B / 1,0 kB (%99)"},
        {1000, 1000, "1.0 kB of 1.0 kB (100 %)", "1,0 kB / 1,0 kB (%100)"},
        {5000, 4000, "5.0 kB of 4.0 kB (100 %)", "5,0 kB / 4,0 kB (%100)"},  // a total that was wrong
        {max - 1, max, "18.4 EB of 18.4 EB (99 %)", "18,4 EB / 18,4 EB (%99)"},
        {max / 2, max, "9.2 EB of 18.4 EB (49 %)", "9,2 EB / 18,4 EB (%49)"},
        // Without a total, only what has come.
        {1500000, std::nullopt, "1.5 MB", "1,5 MB"},
        {1500000, 0, "1.5 MB", "1,5 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.received << " of " << c.total.value_or(0));
        EXPECT_EQ(progress_text(c.received, c.total, English), c.english);
        EXPECT_EQ(progress_text(c.received, c.total, Turkish), c.turkish);
    }
}

TEST(DownloadText, EveryTextIsTheCataloguesInEitherLanguage) {
    const DownloadTexts& english = download_texts(English);
    const DownloadTexts& turkish = download_texts(Turkish);
    // Pointers to members let one loop read the same field from both languages. A field is checked
    // only if it has a row here.
    const std::pair<std::string DownloadTexts::*, const char*> texts[] = {
        {&DownloadTexts::cancel, "Cancel"},
        {&DownloadTexts::open, "Open"},
        {&DownloadTexts::show_in_folder, "Show in folder"},
        {&DownloadTexts::dismiss, "Dismiss"},
        {&DownloadTexts::cancelled, "Cancelled"},
        {&DownloadTexts::failed_network, "The download was interrupted"},
        {&DownloadTexts::failed_space, "Not enough disk space"},
        {&DownloadTexts::failed_folder, "The download folder cannot be written to"},
        {&DownloadTexts::failed, "The download failed"},
        {&DownloadTexts::saved, "Saved to {folder}"},
        {&DownloadTexts::ready_title, "Download complete"},
    };
    for (const auto& [text, key] : texts) {
        SCOPED_TRACE(key);
        EXPECT_EQ(english.*text, key);
        EXPECT_EQ(turkish.*text, texts::translate(key, Turkish));
        // The line above would also pass if both sides came back as the untranslated key; this one
        // rules that out, so the Turkish wording may not equal the English.
        EXPECT_NE(turkish.*text, key) << "the key is in the catalogue";
    }
}

// Each placeholder is replaced, but the text put in is not searched again: a folder itself named
// {folder} stays as it is, where a search restarted from the front would never end.
TEST(DownloadText, TheFolderIsPutIntoTheSavedText) {
    EXPECT_EQ(with_folder(download_texts(English).saved, "İndirilenler"), "Saved to İndirilenler");
    const std::string turkish = with_folder(download_texts(Turkish).saved, "Downloads");
    EXPECT_NE(turkish.find("Downloads"), std::string::npos) << turkish;
    EXPECT_EQ(turkish.find("{folder}"), std::string::npos) << turkish;
    EXPECT_EQ(with_folder("{folder} and {folder}", "x"), "x and x");
    EXPECT_EQ(with_folder("Saved to {folder}", "{folder}"), "Saved to {folder}");
    EXPECT_EQ(with_folder("Download complete", "x"), "Download complete");
}

}  // namespace
}  // namespace karvo::view
