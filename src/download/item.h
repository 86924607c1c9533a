#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lkl::download {

// The digest a finished file must have, as the hex text its source published.
// The text is compared without regard to ASCII case and is never cleaned.
struct ExpectedDigest {
    enum class Kind { sha1, sha256 } kind;
    std::string hex;

    bool operator==(const ExpectedDigest&) const = default;
};

// One file to fetch: where from, where to, and what it must look like.
struct DownloadItem {
    std::string url;
    // The target's path as text. A pass holds thousands of items, and a path
    // object keeps each of its components apart: several hundred bytes more
    // per item, for nothing the engine uses.
    std::string target;
    std::optional<std::uint64_t> size;
    std::optional<ExpectedDigest> digest;

    bool operator==(const DownloadItem&) const = default;
};

}  // namespace lkl::download
