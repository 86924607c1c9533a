/*
 * Looks up embedded files, unpacks them and names their media type. A caller finds an asset by
 * key, passes it to asset_bytes for the served bytes and the same key to content_type_for.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include "core/text.h"

namespace lkl::shell {

// Scans in table order for an exact, case-sensitive key; the first match wins. The pointer refers
// to the table's own entry.
const Asset* AssetTable::find(std::string_view key) const {
    for (const Asset& asset : entries_) {
        if (asset.key == key)
            return &asset;
    }
    return nullptr;
}

Result<std::string> asset_bytes(const Asset& asset) {
    const char* begin = reinterpret_cast<const char*>(asset.data);
    if (asset.encoding == AssetEncoding::identity)
        return std::string(begin, asset.size);
    std::string out(asset.original_size, '\0');
    // Goes in as the room available and comes back as the number of bytes written, so a stream
    // that ends short of original_size is refused below.
    std::size_t decoded = out.size();
    auto status = BrotliDecoderDecompress(asset.size, asset.data, &decoded,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.original_size) {
        return new_error(ErrorCode::internal,
                         "embedded file " + std::string(asset.key) + " is damaged");
    }
    return out;
}

std::string_view content_type_for(std::string_view key) {
    struct Type {
        std::string_view extension;
        std::string_view content_type;
    };
    // The leading dot keeps endings apart: "/app.mjs" does not end in ".js", so the order of rows
    // does not matter.
    static constexpr Type types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
    };
    for (const Type& type : types) {
        if (ends_with_ignore_ascii_case(key, type.extension))
            return type.content_type;
    }
    return "application/octet-stream";
}

}  // namespace lkl::shell
