#pragma once

// One download of a window, as its line in the download bar shows it: where the file is written,
// how far it has come, how it ended, and the texts that say so. The backend forwards what the
// engine says of the transfer and renders the job; the job keeps the file's life: a temporary file
// reserved for the suggested name, completed to the first free final name when the whole file has
// come, and discarded when the download fails, is cancelled, or goes while it still runs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "view/download_file.hpp"
#include "view/download_text.hpp"

namespace karvo::view {

enum class DownloadState { Running, Done, Failed, Cancelled };

// Why the engine says a transfer failed.
enum class DownloadError {
    CancelledByUser,  // the program cancelled it on the user's word
    Network,          // the connection failed
    Destination,      // the file could not be written
    Other,
};

// How far a transfer has come: the bytes received, of the total the server announced for the file
// (none when it did not, or when it sent the body compressed).
struct Transfer {
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;
};

class DownloadJob {
public:
    explicit DownloadJob(texts::Language language);
    ~DownloadJob();
    DownloadJob(const DownloadJob&) = delete;
    DownloadJob& operator=(const DownloadJob&) = delete;

    // The engine asks where to write the file offered as `suggested`: the temporary file made for
    // its safe name in `folder`. Without one (no folder, or one that cannot be written to) the job
    // has failed, and the engine's transfer is to be cancelled.
    std::optional<std::filesystem::path> destination(const Result<std::filesystem::path>& folder,
                                                     std::string_view suggested);
    void progress(Transfer transfer);
    // The engine has written all it received: a whole file gets its final name; a transfer the
    // server cut short (it can still end as finished) is no file.
    void finished(Transfer transfer);
    // `detail` is the engine's word on what went wrong, for the log.
    void failed(DownloadError error, Transfer transfer, const std::string& detail);

    DownloadState state() const { return m_state; }
    bool running() const { return m_state == DownloadState::Running; }
    // The file's name as the line shows it (the safe name, then the name it was saved under), and
    // where it is (that name, then the saved file's path); empty until the engine has asked.
    const std::string& name() const { return m_name; }
    const std::string& location() const { return m_location; }
    // The file, once done.
    const std::filesystem::path& saved() const { return m_saved; }
    // The progress while it runs ("1.5 MB of 3.4 MB (44 %)"), then how it ended.
    std::string status() const;
    // The share received, when the total is known; at most 1.
    std::optional<double> fraction() const;
    // What went wrong, for the log ("not saved: …", "failed: …"), when the download failed other
    // than by the user's cancellation or a transfer cut short; empty otherwise.
    const std::string& problem() const { return m_problem; }

private:
    void end(DownloadState state, std::string line);
    void fail(std::string line, std::string problem);
    void discard();

    texts::Language m_language;
    DownloadState m_state = DownloadState::Running;
    Transfer m_transfer;
    std::optional<PartialDownload> m_partial;
    std::string m_name;
    std::string m_location;
    std::filesystem::path m_saved;
    std::string m_ended;  // the line once it has ended
    std::string m_problem;
};

}  // namespace karvo::view
