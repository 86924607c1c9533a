#include "download/digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <cerrno>
#include <utility>

#include "core/fd.h"
#include "core/own_file.h"
#include "core/tasks.h"
#include "core/text.h"

namespace lkl::download {

struct StreamDigest::Context {
    EVP_MD_CTX* ctx = nullptr;
    ~Context() { EVP_MD_CTX_free(ctx); }
};

namespace {

// Fetched once for the process: handing EVP_sha1() or EVP_sha256() to every
// init makes OpenSSL look the algorithm up in its providers again, a cost
// that counts when thousands of small files are checked.
const EVP_MD* fetch_algorithm(const char* name, const EVP_MD* (*fallback)()) {
    EVP_MD* fetched = EVP_MD_fetch(nullptr, name, nullptr);
    return fetched ? fetched : fallback();
}

const EVP_MD* algorithm(ExpectedDigest::Kind kind) {
    static const EVP_MD* const sha1 = fetch_algorithm("SHA1", EVP_sha1);
    static const EVP_MD* const sha256 = fetch_algorithm("SHA256", EVP_sha256);
    return kind == ExpectedDigest::Kind::sha1 ? sha1 : sha256;
}

// One read buffer per thread: hashing thousands of files must not allocate and
// fault in a fresh megabyte for each of them.
constexpr std::size_t kReadBlock = std::size_t{512} * 1024;
char* read_buffer() {
    thread_local std::unique_ptr<char[]> buffer(new char[kReadBlock]);
    return buffer.get();
}

// Feeds the file's bytes from `from` up to `to` (its end when none) into the
// digest, leaving the descriptor's position alone; gives how many were fed.
// The one read loop of every digest of a file on disk.
Result<std::uint64_t> feed_file(int fd, std::uint64_t from, std::optional<std::uint64_t> to,
                                StreamDigest& digest) {
    if (to && *to <= from)
        return std::uint64_t{0};
    ::posix_fadvise(fd, static_cast<off_t>(from), to ? static_cast<off_t>(*to - from) : 0,
                    POSIX_FADV_SEQUENTIAL);
    char* buffer = read_buffer();
    std::uint64_t at = from;
    while (!to || at < *to) {
        std::size_t want = kReadBlock;
        if (to && *to - at < want)
            want = static_cast<std::size_t>(*to - at);
        ssize_t got = ::pread(fd, buffer, want, static_cast<off_t>(at));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return error_from_errno();
        }
        if (got == 0)
            break;
        digest.update(std::string_view(buffer, static_cast<std::size_t>(got)));
        at += static_cast<std::uint64_t>(got);
    }
    return at - from;
}

// Runs the check on the blocking pool; false when it cannot complete.
template <class Check>
bool matches_on_pool(Check&& check) {
    auto matches = run_blocking<Result<bool>>(std::forward<Check>(check));
    return matches.ok() && *matches;
}

}  // namespace

StreamDigest::StreamDigest(ExpectedDigest::Kind kind)
    : kind_(kind), context_(std::make_unique<Context>()) {
    context_->ctx = EVP_MD_CTX_new();
    reset();
}

StreamDigest::~StreamDigest() = default;
StreamDigest::StreamDigest(StreamDigest&& other) noexcept = default;
StreamDigest& StreamDigest::operator=(StreamDigest&& other) noexcept = default;

void StreamDigest::reset() {
    EVP_DigestInit_ex(context_->ctx, algorithm(kind_), nullptr);
}

void StreamDigest::update(std::string_view bytes) {
    EVP_DigestUpdate(context_->ctx, bytes.data(), bytes.size());
}

std::string StreamDigest::finish_hex() {
    unsigned char raw[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->ctx, raw, &length);
    reset();
    return hex_lower(std::string_view(reinterpret_cast<const char*>(raw), length));
}

Result<std::string> digest_file(const std::filesystem::path& path, ExpectedDigest::Kind kind) {
    UniqueFd fd = LKL_TRY(open_regular_file(path));
    return digest_fd(fd.get(), kind);
}

Result<std::string> digest_fd(int fd, ExpectedDigest::Kind kind) {
    StreamDigest digest(kind);
    LKL_TRY(feed_file(fd, 0, std::nullopt, digest));
    return digest.finish_hex();
}

Result<void> digest_file_range(int fd, std::uint64_t from, std::uint64_t to, StreamDigest& digest) {
    std::uint64_t got = LKL_TRY(feed_file(fd, from, to, digest));
    if (got != to - from)
        return new_error(ErrorCode::io, "file shorter than expected");
    return {};
}

bool digest_text_matches(std::string_view computed_hex, std::string_view expected_hex) {
    return equals_ignore_ascii_case(computed_hex, expected_hex);
}

bool hash_matches(const std::filesystem::path& path, const std::optional<ExpectedDigest>& digest) {
    if (!digest)
        return true;
    return matches_on_pool([&path, &digest] {
        auto computed = digest_file(path, digest->kind);
        return computed.ok() && digest_text_matches(*computed, digest->hex);
    });
}

bool hash_matches(int fd, const std::optional<ExpectedDigest>& digest) {
    if (!digest)
        return true;
    return matches_on_pool([fd, &digest] {
        auto computed = digest_fd(fd, digest->kind);
        return computed.ok() && digest_text_matches(*computed, digest->hex);
    });
}

}  // namespace lkl::download
