#include "download/file_job.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include "core/fd.h"
#include "core/own_file.h"
#include "core/paths.h"
#include "core/text.h"
#include "download/target_state.h"
#include "http/reason.h"
#include "http/request.h"

namespace lkl::download {

namespace {

// Small pieces (TLS records are 16 KiB) are gathered into blocks of this size
// before they are written: far fewer system calls, little memory for 12 at
// once. Pieces at least kDirectWrite long are written as they are, which saves
// copying every byte once more.
constexpr std::size_t kWriteBlock = std::size_t{256} * 1024;
constexpr std::size_t kDirectWrite = std::size_t{64} * 1024;
// The transport's receive buffer; larger pieces mean fewer callbacks per
// megabyte.
constexpr std::size_t kReceiveBuffer = std::size_t{256} * 1024;

// The name alone: a folder put there stays.
void remove_quietly(const std::filesystem::path& path) {
    ::unlink(path.c_str());
}

}  // namespace

std::optional<std::uint64_t> content_range_start(std::string_view value) {
    value = trim_blanks(value);
    constexpr std::string_view unit = "bytes";
    if (value.size() <= unit.size() ||
        !equals_ignore_ascii_case(value.substr(0, unit.size()), unit))
        return std::nullopt;
    value.remove_prefix(unit.size());
    if (value.front() != ' ' && value.front() != '\t')
        return std::nullopt;
    value = trim_blanks(value);
    std::size_t dash = value.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    return parse_decimal(value.substr(0, dash));
}

FileJob::FileJob(const DownloadItem& item, const ByteCallback& on_bytes)
    : item_(item), on_bytes_(on_bytes), part_(part_path(item.target)) {}

FileJob::~FileJob() {
    if (fd_ >= 0)
        ::close(fd_);
}

Result<void> FileJob::prepare() {
    auto parent = std::filesystem::path(item_.target).parent_path();
    if (!parent.empty())
        LKL_TRY(lkl::create_directories(parent));
    // A folder at the part name fails the item before anything is asked for;
    // a link or any other file that is not the launcher's is gone from it.
    LKL_TRY(claim_own_name(part_));
    return {};
}

void FileJob::begin_attempt() {
    ++attempt_;
    // Only a part file of the launcher's own is resumed; anything else at
    // its name is removed and the file fetched afresh.
    auto found = claim_own_name(part_);
    part_identity_.reset();
    offset_ = 0;
    if (found.ok() && *found) {
        part_identity_ = identity_of(**found);
        offset_ = static_cast<std::uint64_t>((*found)->st_size);
    }
    prefix_hashed_ = false;
    digest_.reset();
    if (item_.digest)
        digest_.emplace(item_.digest->kind);
}

bool FileJob::wants_prefix_hash() const {
    return offset_ > 0 && digest_ && !prefix_hashed_;
}

void FileJob::hash_prefix() {
    // The bytes already stored go through the digest before the request is
    // sent, so a resumed file needs no second read once its rest has arrived.
    digest_->reset();
    auto part = open_measured_part(O_RDONLY, offset_);
    prefix_hashed_ = part.ok() && digest_file_range(part->get(), 0, offset_, *digest_).ok();
}

Result<std::unique_ptr<http::Transfer>> FileJob::make_transfer(const http::ClientConfig& config,
                                                               const DownloadOptions& options) {
    failure_.reset();
    remove_part_ = false;
    restart_ = false;
    part_whole_ = false;
    digest_streaming_ = false;
    hash_apart_ = false;
    trailing_.reset();
    hash_apart_from_ = options.hash_apart_from;
    largest_ = item_.size.value_or(options.largest_sizeless_file);

    http::Request request;
    request.url = item_.url;
    if (offset_ > 0)
        request.headers.add("Range", "bytes=" + std::to_string(offset_) + "-");
    request.read_idle_timeout = options.read_idle_timeout;
    request.receive_buffer = kReceiveBuffer;

    http::StreamHandlers handlers;
    handlers.on_head = [this](const http::ResponseHead& head) { return on_head(head); };
    handlers.on_chunk = [this](std::string_view chunk) { return on_chunk(chunk); };
    auto transfer = http::Transfer::create(config, request, std::move(handlers));
    if (!transfer.ok()) {
        error_ = http::error_from_http(transfer.error());
        return *error_;
    }
    return transfer.release_value();
}

http::Next FileJob::on_head(const http::ResponseHead& head) {
    auto status_failure = [&] {
        failure_ =
            new_error(ErrorCode::download, http::status_line_text(head.status) + ": " + item_.url);
        remove_part_ = true;
        return http::Next::stop;
    };
    if (head.status == 206) {
        auto range = head.headers.get("Content-Range");
        auto start = range ? content_range_start(*range) : std::nullopt;
        if (!start || *start != offset_) {
            // Appending bytes from another offset would corrupt the file. With
            // a part file, start over from zero; without one nothing was asked
            // for, and a partial answer to a whole request is of no use.
            if (offset_ == 0)
                return status_failure();
            restart_ = true;
            return http::Next::stop;
        }
        digest_streaming_ = offset_ > 0 ? prefix_hashed_ : digest_.has_value();
        length_ = offset_;
        hash_apart_ = digest_streaming_ && large_rest();
        if (!open_part(offset_ > 0))
            return http::Next::stop;
        if (offset_ > 0)
            on_bytes_(offset_);
        start_trailing();
        return http::Next::proceed;
    }
    if (head.status >= 200 && head.status <= 299) {
        if (digest_)
            digest_->reset();
        digest_streaming_ = digest_.has_value();
        length_ = 0;
        hash_apart_ = digest_streaming_ && large_rest();
        if (!open_part(false))
            return http::Next::stop;
        start_trailing();
        return http::Next::proceed;
    }
    if (head.status == 416 && offset_ > 0 && item_.size && offset_ == *item_.size && item_.digest) {
        // Nothing is left past the end: the part file already holds the
        // whole file, which is checked instead of fetched again. Without a
        // digest nothing could tell it from other bytes of that length.
        part_whole_ = true;
        return http::Next::stop;
    }
    return status_failure();
}

http::Next FileJob::on_chunk(std::string_view chunk) {
    // A server that sends more than the item holds, or than any file without
    // a size may hold, could go on for ever; what it sent cannot be the file,
    // and nothing past the bound is stored.
    if (chunk.size() > largest_ || length_ > largest_ - chunk.size()) {
        failure_ = wrong_content();
        remove_part_ = true;
        return http::Next::stop;
    }
    length_ += chunk.size();
    if (digest_streaming_)
        digest_->update(chunk);
    if (!store(chunk))
        return http::Next::stop;
    if (trailing_)
        trailing_->written(length_ - buffer_.size());
    on_bytes_(chunk.size());
    return http::Next::proceed;
}

Result<UniqueFd> FileJob::open_measured_part(int flags, std::uint64_t length) const {
    if (!part_identity_)
        return error_from_io(ENOENT);
    OwnFile part = LKL_TRY(open_own_file(part_, flags));
    if (identity_of(part.info) != *part_identity_ ||
        static_cast<std::uint64_t>(part.info.st_size) != length)
        return error_from_io(ENOENT);
    return std::move(part.fd);
}

bool FileJob::open_part(bool append) {
    // Readable as well when its digest reads it back beside the transfer.
    int access = hash_apart_ ? O_RDWR : O_WRONLY;
    if (append) {
        // The bytes asked for follow those of the part file measured before
        // the request. Anything else at its name by now is not that file, and
        // the file is fetched whole instead.
        auto part = open_measured_part(access | O_APPEND, offset_);
        if (!part.ok()) {
            restart_ = true;
            return false;
        }
        fd_ = part->release();
        return true;
    }
    auto part = open_own_file(part_, access | O_CREAT | O_TRUNC);
    if (!part.ok()) {
        failure_ = part.release_error();
        return false;
    }
    part_identity_ = identity_of(part->info);
    fd_ = part->fd.release();
    return true;
}

bool FileJob::large_rest() const {
    return item_.size && *item_.size >= length_ && *item_.size - length_ >= hash_apart_from_;
}

void FileJob::start_trailing() {
    if (!hash_apart_)
        return;
    // A descriptor of the very file this job writes, whatever happens to its
    // name meanwhile.
    UniqueFd reader(::fcntl(fd_, F_DUPFD_CLOEXEC, 0));
    if (reader)
        trailing_ = TrailingDigest::start(std::move(reader), length_, *digest_, wake_);
    if (trailing_) {
        digest_streaming_ = false;
        digest_.reset();  // the digest's thread holds it now
    }
    // Without a thread the bytes are hashed here as they arrive.
}

bool FileJob::part_matches() const {
    auto part = open_measured_part(O_RDONLY, length_);
    return part.ok() && hash_matches(part->get(), item_.digest);
}

bool FileJob::store(std::string_view bytes) {
    if (bytes.size() >= kDirectWrite) {
        if (!buffer_.empty() && !write_buffer())
            return false;
        auto written = write_all(fd_, bytes);
        if (written.ok())
            return true;
        failure_ = written.release_error();
        return false;
    }
    if (buffer_.capacity() == 0)
        buffer_.reserve(kWriteBlock);
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return buffer_.size() < kWriteBlock || write_buffer();
}

bool FileJob::write_buffer() {
    auto written = write_all(fd_, std::string_view(buffer_.data(), buffer_.size()));
    if (!written.ok())
        failure_ = written.release_error();
    buffer_.clear();
    return written.ok();
}

bool FileJob::close_part() {
    if (fd_ < 0)
        return true;
    bool ok = buffer_.empty() || write_buffer();
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && ok) {
        failure_ = error_from_errno();
        ok = false;
    }
    buffer_.clear();
    return ok;
}

Error FileJob::wrong_content() const {
    return new_error(ErrorCode::checksum, item_.url);
}

FileJob::Outcome FileJob::fail(Error error) {
    error_ = std::move(error);
    return Outcome::failed;
}

FileJob::Outcome FileJob::finish(const Result<http::ResponseHead, http::HttpError>& result) {
    // Whatever ends this transfer but a complete file stops the digest beside
    // it and waits for its thread.
    std::unique_ptr<TrailingDigest> trailing = std::move(trailing_);
    if (restart_) {
        // The server sent a range other than the one asked for, or the part
        // file is no longer the one measured: drop it and fetch the whole
        // file within the same attempt.
        if (::unlink(part_.c_str()) != 0 && errno != ENOENT)
            return fail(error_from_errno());
        part_identity_.reset();
        offset_ = 0;
        prefix_hashed_ = false;
        if (digest_)
            digest_->reset();
        return Outcome::restart;
    }
    if (part_whole_) {
        length_ = offset_;
        bool matches = prefix_hashed_
                           ? digest_text_matches(digest_->finish_hex(), item_.digest->hex)
                           : part_matches();
        if (matches)
            return Outcome::succeeded;
        remove_quietly(part_);
        return fail(wrong_content());
    }
    if (failure_) {
        // A write that failed is not tried again on close.
        if (fd_ >= 0) {
            buffer_.clear();
            ::close(fd_);
            fd_ = -1;
        }
        if (remove_part_)
            remove_quietly(part_);
        return fail(*failure_);
    }
    if (!result.ok()) {
        // What arrived stays in the part file for the next attempt to resume.
        close_part();
        return fail(http::error_from_http(result.error()));
    }
    if (fd_ < 0)
        return fail(http::error_from_http(http::HttpError{}));
    if (!close_part())
        return fail(*failure_);
    // A file of another length is as wrong as one with another digest, also
    // for an item that has no digest; so is one past the bound that a part
    // file of an earlier run had already passed.
    if ((item_.size && length_ != *item_.size) || length_ > largest_) {
        remove_quietly(part_);
        return fail(wrong_content());
    }
    if (item_.digest) {
        if (trailing) {
            trailing->finish(length_);
            trailing_ = std::move(trailing);
            return Outcome::hashing;
        }
        bool matches = digest_streaming_
                           ? digest_text_matches(digest_->finish_hex(), item_.digest->hex)
                           : part_matches();
        if (!matches) {
            remove_quietly(part_);
            return fail(wrong_content());
        }
    }
    return Outcome::succeeded;
}

bool FileJob::hashed() const {
    return !trailing_ || trailing_->done();
}

FileJob::Outcome FileJob::finish_hashing() {
    Result<std::string> computed =
        trailing_ ? trailing_->result()
                  : Result<std::string>(new_error(ErrorCode::internal, "no digest was running"));
    trailing_.reset();
    if (!computed.ok() || !digest_text_matches(*computed, item_.digest->hex)) {
        remove_quietly(part_);
        return fail(wrong_content());
    }
    return Outcome::succeeded;
}

Result<void> FileJob::commit() {
    // Only the file this job wrote, or measured and checked, becomes the
    // target: never a link or another file that took the part name since. A
    // name swapped between the look and the rename is found at the target
    // afterwards and taken away again.
    if (!part_identity_ || !name_holds(part_, *part_identity_))
        return error_from_io(ENOENT);
    std::error_code ec;
    std::filesystem::rename(part_, item_.target, ec);
    if (ec)
        return error_from_io(ec);
    if (!name_holds(item_.target, *part_identity_)) {
        remove_quietly(item_.target);
        return error_from_io(ENOENT);
    }
    return {};
}

void FileJob::abandon() {
    trailing_.reset();
    close_part();
}

}  // namespace lkl::download
