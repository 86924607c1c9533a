#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/fd.h"
#include "core/own_file.h"
#include "core/result.h"
#include "download/digest.h"
#include "download/item.h"
#include "download/options.h"
#include "download/trailing_digest.h"
#include "http/config.h"
#include "http/response.h"
#include "http/transfer.h"

namespace lkl::download {

// The download of one file as a sequence of steps that any driver can run: the
// single-file download blocks on each transfer, a pass drives many of them
// from one event loop. The job owns the part file while an attempt runs; the
// driver owns the transfers, the pauses and the count of attempts.
//
//   prepare()                    once; a failure ends the download
//   begin_attempt()              measures the part file
//   hash_prefix()                when wants_prefix_hash(); may run on the pool
//   make_transfer() ... run it ... finish(result)
//     restart   -> make_transfer() again (the part file was cut to zero)
//     failed    -> error(); pause, begin_attempt() again, or give up
//     succeeded -> commit()
//     hashing   -> once hashed(), finish_hashing(): succeeded or failed
//
// A large file is hashed on a thread of its own while it arrives (see
// TrailingDigest), so the thread that drives its transfer never waits for its
// digest; the digest is still checked before the part file takes the
// target's name.
class FileJob {
  public:
    enum class Outcome { succeeded, restart, failed, hashing };

    FileJob(const DownloadItem& item, const ByteCallback& on_bytes);
    ~FileJob();
    FileJob(const FileJob&) = delete;
    FileJob& operator=(const FileJob&) = delete;

    const DownloadItem& item() const { return item_; }
    const std::filesystem::path& part() const { return part_; }
    int attempt() const { return attempt_; }
    const Error& error() const { return *error_; }

    // Called from the digest's thread once a file hashed beside its
    // transfer has been hashed; a driver that waits on an event loop wakes
    // it here.
    void wake_when_hashed(std::function<void()> wake) { wake_ = std::move(wake); }

    Result<void> prepare();
    void begin_attempt();
    bool wants_prefix_hash() const;
    void hash_prefix();
    Result<std::unique_ptr<http::Transfer>> make_transfer(const http::ClientConfig& config,
                                                          const DownloadOptions& options);
    Outcome finish(const Result<http::ResponseHead, http::HttpError>& result);
    // After finish() said hashing: whether the digest has reached the end.
    bool hashed() const;
    // The digest checked: succeeded, or failed with "checksum" and the part
    // file removed. Waits for the digest when it has not reached the end.
    Outcome finish_hashing();
    Result<void> commit();
    // The transfer was dropped where it stood: keep what arrived, close the file.
    void abandon();
    // Ends the current attempt with an error the driver met (a transfer it
    // could not start).
    Outcome fail(Error error);

  private:
    http::Next on_head(const http::ResponseHead& head);
    http::Next on_chunk(std::string_view chunk);
    // Opens the part file, for writing anew or for appending to the part
    // measured at the attempt's start.
    bool open_part(bool append);
    bool large_rest() const;
    void start_trailing();
    // The part file this job measured or wrote, when its name still holds it
    // at that length.
    Result<UniqueFd> open_measured_part(int flags, std::uint64_t length) const;
    // The digest of that part file, read through its own descriptor.
    bool part_matches() const;
    bool store(std::string_view bytes);
    bool write_buffer();
    bool close_part();
    Error wrong_content() const;

    const DownloadItem& item_;
    const ByteCallback& on_bytes_;
    std::filesystem::path part_;
    int attempt_ = 0;
    std::optional<Error> error_;

    // The part file that this job found of its own or wrote, the one file it
    // may move onto the target.
    std::optional<FileIdentity> part_identity_;
    // The current request.
    std::uint64_t offset_ = 0;
    // The part file's length with the current answer's body so far.
    std::uint64_t length_ = 0;
    // The most the part file may hold: the item's size, or the bound for
    // files without one.
    std::uint64_t largest_ = 0;
    bool prefix_hashed_ = false;
    std::optional<StreamDigest> digest_;
    bool digest_streaming_ = false;
    // Files with at least this many bytes still to come are hashed beside
    // their transfer.
    std::uint64_t hash_apart_from_ = 0;
    bool hash_apart_ = false;
    std::unique_ptr<TrailingDigest> trailing_;
    std::function<void()> wake_;
    int fd_ = -1;
    std::vector<char> buffer_;
    std::optional<Error> failure_;  // set by a handler that stopped the transfer
    bool remove_part_ = false;
    bool restart_ = false;
    // Answered 416 for a range from the item's size, with a digest to check
    // the part against: the part may be the whole file.
    bool part_whole_ = false;
};

// "bytes 1000-1999/2000" -> 1000; none for anything else.
std::optional<std::uint64_t> content_range_start(std::string_view value);

}  // namespace lkl::download
