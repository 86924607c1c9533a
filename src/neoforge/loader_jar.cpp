#include "neoforge/loader_jar.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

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

Result<void> link_or_copy(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::link(from.c_str(), to.c_str()) == 0)
        return {};
    // Another file system, or one without hard links.
    std::error_code error;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
    if (error)
        return error_from_io(error);
    return {};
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
