#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/fd.h"

namespace lkl::app {

class AppState;
struct PictureSource;

// What the lkl: scheme answers; the shell turns it into the web view's response.
struct LocalFileResponse {
    int status = 404;
    std::vector<std::pair<std::string, std::string>> headers;
    // With 200: the picture, open for reading from its start, and its size.
    // The shell streams it to the page, so a large picture never sits whole in
    // memory. Without a file the body is empty.
    UniqueFd file;
    std::uint64_t size = 0;
};

// 404 with an empty body, allowing any origin.
LocalFileResponse picture_not_found();

// The picture id a request path names: every leading "/" removed, then
// percent-decoded with "+" kept as a plus (the page encodes the id as one path
// segment, so a "/" inside it arrives as %2F and a space as %20).
std::string decode_picture_path(std::string_view path);

struct PictureRef {
    const PictureSource* source;
    std::string name;
};
// A picture id split into its source and file name, or none when it is not a
// picture of one of the two sources: an unknown source, or a name that
// is_served_picture_name refuses.
std::optional<PictureRef> parse_picture_id(std::string_view id);

// The answer for one request path: 200 with the picture's file, or 404 with an
// empty body for everything else. Only regular files are served, never
// through a link, in the folders open_picture_folder opens. Every answer allows
// any origin so the page may read the picture's pixels.
LocalFileResponse serve_local_file(const std::filesystem::path& instance_dir,
                                   std::string_view path);
// The same for the instance directory of the settings in force at the time of
// the request.
LocalFileResponse serve_local_file(const AppState& state, std::string_view path);

}  // namespace lkl::app
