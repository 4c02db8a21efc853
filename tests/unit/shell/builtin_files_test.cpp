#include "builtin_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "texts/catalogue.hpp"

namespace karvo::builtin {
namespace {

using nlohmann::json;

std::string read_ui_file(const std::string& name) {
    std::ifstream in(std::string(KARVO_UI_DIR) + "/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(BuiltinFiles, EveryFileIsServedByteForByteWithItsType) {
    const std::pair<const char*, const char*> expected[] = {
        {"login.html", "text/html"},   {"login.js", "text/javascript"},  {"offline.html", "text/html"},
        {"stopped.html", "text/html"}, {"return.js", "text/javascript"}, {"i18n.js", "text/javascript"},
        {"app.css", "text/css"},
    };
    EXPECT_EQ(files().size(), std::size(expected) + 2) << "and the pages' texts in each of the two languages";
    for (const auto& [name, type] : expected) {
        SCOPED_TRACE(name);
        const std::string source = read_ui_file(name);
        ASSERT_FALSE(source.empty());
        for (const char* language : {"en", "tr"}) {
            const auto served = lookup(std::string("/") + name, language);
            ASSERT_TRUE(served);
            EXPECT_EQ(served->content_type, type);
            EXPECT_EQ(served->bytes, source);
        }
        const std::string path = std::string("/") + name;
        const auto& file = *std::find_if(files().begin(), files().end(), [&](const File& f) { return f.path == path; });
        EXPECT_LT(file.compressed.size(), source.size()) << "stored compressed";
    }
    for (const char* missing : {"/", "/login", "/ui/login.html", "login.html", "/LOGIN.HTML", "/login.html/",
                                "/en/texts.js", "/texts.tr.js"}) {
        SCOPED_TRACE(missing);
        EXPECT_FALSE(lookup(missing, "en"));
        EXPECT_FALSE(lookup(missing, "tr"));
    }
}

// texts.js holds the texts of one language, the program's own table as the catalogue made it.
TEST(BuiltinFiles, ThePagesTextsAreTheCataloguesInTheLanguageAsked) {
    for (const auto language : {texts::Language::English, texts::Language::Turkish}) {
        const std::string tag(texts::tag(language));
        SCOPED_TRACE(tag);
        const auto served = lookup("/texts.js", tag);
        ASSERT_TRUE(served);
        EXPECT_EQ(served->content_type, "text/javascript");
        // One statement: the catalogue's object given to the pages.
        static const std::string statement = "window.karvoTexts = ";
        const std::size_t start = served->bytes.find(statement);
        ASSERT_NE(start, std::string::npos) << served->bytes;
        const std::size_t end = served->bytes.rfind("};");
        ASSERT_NE(end, std::string::npos);
        const json script = json::parse(
            served->bytes.substr(start + statement.size(), end + 1 - start - statement.size()), nullptr, false);
        ASSERT_FALSE(script.is_discarded()) << served->bytes;
        EXPECT_EQ(script["language"], tag);
        json expected = json::object();
        if (language == texts::Language::Turkish) {
            for (const texts::Entry& entry : texts::catalogue()) {
                expected[std::string(entry.english)] = std::string(entry.turkish);
            }
        }
        EXPECT_EQ(script["texts"], expected);
    }
    EXPECT_FALSE(lookup("/texts.js", "de")) << "no texts for a language the program does not speak";
}

// A key the pages use but the catalogue lacks would leave that text English on a Turkish desktop.
TEST(BuiltinFiles, EveryTextThePagesTranslateIsInTheCatalogue) {
    std::set<std::string> catalogue;
    for (const texts::Entry& entry : texts::catalogue()) catalogue.emplace(entry.english);
    // Keyed markup, and the literal texts the scripts pass to the translation function.
    const std::regex markup(R"re(data-i18n(?:-title|-host)?="([^"]+)")re");
    const std::regex call(R"re(\b(?:t|translate)\(\s*(?:'([^']+)'|\w+\s*\?\s*'([^']+)'\s*:\s*'([^']+)'))re");
    std::set<std::string> used;
    for (const char* name : {"login.html", "offline.html", "stopped.html", "login.js", "return.js"}) {
        const std::string source = read_ui_file(name);
        const std::regex& pattern = std::string(name).ends_with(".html") ? markup : call;
        for (auto match = std::sregex_iterator(source.begin(), source.end(), pattern); match != std::sregex_iterator();
             ++match) {
            for (std::size_t group = 1; group < match->size(); ++group) {
                if ((*match)[group].matched) used.insert((*match)[group].str());
            }
        }
    }
    EXPECT_GE(used.size(), 30u) << "the pages' texts were found";
    for (const auto& key : used) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(catalogue.contains(key));
    }
}

}  // namespace
}  // namespace karvo::builtin
