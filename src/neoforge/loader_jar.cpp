#include "neoforge/loader_jar.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "core/own_file.h"
#include "core/tasks.h"
#include "minecraft/version_paths.h"

namespace lkl::neoforge {

namespace {

struct FileId {
    dev_t device;
    ino_t inode;
    bool operator==(const FileId&) const = default;
};

std::optional<FileId> file_id(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileId{info.st_dev, info.st_ino};
}

// A copy of the client jar as the loader's own file: made anew at its name,
// never written through whatever stood there.
Result<void> copy_jar(const std::filesystem::path& from, const std::filesystem::path& to) {
    UniqueFd source = LKL_TRY(open_regular_file(from));
    struct stat info {};
    if (::fstat(source.get(), &info) != 0)
        return error_from_errno();
    OwnFile copy = LKL_TRY(open_own_file(to, O_WRONLY | O_CREAT | O_TRUNC));
    off_t offset = 0;
    while (offset < info.st_size) {
        ssize_t sent = ::sendfile(copy.fd.get(), source.get(), &offset,
                                  static_cast<std::size_t>(info.st_size - offset));
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return sent < 0 ? error_from_errno() : error_from_io(EIO);
    }
    if (::close(copy.fd.release()) != 0)
        return error_from_errno();
    return {};
}

Result<void> link_or_copy(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::link(from.c_str(), to.c_str()) == 0)
        return {};
    // Another file system, or one without hard links. A copy cut short is
    // not the client jar: it goes, and the next play makes it again.
    auto copied = copy_jar(from, to);
    if (!copied.ok())
        ::unlink(to.c_str());
    return copied;
}

}  // namespace

Result<std::filesystem::path> link_loader_jar(const std::filesystem::path& game_root,
                                              const minecraft::VersionJson& vanilla,
                                              const minecraft::VersionJson& loader) {
    std::filesystem::path client = minecraft::client_jar_path(game_root, vanilla.id);
    std::filesystem::path linked = minecraft::client_jar_path(game_root, loader.id);
    std::optional<FileId> client_id = file_id(client);
    std::optional<FileId> linked_id = file_id(linked);
    // Equal sizes are not enough: a repaired client jar is a new file, and
    // the loader must start the repaired one.
    if (client_id == linked_id)
        return linked;

    std::error_code ignored;
    std::filesystem::remove(linked, ignored);
    LKL_TRY(run_blocking<Result<void>>([&] { return link_or_copy(client, linked); }));
    return linked;
}

}  // namespace lkl::neoforge
