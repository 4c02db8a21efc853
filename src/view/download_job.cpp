/*
 * Follows one download from the reserved temporary file to its end. destination() records the name
 * and reserves the file, progress() updates the byte counts, and finished() or failed() ends the
 * job. Once the state is no longer Running these calls change nothing, so the first ending stands.
 * m_partial is set just while a private folder is held: discard() or a successful completion
 * clears it.
 */
#include "view/download_job.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <utility>

#include "view/download_name.hpp"

namespace karvo::view {
namespace {

constexpr std::uint64_t least_room = 64 * 1024;

// Whether the folder has less room left than the rest of the download needs (or next to none).
bool out_of_space(const std::filesystem::path& folder, std::uint64_t still_needed) {
    struct statvfs info {};
    // If the file system cannot be queried, space is not blamed and the caller reports the folder
    // instead.
    if (::statvfs(folder.c_str(), &info) != 0) return false;
    // f_bavail counts the blocks open to unprivileged users; widening it first keeps the product
    // in 64 bits.
    const std::uint64_t available = std::uint64_t(info.f_bavail) * info.f_frsize;
    return available < std::max(still_needed, least_room);
}

}  // namespace

DownloadJob::DownloadJob(texts::Language language) : m_language(language) {}

DownloadJob::~DownloadJob() {
    if (running()) discard();
}

std::optional<std::filesystem::path> DownloadJob::destination(const Result<std::filesystem::path>& folder,
                                                              std::string_view suggested) {
    if (!running()) return std::nullopt;
    m_name = safe_file_name(suggested);
    m_location = m_name;
    // The member fail() hides the namespace function, hence the qualified call, which sends a
    // folder error down the same path as a failed reservation.
    auto partial = folder ? reserve_download(*folder, m_name) : Result<PartialDownload>(karvo::fail(folder.error()));
    if (!partial) {
        fail(download_texts(m_language).failed_folder, "not saved: " + partial.error().message);
        return std::nullopt;
    }
    m_partial = std::move(*partial);
    return m_partial->part;
}

void DownloadJob::progress(Transfer transfer) {
    if (running()) m_transfer = transfer;
}

void DownloadJob::finished(Transfer transfer) {
    if (!running() || !m_partial) return;  // failed first
    m_transfer = transfer;
    const auto& texts = download_texts(m_language);
    // With 1000 bytes announced and 900 received the file is discarded; an unknown total cannot be
    // checked, so such a file is accepted.
    if (transfer.total && transfer.received < *transfer.total) return fail(texts.failed_network, "");
    auto saved = complete_download(*m_partial);
    if (!saved) return fail(texts.failed_folder, "not saved: " + saved.error().message);
    m_partial.reset();
    m_saved = std::move(*saved);
    m_name = m_saved.filename().string();
    m_location = m_saved.string();
    end(DownloadState::Done, with_folder(texts.saved, m_saved.parent_path().filename().string()));
}

void DownloadJob::failed(DownloadError error, Transfer transfer, const std::string& detail) {
    if (!running()) return;
    m_transfer = transfer;
    const auto& texts = download_texts(m_language);
    switch (error) {
        // Discards directly, since fail() would record Failed and a problem.
        case DownloadError::CancelledByUser: discard(); return end(DownloadState::Cancelled, texts.cancelled);
        case DownloadError::Network: return fail(texts.failed_network, "failed: " + detail);
        case DownloadError::Destination:
            if (m_partial) {
                // With no total, still_needed becomes 0 and the least_room floor alone decides.
                // Space is measured before fail() deletes the partial file, which could free the
                // very room that was short.
                const auto total = transfer.total.value_or(transfer.received);
                const auto still_needed = total > transfer.received ? total - transfer.received : 0;
                const bool full = out_of_space(m_partial->folder, still_needed);
                return fail(full ? texts.failed_space : texts.failed_folder, "failed: " + detail);
            }
            break;
        case DownloadError::Other: break;
    }
    fail(texts.failed, "failed: " + detail);
}

std::string DownloadJob::status() const {
    if (running()) return progress_text(m_transfer.received, m_transfer.total, m_language);
    return m_ended;
}

std::optional<double> DownloadJob::fraction() const {
    if (!m_transfer.total || *m_transfer.total == 0) return std::nullopt;
    return std::min(1.0, double(m_transfer.received) / double(*m_transfer.total));
}

void DownloadJob::end(DownloadState state, std::string line) {
    m_state = state;
    m_ended = std::move(line);
}

void DownloadJob::fail(std::string line, std::string problem) {
    discard();
    m_problem = std::move(problem);
    end(DownloadState::Failed, std::move(line));
}

void DownloadJob::discard() {
    if (m_partial) discard_download(*m_partial);
    m_partial.reset();
}

}  // namespace karvo::view
