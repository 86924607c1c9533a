/*
 * Drives one FileJob on the calling thread: each attempt measures the part file and runs transfers
 * until one ends in something other than a restart, then commits, pauses or gives up.
 */
#include "download/download_file.h"

#include <thread>

#include "download/file_job.h"

namespace lkl::download {

namespace {

void pause(const DownloadOptions& options, std::chrono::milliseconds length) {
    if (options.sleep)
        options.sleep(length);
    else
        std::this_thread::sleep_for(length);
}

}  // namespace

Result<void> download_file(const DownloadItem& item, http::Client& client,
                           const ByteCallback& on_bytes, const DownloadOptions& options) {
    FileJob job(item, on_bytes);
    LKL_TRY(job.prepare());
    while (true) {
        job.begin_attempt();
        if (job.wants_prefix_hash())
            job.hash_prefix();
        FileJob::Outcome outcome = FileJob::Outcome::restart;
        // A restart has set the offset to zero, so the next request fetches the whole file without
        // a pause.
        while (outcome == FileJob::Outcome::restart) {
            auto transfer = job.make_transfer(client.config(), options);
            // On failure make_transfer() has already stored the error that job.error() returns
            // below.
            if (!transfer.ok()) {
                outcome = FileJob::Outcome::failed;
                break;
            }
            auto result = client.run(**transfer);
            outcome = job.finish(result);
            if (outcome == FileJob::Outcome::hashing)
                outcome = job.finish_hashing();
        }
        if (outcome == FileJob::Outcome::succeeded)
            return job.commit();
        if (job.attempt() >= kAttempts)
            return job.error();
        // Attempts count from 1: the first failure waits retry_pauses[0], and the last has already
        // returned.
        pause(options, options.retry_pauses[job.attempt() - 1]);
    }
}

}  // namespace lkl::download
