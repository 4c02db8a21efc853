#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "view/download_file.hpp"

namespace karvo::view {
namespace {

namespace fs = std::filesystem;

class DownloadFile : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("karvo-downloads-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::set<std::string> names() {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path().filename().string());
        return found;
    }

    fs::path folder;
};

TEST_F(DownloadFile, TheFirstFreeNameAndNothingExistingIsReplaced) {
    write(folder / "report.csv", "older");
    fs::create_symlink(folder / "nowhere", folder / "report (1).csv");  // a dangling link takes a name too

    const auto first = reserve_download(folder, "report.csv");
    const auto second = reserve_download(folder, "report.csv");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->part, folder / "report (2).csv.part");
    EXPECT_EQ(second->part, folder / "report (3).csv.part") << "a download under way holds its name";
    EXPECT_EQ(fs::file_size(first->part), 0u);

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

TEST_F(DownloadFile, ADiscardedDownloadLeavesNothing) {
    const auto download = reserve_download(folder, "notes");
    ASSERT_TRUE(download);
    write(download->part, "half");
    discard_download(*download);
    EXPECT_TRUE(names().empty());
}

TEST_F(DownloadFile, AFolderThatCannotBeWrittenIsAnError) {
    write(folder / "file", "not a folder");
    EXPECT_FALSE(reserve_download(folder / "file", "report.csv"));
    EXPECT_FALSE(reserve_download(folder / "missing", "report.csv"));

    // The temporary file went away before completion: an error, and no file appears.
    const auto download = reserve_download(folder, "report.csv");
    ASSERT_TRUE(download);
    fs::remove(download->part);
    EXPECT_FALSE(complete_download(*download));
    EXPECT_EQ(names(), (std::set<std::string>{"file"}));
}

}  // namespace
}  // namespace karvo::view
