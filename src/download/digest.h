#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "download/item.h"

namespace lkl::download {

// An incremental SHA-1 or SHA-256 (OpenSSL EVP), so a download is hashed while
// its bytes arrive instead of being read back from disk afterwards.
class StreamDigest {
  public:
    explicit StreamDigest(ExpectedDigest::Kind kind);
    ~StreamDigest();
    StreamDigest(StreamDigest&& other) noexcept;
    StreamDigest& operator=(StreamDigest&& other) noexcept;

    void update(std::string_view bytes);
    // Lower-case hex of everything fed so far; the digest then starts anew.
    std::string finish_hex();
    // Drops everything fed so far.
    void reset();

  private:
    struct Context;
    ExpectedDigest::Kind kind_;
    std::unique_ptr<Context> context_;
};

// The whole file's digest as lower-case hex, or the system's I/O error. Blocking.
Result<std::string> digest_file(const std::filesystem::path& path, ExpectedDigest::Kind kind);
// The same for the file an open descriptor reads, from its start, wherever
// the descriptor stands.
Result<std::string> digest_fd(int fd, ExpectedDigest::Kind kind);

// Feeds the bytes from `from` up to `to` of the file the descriptor reads,
// leaving its position alone; a file that ends before `to` is an error.
Result<void> digest_file_range(int fd, std::uint64_t from, std::uint64_t to, StreamDigest& digest);

// Same length and equal without regard to ASCII case; the expected text is not
// trimmed, so a stray space never matches.
bool digest_text_matches(std::string_view computed_hex, std::string_view expected_hex);

// True without a digest (nothing is read); false when the file cannot be read
// or its digest differs. The file is read on the blocking pool, or in place
// when the caller is already a pool job.
bool hash_matches(const std::filesystem::path& path, const std::optional<ExpectedDigest>& digest);
// The same for a file already open, read from its start.
bool hash_matches(int fd, const std::optional<ExpectedDigest>& digest);

}  // namespace lkl::download
