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
    if (!is_picture_name(name))
        return std::nullopt;
    if (name.find_first_of("/\\:") != std::string_view::npos)
        return std::nullopt;
    if (name.find("..") != std::string_view::npos)
        return std::nullopt;
    return PictureRef{source, std::string(name)};
}

std::optional<std::filesystem::path> resolve_gallery_file(const std::filesystem::path& instance_dir,
                                                          std::string_view id) {
    auto picture = parse_picture_id(id);
    if (!picture)
        return std::nullopt;
    std::filesystem::path path = instance_dir;
    for (std::string_view component : picture->source->folder)
        path /= std::string(component);
    return path / picture->name;
}

namespace {

constexpr const char* any_origin_header = "Access-Control-Allow-Origin";

LocalFileResponse not_found() {
    return LocalFileResponse{404, {{any_origin_header, "*"}}, {}};
}

std::optional<std::string> read_picture(const std::filesystem::path& instance_dir,
                                        const PictureRef& picture) {
    int folder = open_picture_folder(instance_dir, *picture.source);
    if (folder < 0)
        return std::nullopt;
    // O_NONBLOCK keeps a FIFO with a picture's name from holding the request
    // forever; a regular file reads the same either way.
    int file =
        ::openat(folder, picture.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    ::close(folder);
    if (file < 0)
        return std::nullopt;
    struct stat info;
    if (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(file);
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t count = ::read(file, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            ::close(file);
            return std::nullopt;
        }
        if (count == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(file);
    return bytes;
}

}  // namespace

LocalFileResponse serve_local_file(const std::filesystem::path& instance_dir,
                                   std::string_view path) {
    auto picture = parse_picture_id(decode_picture_path(path));
    if (!picture)
        return not_found();
    auto bytes = read_picture(instance_dir, *picture);
    if (!bytes)
        return not_found();
    auto dot = picture->name.rfind('.');
    bool png = equals_ignore_ascii_case(std::string_view(picture->name).substr(dot + 1), "png");
    return LocalFileResponse{
        200,
        {{any_origin_header, "*"}, {"Content-Type", png ? "image/png" : "image/jpeg"}},
        std::move(*bytes),
    };
}

LocalFileResponse serve_local_file(const AppState& state, std::string_view path) {
    return serve_local_file(current_instance_dir(state), path);
}

}  // namespace lkl::app
