#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace lkl::shell {

// How a file is stored inside the program. Fonts in woff2 and pictures are
// compressed already, so the build tool keeps them as they are.
enum class AssetEncoding { identity, brotli };

struct Asset {
    std::string_view key;  // absolute path under the app origin, e.g. "/index.html"
    const unsigned char* data;
    std::size_t size;           // bytes stored
    std::size_t original_size;  // bytes served
    AssetEncoding encoding;
};

// The files the build embedded, keyed by absolute path. The table is generated
// by tools/embed_assets.cpp and lives for the whole run.
class AssetTable {
  public:
    constexpr AssetTable() = default;
    constexpr explicit AssetTable(std::span<const Asset> entries) : entries_(entries) {}

    const Asset* find(std::string_view key) const;
    std::span<const Asset> entries() const { return entries_; }

  private:
    std::span<const Asset> entries_;
};

// The bytes as the page sees them.
Result<std::string> asset_bytes(const Asset& asset);

// The Content-Type that goes with a key; module scripts are only run when they
// arrive as JavaScript, so this is not a cosmetic choice.
std::string_view content_type_for(std::string_view key);

}  // namespace lkl::shell
