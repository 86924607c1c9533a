#include "app/lkl_scheme.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/folders.h"
#include "app/gallery.h"
#include "core/text.h"

namespace lkl::app {

std::string decode_picture_path(std::string_view path) {
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    // percent_decode turns "+" into a space, as a form would; a file name's
    // plus must survive, so it is escaped first.
    std::string escaped;
    escaped.reserve(path.size());
    for (char c : path) {
        if (c == '+') {
            escaped += "%2B";
        } else {
            escaped += c;
        }
    }
    return percent_decode(escaped);
}

std::optional<PictureRef> parse_picture_id(std::string_view id) {
    auto slash = id.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    const PictureSource* source = find_picture_source(id.substr(0, slash));
    if (!source)
        return std::nullopt;
    std::string_view name = id.substr(slash + 1);
    if (!is_served_picture_name(name))
        return std::nullopt;
    return PictureRef{source, std::string(name)};
}

namespace {

constexpr const char* any_origin_header = "Access-Control-Allow-Origin";

// The picture's file, if it is a regular file in its source folder itself and
// not a link.
UniqueFd open_picture(const std::filesystem::path& instance_dir, const PictureRef& picture,
                      std::uint64_t& size) {
    UniqueFd folder(open_picture_folder(instance_dir, *picture.source));
    if (!folder)
        return {};
    // O_NONBLOCK keeps a FIFO with a picture's name from holding the request
    // forever; a regular file reads the same either way.
    UniqueFd file(::openat(folder.get(), picture.name.c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info;
    if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    size = static_cast<std::uint64_t>(info.st_size);
    return file;
}

}  // namespace

LocalFileResponse picture_not_found() {
    LocalFileResponse response;
    response.headers = {{any_origin_header, "*"}};
    return response;
}

LocalFileResponse serve_local_file(const std::filesystem::path& instance_dir,
                                   std::string_view path) {
    auto picture = parse_picture_id(decode_picture_path(path));
    if (!picture)
        return picture_not_found();
    LocalFileResponse response;
    response.file = open_picture(instance_dir, *picture, response.size);
    if (!response.file)
        return picture_not_found();
    auto dot = picture->name.rfind('.');
    bool png = equals_ignore_ascii_case(std::string_view(picture->name).substr(dot + 1), "png");
    response.status = 200;
    response.headers = {{any_origin_header, "*"},
                        {"Content-Type", png ? "image/png" : "image/jpeg"}};
    return response;
}

LocalFileResponse serve_local_file(const AppState& state, std::string_view path) {
    return serve_local_file(current_instance_dir(state), path);
}

}  // namespace lkl::app
