// A download's job driven as the engine drives it, on a real folder.

#include "view/download_job.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <set>
#include <string>

#include "texts/catalogue.hpp"

namespace karvo::view {
namespace {

namespace fs = std::filesystem;

// Gives each test a root directory with the download folder inside it. The extra level leaves room
// for things that must stay outside the folder, such as the plain file used as a bad destination,
// and the folder's own name is what the saved line shows.
class DownloadJobs : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // With both the process id and the test's name in the path, tests running in parallel
        // processes or one after another do not share files.
        root = fs::temp_directory_path() / ("karvo-job-" + std::to_string(::getpid()) + "-" + test->name());
        fs::remove_all(root);
        folder = root / "Downloads";
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(root); }

    static void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // While a job runs its temporary directory is listed here too, so an empty set after an end
    // means that the directory has gone as well as the file.
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path().filename().string());
        return found;
    }
    // A job whose engine has been told where to write, and has written `body` there.
    std::unique_ptr<DownloadJob> running(const std::string& suggested, const std::string& body,
                                         texts::Language language = texts::Language::English) {
        auto job = std::make_unique<DownloadJob>(language);
        const auto part = job->destination(folder, suggested);
        // A fatal assertion returns without a value and so cannot be used in a function that
        // returns the job. The check below keeps a failed destination from being dereferenced.
        EXPECT_TRUE(part);
        if (part) write(*part, body);
        return job;
    }

    fs::path root;
    fs::path folder;
};

// Follows a job through its normal order: destination, the engine's write, progress, finish. The
// name starts empty, becomes the suggested one when the destination is asked for, and changes to
// the numbered one once the file is saved. The location goes from the bare name to the full path
// at the same point.
TEST_F(DownloadJobs, AWholeFileGetsTheFirstFreeNameAndItsLineSaysWhere) {
    struct Case {
        texts::Language language;
        std::string saved_line;
    };
    const Case cases[] = {
        {texts::Language::English, "Saved to Downloads"},
        {texts::Language::Turkish,
         texts::fill(texts::translate("Saved to {folder}", texts::Language::Turkish), {{"folder", "Downloads"}})},
    };
    write(folder / "report.csv", "the user's own");
    std::set<std::string> expected{"report.csv"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.saved_line);
        DownloadJob job(c.language);
        EXPECT_EQ(job.name(), "") << "nothing is known before the engine asks";
        const auto part = job.destination(folder, "report.csv");
        ASSERT_TRUE(part);
        // The file sits one level down, in the job's temporary directory, so the download folder
        // is its grandparent.
        EXPECT_EQ(part->parent_path().parent_path(), folder);
        EXPECT_TRUE(fs::is_directory(part->parent_path())) << "the name is held while the file comes";
        EXPECT_FALSE(fs::exists(*part)) << "the engine makes the file itself";
        EXPECT_EQ(job.name(), "report.csv");
        EXPECT_EQ(job.location(), "report.csv");
        // Eight bytes, matching the total reported below. Progress of 4 out of 8 gives the
        // fraction 0.5.
        write(*part, "a,b\n1,2\n");

        job.progress({4, 8});
        EXPECT_TRUE(job.running());
        EXPECT_EQ(job.status(), progress_text(4, 8, c.language));
        EXPECT_EQ(job.fraction(), 0.5);

        job.finished({8, 8});
        EXPECT_EQ(job.state(), DownloadState::Done);
        // The set of expected names counts the rounds: it holds one name in the first, which leads
        // to (1), and two in the second, which leads to (2), because the first round's file stays
        // in the folder.
        const auto numbered = expected.size() == 1 ? "report (1).csv" : "report (2).csv";
        EXPECT_EQ(job.saved(), folder / numbered);
        EXPECT_EQ(job.name(), numbered);
        EXPECT_EQ(job.location(), (folder / numbered).string());
        EXPECT_EQ(job.status(), c.saved_line);
        EXPECT_EQ(job.problem(), "");
        EXPECT_EQ(read(job.saved()), "a,b\n1,2\n");
        expected.insert(numbered);
        EXPECT_EQ(names(), expected) << "no temporary file is left";
    }
    EXPECT_EQ(read(folder / "report.csv"), "the user's own");
}

// The suggested name tries to climb out of the folder and to make a hidden file. The test requires
// a direct child of the folder whose name has no leading dot, but leaves the exact spelling open.
TEST_F(DownloadJobs, ANameFromTheServerStaysInTheDownloadFolder) {
    auto job = running("../../.bashrc", "x");
    // Without a total the job cannot tell whether the file is short, so the finish counts as
    // whole.
    job->finished({1, std::nullopt});
    EXPECT_EQ(job->state(), DownloadState::Done);
    EXPECT_EQ(job->saved().parent_path(), folder);
    EXPECT_NE(job->name().front(), '.');
    EXPECT_EQ(names(), std::set<std::string>{job->name()});
}

// Each row ends a job in its own way after the same start and gives the state, the line for the
// user and the start of the log text. A job that fails through the engine logs "failed: ", one
// whose file cannot be put in place logs "not saved: ", and a cancelled or cut-short transfer logs
// nothing.
TEST_F(DownloadJobs, EveryOtherEndLeavesNothingAndSaysWhy) {
    const Transfer half{4, 8};
    struct Case {
        const char* name;
        // The path is passed along so that a row can tamper with the file before ending the job.
        std::function<void(DownloadJob&, const fs::path& part)> end;
        DownloadState state;
        const char* line;
        const char* problem;  // what the log says
    };
    const Case cases[] = {
        {"a transfer the server cut short", [&](DownloadJob& job, const fs::path&) { job.finished(half); },
         DownloadState::Failed, "The download was interrupted", ""},
        {"the connection failed",
         [&](DownloadJob& job, const fs::path&) { job.failed(DownloadError::Network, half, "connection reset"); },
         DownloadState::Failed, "The download was interrupted", "failed: connection reset"},
        {"the user cancelled it",
         [&](DownloadJob& job, const fs::path&) { job.failed(DownloadError::CancelledByUser, half, "cancelled"); },
         DownloadState::Cancelled, "Cancelled", ""},
        {"the file could not be written, with room to spare",
         [&](DownloadJob& job, const fs::path&) { job.failed(DownloadError::Destination, half, "write error"); },
         DownloadState::Failed, "The download folder cannot be written to", "failed: write error"},
        {"the rest of the file needs more room than any disk has",
         [&](DownloadJob& job, const fs::path&) {
             // The same error gives a different line depending on the bytes still to come. Here
             // they are the largest 64-bit number less 4, more than the free space can be; with
             // the half transfer only 4 bytes remain, so lack of room is not blamed.
             job.failed(DownloadError::Destination, {4, std::numeric_limits<std::uint64_t>::max()}, "write error");
         },
         DownloadState::Failed, "Not enough disk space", "failed: write error"},
        {"anything else", [&](DownloadJob& job, const fs::path&) { job.failed(DownloadError::Other, half, "odd"); },
         DownloadState::Failed, "The download failed", "failed: odd"},
        {"the temporary file went away before completion",
         [&](DownloadJob& job, const fs::path& part) {
             // The byte counts say the transfer is whole, so the failure can only come from moving
             // the missing file into place.
             fs::remove(part);
             job.finished({8, 8});
         },
         DownloadState::Failed, "The download folder cannot be written to", "not saved: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadJob job(texts::Language::English);
        const auto part = job.destination(folder, "report.csv");
        ASSERT_TRUE(part);
        // Four bytes, the amount the half transfer reports as received.
        write(*part, "a,b\n");
        job.progress(half);
        c.end(job, *part);
        EXPECT_EQ(job.state(), c.state);
        EXPECT_EQ(job.status(), c.line);
        EXPECT_TRUE(job.problem().starts_with(c.problem)) << job.problem();
        // An empty prefix matches every text, so the check above proves nothing for rows that
        // expect no problem. This one makes sure that those log nothing and that the others log
        // something.
        EXPECT_EQ(job.problem().empty(), std::string(c.problem).empty()) << job.problem();
        EXPECT_EQ(job.saved(), fs::path());
        EXPECT_TRUE(names().empty());

        // The engine's later word changes nothing.
        job.finished({8, 8});
        // The first end is final: neither a finish nor a failure after it may change the state or
        // the line, or bring a file back.
        job.failed(DownloadError::Network, half, "late");
        EXPECT_EQ(job.state(), c.state);
        EXPECT_EQ(job.status(), c.line);
        EXPECT_TRUE(names().empty());
    }
}

// The job fails inside the destination call itself, so the engine gets no path to write to. The
// last row hands in an error in place of a folder, which the job has to report like a folder it
// cannot use.
TEST_F(DownloadJobs, AFolderThatCannotBeWrittenFailsBeforeAnythingIsWritten) {
    write(root / "a file", "not a folder");
    const Result<fs::path> folders[] = {root / "a file", root / "missing", fail("there is no home folder")};
    for (const auto& where : folders) {
        SCOPED_TRACE(where ? where->string() : where.error().message);
        DownloadJob job(texts::Language::English);
        EXPECT_FALSE(job.destination(where, "notes.txt"));
        EXPECT_EQ(job.state(), DownloadState::Failed);
        EXPECT_EQ(job.name(), "notes.txt") << "the line still says which file";
        EXPECT_EQ(job.status(), "The download folder cannot be written to");
        EXPECT_TRUE(job.problem().starts_with("not saved: ")) << job.problem();
        // The engine's cancellation that follows reports nothing more.
        job.failed(DownloadError::CancelledByUser, {}, "cancelled");
        // Staying Failed matters because a plain cancellation would otherwise turn the state into
        // Cancelled and hide the real reason.
        EXPECT_EQ(job.state(), DownloadState::Failed);
    }
    // Neither bad destination is repaired: the plain file keeps its content and the missing folder
    // is not made.
    EXPECT_EQ(read(root / "a file"), "not a folder");
    EXPECT_FALSE(fs::exists(root / "missing"));
}

TEST_F(DownloadJobs, AJobThatGoesWhileRunningLeavesNothingAndAFinishedFileStays) {
    // The returned pointer is not kept, so the job is destroyed at the end of this statement while
    // still running, and its destructor has to clear the temporary directory.
    running("half.bin", "half of it");
    EXPECT_TRUE(names().empty());

    auto done = running("whole.bin", "all of it");
    // The body is 9 bytes long, so the counts describe a whole file. Once it is saved, destroying
    // the job must leave it alone.
    done->finished({9, 9});
    done.reset();
    EXPECT_EQ(names(), std::set<std::string>{"whole.bin"});

    // The engine never asked where to write: nothing to leave.
    DownloadJob unasked(texts::Language::English);
    unasked.finished({9, 9});
    EXPECT_TRUE(unasked.running()) << "a finish with no file of its own is not an end";
}

TEST_F(DownloadJobs, ProgressIsAShareOnlyOfAKnownTotal) {
    struct Case {
        Transfer transfer;
        std::optional<double> fraction;
    };
    const Case cases[] = {
        {{0, std::nullopt}, std::nullopt},
        {{1500, std::nullopt}, std::nullopt},
        {{0, 2000}, 0.0},
        {{1500, 2000}, 0.75},
        {{2000, 2000}, 1.0},
        {{2500, 2000}, 1.0},
    };
    // One job takes all the rows in turn, so a row with a known total must replace the empty
    // fraction left by the row before it.
    auto job = running("data.bin", "");
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.transfer.received << " of " << (c.transfer.total ? std::to_string(*c.transfer.total) : "?"));
        job->progress(c.transfer);
        EXPECT_EQ(job->fraction(), c.fraction);
        EXPECT_EQ(job->status(), progress_text(c.transfer.received, c.transfer.total, texts::Language::English));
    }
}

}  // namespace
}  // namespace karvo::view
