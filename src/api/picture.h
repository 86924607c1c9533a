#pragma once

// Pictures from the backend (skins, pack icons) reach the page only as PNG
// data URLs, and only when they pass every check; any failure gives nothing,
// never an Error, because a missing picture must not break the view.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/backend.h"

namespace lkl::api {

inline constexpr std::string_view png_signature{"\x89PNG\r\n\x1A\n", 8};
inline constexpr std::size_t skin_size_limit = 65536;
inline constexpr std::size_t icon_size_limit = 524288;

bool has_png_signature(std::string_view bytes);

// "data:image/png;base64," and the standard, padded base64 of the bytes.
std::string png_data_url(std::string_view bytes);

// GET <url> with the API client and no credential. Nothing for a transport
// failure, a status outside 200..299, a declared length above `limit` (the
// body is then not read), a body that breaks off, or one that is not 8 to
// `limit` bytes starting with the PNG signature. A body without a declared
// length is cut off once it passes the limit: it could only fail the check.
std::optional<std::string> fetch_png_data_url(const ApiHandle& api, const std::string& url,
                                              std::size_t limit);

// The same for many addresses at once: every transfer runs concurrently on
// one event loop of the calling thread, and the results keep the order of the
// addresses. One slow picture delays the whole by at most one request time-out.
std::vector<std::optional<std::string>> fetch_png_data_urls(const ApiHandle& api,
                                                            const std::vector<std::string>& urls,
                                                            std::size_t limit);

}  // namespace lkl::api
