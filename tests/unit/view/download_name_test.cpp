// The names downloads are saved under.

#include <gtest/gtest.h>

#include <string>

#include "base/text.hpp"
#include "view/download_name.hpp"

namespace karvo::view {
namespace {

// Appends part times over, so a count of zero gives an empty string. Sizes are in bytes, not
// characters: repeat(euro, 66) is 198 bytes long.
std::string repeat(std::string_view part, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += part;
    return out;
}

// The rows pin the order in which safe_file_name must work. Control and format characters have to
// go before the ends are trimmed, or "\x01.profile" would keep its dot. The ends need trimming
// after the cut too: "a", 250 spaces and "b" cut to 200 bytes is "a" and 199 spaces, saved as "a".
TEST(DownloadName, SuggestedNamesBecomeOneSafeName) {
    // Three does not divide 200, so the limit falls inside a character. Without an extension 66
    // characters fit, 198 bytes, as a 67th would make 201. With ".csv" 196 bytes are left for the
    // stem, which hold 65 characters, 195 bytes, for 199 in all.
    const std::string euro = "\xe2\x82\xac";  // three bytes
    struct Case {
        const char* what;
        std::string suggested;
        std::string saved;
    };
    // A hex escape takes in every hex digit after it, so some literals are split: "\x01b" would be
    // the one byte 0x1B. The 16-byte limit for an extension counts its dot: 15 letters and the dot
    // leave 184 bytes for the stem, while 16 letters make 17 bytes, so the name is cut at 200 as
    // if it had no extension.
    const Case cases[] = {
        {"a plain name stays", "report.csv", "report.csv"},
        {"Unicode stays", "Müşteri listesi.xlsx", "Müşteri listesi.xlsx"},
        // Only the last path component, whichever separator.
        {"slashes", "dir/sub/report.csv", "report.csv"},
        {"backslashes", "C:\\Users\\me\\report.csv", "report.csv"},
        {"both kinds", "a\\b/c\\d.txt", "d.txt"},
        {"a trailing separator leaves nothing", "dir/", "download"},
        {"traversal", "../../.bashrc", "bashrc"},
        {"backslash traversal", "..\\..\\evil.exe", "evil.exe"},
        {"a parent reference alone", "files/..", "download"},
        // An overlong spelling of '/' is broken UTF-8, not a separator.
        {"overlong slash",
         "a\xc0\xaf"
         "b",
         "a\xef\xbf\xbd\xef\xbf\xbd"
         "b"},
        {"ill-formed bytes are replaced", "r\xffport.csv", "r\xef\xbf\xbdport.csv"},
        {"a cut-short character is replaced", "name\xe2\x82", "name\xef\xbf\xbd"},
        // Dots and white space at the ends, however mixed.
        {"hidden file", ".bashrc", "bashrc"},
        {"trailing dots and spaces", "name.txt. . ", "name.txt"},
        {"mixed at both ends", " . name .txt . ", "name .txt"},
        {"Unicode white space", "\xe3\x80\x80name\xc2\xa0", "name"},
        {"dots inside stay", "a..b.c", "a..b.c"},
        // Control characters go, C0, DEL and C1 alike; U+00A0 just past C1 is not one.
        {"C0 and DEL",
         "a\x01"
         "b\x1f\x7f c\n.txt",
         "ab c.txt"},
        {"C1",
         "a\xc2\x80"
         "b\xc2\x85"
         "c\xc2\x9f",
         "abc"},
        {"a control character hiding a leading dot", "\x01.profile", "profile"},
        {"no-break space inside stays",
         "a\xc2\xa0"
         "b",
         "a\xc2\xa0"
         "b"},
        {"reserved characters", "a<b>c:d\"e|f?g*h.txt", "a_b_c_d_e_f_g_h.txt"},
        // Format characters go: they change how the rest shows without showing themselves.
        {"right-to-left override",
         "report\u202E"
         "fdp.sh",
         "reportfdp.sh"},
        {"every direction mark and isolate",
         "a\u200E\u200F\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069"
         "b.txt",
         "ab.txt"},
        {"zero-width characters, a soft hyphen and a byte order mark",
         "\uFEFF"
         "in\u200Bvo\u00ADice\u200C\u200D.pdf",
         "invoice.pdf"},
        {"Arabic number signs and the Mongolian vowel separator",
         "a\u0600\u061C\u180E"
         "b",
         "ab"},
        {"tag characters, four bytes each", "x\U000E0001\U000E0041\U000E007F.txt", "x.txt"},
        {"at the edges of the table",
         "a\U0001343F\U00013440"
         "b",
         "a\U00013440"
         "b"},
        {"a format character hiding a leading dot", "\u2066.profile", "profile"},
        {"nothing but format characters", "\u202E\u200B", "download"},
        {"letters next to format characters stay", "\u00AC\u00AE\u2010.txt", "\u00AC\u00AE\u2010.txt"},
        // Nothing left.
        {"empty", "", "download"},
        {"a dot", ".", "download"},
        {"two dots", "..", "download"},
        {"dots and spaces", " . .. ", "download"},
        {"control characters only", "\x01\x02", "download"},
        // At most 200 bytes, keeping a short extension.
        {"200 bytes stay", repeat("a", 200), repeat("a", 200)},
        {"long ASCII with an extension", repeat("a", 250) + ".csv", repeat("a", 196) + ".csv"},
        {"cut before a character that would not fit", repeat(euro, 100) + ".csv", repeat(euro, 65) + ".csv"},
        {"cut without an extension", repeat(euro, 100), repeat(euro, 66)},
        {"a long last part is no extension", repeat("a", 250) + "." + repeat("x", 16), repeat("a", 200)},
        {"an extension of 16 bytes is kept", repeat("a", 250) + "." + repeat("x", 15),
         repeat("a", 184) + "." + repeat("x", 15)},
        {"the cut does not end in spaces", "a" + repeat(" ", 250) + "b", "a"},
        {"the cut does not leave a dot before the extension", "a" + repeat(".", 250) + ".pdf", "a.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string saved = safe_file_name(c.suggested);
        EXPECT_EQ(saved, c.saved);
        EXPECT_LE(saved.size(), 200u);
        // Lossy decoding changes ill-formed bytes, so text that comes through unchanged has none.
        // This would catch a cut through the middle of a character even if the row's own expected
        // text were wrong.
        EXPECT_EQ(decode_utf8_lossy(saved), saved) << "not valid UTF-8";
    }
}

TEST(DownloadName, NumberedNamesGoBeforeTheExtension) {
    struct Case {
        const char* name;
        unsigned number;
        const char* numbered;
    };
    // The ending of the last row is 20 bytes with its dot, beyond the 16 that safe_file_name keeps
    // as an extension, so the number goes at the very end.
    const Case cases[] = {
        {"report.csv", 0, "report.csv"},
        {"archive.tar.gz", 0, "archive.tar.gz"},
        {"report.csv", 1, "report (1).csv"},
        {"data.json", 10, "data (10).json"},
        {"README", 2, "README (2)"},
        {"Müşteri.xlsx", 1, "Müşteri (1).xlsx"},
        {"a.b.c", 1, "a.b (1).c"},
        {"archive.tar.gz", 1, "archive (1).tar.gz"},
        {"x.tar.bz2", 12, "x (12).tar.bz2"},
        {"logs.tar.xz", 3, "logs (3).tar.xz"},
        {"dump.tar.zst", 1, "dump (1).tar.zst"},
        {"backup.TAR.GZ", 2, "backup (2).TAR.GZ"},
        {"notes.tar", 1, "notes (1).tar"},
        {"site.gz", 1, "site (1).gz"},
        {"tar.gz", 1, "tar (1).gz"},
        {"minutes.of the long meeting", 1, "minutes.of the long meeting (1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << " " << c.number);
        EXPECT_EQ(numbered_file_name(c.name, c.number), c.numbered);
    }
}

// Only what follows the last dot counts, whatever the case of its letters. A name without a dot
// has no extension, so a bare sh is no program, while .desktop is one with nothing before its dot.
TEST(DownloadName, ProgramsAndLaunchersAreKnownByTheirLastExtension) {
    struct Case {
        const char* name;
        bool program;
    };
    const Case cases[] = {
        {"Invoice.pdf.desktop", true},
        {"setup.sh", true},
        {"tool.AppImage", true},
        {"app.JAR", true},
        {"setup.exe", true},
        {"run.bat", true},
        {"installer.run", true},
        {"firmware.bin", true},
        {"script.py", true},
        {"package.deb", true},
        {"report.csv", false},
        {"notes.txt", false},
        {"photo.jpeg", false},
        {"archive.tar.gz", false},
        {"desktop", false},
        {"sh", false},
        {"report.sh.pdf", false},
        {"a.desktop.txt", false},
        {"", false},
        {".desktop", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_program_name(c.name), c.program) << c.name;
}

}  // namespace
}  // namespace karvo::view
