/*
 * Checks the life of a download on disk, in a real temporary folder. Reserving a name makes a
 * private directory beside the final file, the content is written to a path inside that directory,
 * and then the download is either completed, which moves the file to a free name, or discarded.
 * The tests play the engine by writing to that inner path themselves, and play other programs by
 * putting files in the folder between the calls. What counts at the end is the folder's full
 * listing, so a leftover shows up as well as a missing file.
 */
#include <gtest/gtest.h>

#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>

#include "view/download_file.hpp"

namespace karvo::view {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder of its own. The path holds only the process id, so tests in one
// process reuse it one after another, and the removal in TearDown is what keeps them apart.
class DownloadFile : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("karvo-downloads-" + std::to_string(::getpid()));
        // A killed run may have left a folder under a process id that has come round again, and
        // its files would shift the expected numbers.
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    // The stream is a temporary, so the file is flushed and closed by the end of the statement and
    // can be read or moved right after. An existing file is truncated, and a failure to open goes
    // unreported.
    void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Lists direct entries only, directories and dangling links included, so a reserved directory
    // that was not removed makes a comparison fail.
    std::set<std::string> names() {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path().filename().string());
        return found;
    }

    fs::path folder;
};

// Names are chosen twice. At reservation "report.csv" and the link use up the plain name and (1),
// so the two downloads get (2) and (3). At completion the name is tried again: second still finds
// (3) free, then first finds (2) and (3) taken and ends as (4). Completing them in this order is
// what forces the jump to (4).
TEST_F(DownloadFile, TheFirstFreeNameAndNothingExistingIsReplaced) {
    write(folder / "report.csv", "older");
    // Following the link would report that nothing is there, so a check for free names has to look
    // at the link itself.
    fs::create_symlink(folder / "nowhere", folder / "report (1).csv");  // a dangling link takes a name too

    const auto first = reserve_download(folder, "report.csv");
    const auto second = reserve_download(folder, "report.csv");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->holder, folder / "report (2).csv.part");
    EXPECT_EQ(second->holder, folder / "report (3).csv.part") << "a download under way holds its name";
    EXPECT_EQ(first->part, first->holder / "report (2).csv");
    EXPECT_TRUE(fs::is_empty(first->holder));
    // Only the owner may enter or list the directory. The mask drops the bits outside the ordinary
    // read, write and execute permissions before the comparison.
    EXPECT_EQ(fs::status(first->holder).permissions() & fs::perms::all, fs::perms::owner_all);

    // Another program takes the first one's name while it is downloading.
    write(folder / "report (2).csv", "taken meanwhile");
    write(second->part, "second");
    write(first->part, "first");
    EXPECT_EQ(complete_download(*second), folder / "report (3).csv");
    EXPECT_EQ(complete_download(*first), folder / "report (4).csv");

    EXPECT_EQ(read(folder / "report.csv"), "older");
    EXPECT_EQ(read(folder / "report (2).csv"), "taken meanwhile");
    EXPECT_EQ(read(folder / "report (3).csv"), "second");
    EXPECT_EQ(read(folder / "report (4).csv"), "first");
    EXPECT_EQ(names(), (std::set<std::string>{"report.csv", "report (1).csv", "report (2).csv", "report (3).csv",
                                              "report (4).csv"}))
        << "no temporary file is left";
}

// The engine writes the file it is given through "<file>.wkdownload", which it makes with a
// backup of whatever has that name ("<file>.wkdownload~", replaced), and then moves over the file.
// None of those names may belong to anybody: not to the user, not to another download.
TEST_F(DownloadFile, TheNamesTheEngineWritesThroughAreTheDownloadsOwn) {
    const std::string engine_names[] = {".wkdownload", ".wkdownload~"};
    for (const char* name : {"report.csv", "report (1).csv"}) {
        for (const auto& suffix : engine_names) write(folder / (std::string(name) + ".part" + suffix), "the user's");
    }
    // This file sits where the directory for the plain name would go, so the reservation has to
    // move on to another number instead of reusing or replacing it.
    write(folder / "report.csv.part", "the user's");
    const auto download = reserve_download(folder, "report.csv");
    const auto other = reserve_download(folder, "report.csv");
    ASSERT_TRUE(download && other);
    for (const auto* d : {&*download, &*other}) {
        for (const auto& suffix : engine_names) {
            // Appending with += extends the file name itself; the / operator would make a child
            // path instead.
            auto engine_file = d->part;
            engine_file += suffix;
            EXPECT_FALSE(fs::exists(fs::symlink_status(engine_file))) << engine_file;
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(d->part)));
    }
    // Separate parent directories keep the engine's side files of two downloads with similar names
    // from meeting.
    EXPECT_NE(download->part.parent_path(), other->part.parent_path());

    // What the engine leaves beside the file goes with the download, and nothing else does.
    write(download->part, "whole");
    write(download->part.string() + ".wkdownload~", "engine's backup");
    write(other->part.string() + ".wkdownload", "half");
    ASSERT_TRUE(complete_download(*download));
    discard_download(*other);
    std::set<std::string> expected{"report.csv.part"};
    for (const char* name : {"report.csv", "report (1).csv"}) {
        for (const auto& suffix : engine_names) {
            expected.insert(std::string(name) + ".part" + suffix);
            EXPECT_EQ(read(folder / (std::string(name) + ".part" + suffix)), "the user's");
        }
    }
    // Nobody takes the reserved name in this test, so the completed file keeps the name it had
    // inside its directory. Using that name avoids fixing the number here.
    expected.insert(download->part.filename().string());
    EXPECT_EQ(names(), expected);
    EXPECT_EQ(read(folder / download->part.filename()), "whole");
}

// The engine notes the address a file came from in the file; a signed address's token stays out.
TEST_F(DownloadFile, TheNotedOriginKeepsNoQueryOrFragment) {
    // The value comes back without a terminating zero, so the string is built from the returned
    // size. A missing attribute, or one longer than the buffer, gives nullopt.
    const auto attribute = [](const fs::path& file, const char* name) -> std::optional<std::string> {
        char value[512];
        const auto size = ::getxattr(file.c_str(), name, value, sizeof value);
        if (size < 0) return std::nullopt;
        return std::string(value, std::size_t(size));
    };
    struct Case {
        std::string noted;
        std::string kept;
    };
    const Case cases[] = {
        {"https://service.test/export/report.csv?X-Signature=secret&expires=1#top",
         "https://service.test/export/report.csv"},
        {"https://service.test/export/report.csv#part", "https://service.test/export/report.csv"},
        {"https://service.test/export/report.csv", "https://service.test/export/report.csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.noted);
        const auto download = reserve_download(folder, "report.csv");
        ASSERT_TRUE(download);
        write(download->part, "whole");
        // The attribute is set before completion, as the engine would do it, because completing is
        // the step that trims it. The text is cut at the first '?' or '#', and a value with
        // neither stays whole.
        if (::setxattr(download->part.c_str(), "user.xdg.origin.url", c.noted.data(), c.noted.size(), 0) != 0) {
            discard_download(*download);
            GTEST_SKIP() << "the file system keeps no extended attributes";
        }
        const auto saved = complete_download(*download);
        ASSERT_TRUE(saved);
        // The folder is not emptied between rounds, so later rounds are saved under numbered
        // names; the returned path is the one to look at.
        EXPECT_EQ(attribute(*saved, "user.xdg.origin.url"), c.kept);
    }
}

TEST_F(DownloadFile, ADiscardedDownloadLeavesNothing) {
    const auto download = reserve_download(folder, "notes");
    ASSERT_TRUE(download);
    write(download->part, "half");
    write(download->part.string() + ".wkdownload", "half");
    discard_download(*download);
    EXPECT_TRUE(names().empty());
}

// The target folder is never created or replaced: both a plain file in its place and a missing
// folder make the reservation fail.
TEST_F(DownloadFile, AFolderThatCannotBeWrittenIsAnError) {
    write(folder / "file", "not a folder");
    EXPECT_FALSE(reserve_download(folder / "file", "report.csv"));
    EXPECT_FALSE(reserve_download(folder / "missing", "report.csv"));

    // The temporary file went away before completion: an error, and no file appears.
    const auto download = reserve_download(folder, "report.csv");
    ASSERT_TRUE(download);
    // Nothing was written to the inner path, which to completion looks the same as a file that has
    // been removed. Discarding afterwards still clears the reserved directory.
    EXPECT_FALSE(complete_download(*download));
    discard_download(*download);
    EXPECT_EQ(names(), (std::set<std::string>{"file"}));
}

}  // namespace
}  // namespace karvo::view
