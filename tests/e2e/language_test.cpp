// The program's own words follow one rule: on a desktop that prefers English, then Turkish, the
// built-in pages, the download bar and the sign-in's own refusals are all Turkish, while the web
// views still ask pages in both languages.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness.hpp"
#include "texts/catalogue.hpp"
#include "view/download_text.hpp"

namespace karvo::e2e {
namespace {

using nlohmann::json;

// The desktop's languages as a user sets them, English first; the process's locale stays "C".
void prefer_english_then_turkish() { ::setenv("LANGUAGE", "en:tr", 1); }

std::string text_of(TestShell& shell, const shell::Window& window, const std::string& id) {
    const std::string shown =
        script(shell, window,
               "const e = document.getElementById('" + id + "'); return e.hidden ? '<hidden>' : e.textContent;");
    return shown.empty() ? "<no answer>" : json::parse(shown).get<std::string>();
}

using Language = ProgramTest;

TEST_F(Language, TheSignInPageAndTheDownloadBarSpeakTurkishWhenTheDesktopAlsoPrefersIt) {
    prefer_english_then_turkish();
    run([&](TestShell& shell) {
        const auto login = wait_sign_in_page(shell);
        ASSERT_TRUE(login);
        EXPECT_EQ(script(shell, *login, "return document.documentElement.lang;"), "\"tr\"");
        EXPECT_EQ(script(shell, *login, "return document.title;"),
                  json(texts::translate("Sign in to Karvo", texts::Language::Turkish)).dump());
        EXPECT_EQ(text_of(shell, *login, "signin-submit"), texts::translate("Sign in", texts::Language::Turkish));
        EXPECT_NE(text_of(shell, *login, "signin-submit"), "Sign in");

        const auto main = open_main_loaded(shell, "/downloads");
        ASSERT_TRUE(main);
        // The service's pages are still asked for in the desktop's languages, in its order.
        std::string accepted = "<no request>";
        for (const auto& request : service->requests()) {
            if (request.path != "/downloads") continue;
            const auto found = request.headers.find("accept-language");
            accepted = found == request.headers.end() ? "<none>" : found->second;
        }
        EXPECT_EQ(accepted.find("en"), 0u) << accepted;
        EXPECT_NE(accepted.find("tr"), std::string::npos) << accepted;

        ASSERT_TRUE(click(shell, *main, "#notes"));
        const auto& bar = view::download_texts(texts::Language::Turkish);
        const std::vector<std::string> expected = {"notes.txt", view::with_folder(bar.saved, "Downloads"), bar.open,
                                                   bar.show_in_folder};
        std::vector<std::vector<std::string>> lines;
        const bool shown = wait_until([&] {
            const auto read = shell.download_lines(main->id());
            if (!read) return false;
            lines = *read;
            return std::any_of(lines.begin(), lines.end(), [&](const auto& line) {
                return std::all_of(expected.begin(), expected.end(), [&](const auto& text) {
                    return std::find(line.begin(), line.end(), text) != line.end();
                });
            });
        });
        EXPECT_TRUE(shown) << "the download bar shows " << ::testing::PrintToString(lines);
        EXPECT_NE(bar.open, "Open");
    });
}

TEST_F(Language, TheSignInSaysInTurkishThatTheServiceCannotBeReached) {
    prefer_english_then_turkish();
    run([&](TestShell& shell) {
        const auto login = wait_sign_in_page(shell);
        ASSERT_TRUE(login);
        ASSERT_EQ(text_of(shell, *login, "signin-error"), "<hidden>") << "the service answered the page";
        service->stop();
        script(shell, *login, R"(
            document.getElementById('email').value = 'demo@karvo.test';
            document.getElementById('password').value = 'karvo-demo';
            return true;)");
        ASSERT_TRUE(click(shell, *login, "#signin-submit"));
        // The sign-in command's own text: the page checked the form, and the service's answer did not come.
        EXPECT_TRUE(wait_until([&] {
            return text_of(shell, *login, "signin-error") == "Karvo’e ulaşılamıyor. Bağlantınızı kontrol edin.";
        })) << text_of(shell, *login, "signin-error");
    });
}

}  // namespace
}  // namespace karvo::e2e
