#include "app/data_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "core/env.h"
#include "core/paths.h"
#include "core/program.h"

namespace lkl::app {

Result<std::filesystem::path> data_dir() {
    if (auto value = get_env_nonempty("LKL_DATA_DIR"))
        return std::filesystem::path(*value);
    if (auto xdg = get_env_nonempty("XDG_DATA_HOME")) {
        std::filesystem::path base(*xdg);
        // The XDG rules say a relative value is invalid and must be ignored.
        if (base.is_absolute())
            return base / launcher_name;
    }
    if (auto home = get_env_nonempty("HOME")) {
        std::filesystem::path base(*home);
        if (base.is_absolute())
            return base / ".local" / "share" / launcher_name;
    }
    return new_error(ErrorCode::io, "no data directory");
}

Result<void> ensure_data_dir(const std::filesystem::path& data_dir) {
    // Walk up to the first folder that exists, then create the rest downwards.
    std::vector<std::filesystem::path> missing;
    std::filesystem::path current = data_dir;
    // "a/b/" names the folder "a/b"; its empty last component is no folder.
    if (!current.has_filename() && current.has_relative_path())
        current = current.parent_path();
    while (!current.empty()) {
        std::error_code ec;
        auto status = std::filesystem::status(current, ec);
        if (!ec && std::filesystem::exists(status)) {
            if (!std::filesystem::is_directory(status))
                return error_from_io(ENOTDIR);
            break;
        }
        if (ec && ec != std::errc::no_such_file_or_directory)
            return error_from_io(ec);
        missing.push_back(current);
        std::filesystem::path parent = current.parent_path();
        if (parent == current)
            break;
        current = parent;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0) {
            // Another thread or process may have made it in the meantime.
            if (errno == EEXIST && std::filesystem::is_directory(*it))
                continue;
            return error_from_errno();
        }
        // mkdir's mode passes through the umask; a folder we made ourselves is
        // set to exactly 0700.
        if (::chmod(it->c_str(), 0700) != 0)
            return error_from_errno();
    }
    return {};
}

Result<void> create_launcher_folder(const std::filesystem::path& data_dir,
                                    const std::filesystem::path& folder) {
    auto relative = folder.lexically_normal().lexically_relative(data_dir.lexically_normal());
    bool inside = !relative.empty() && *relative.begin() != "..";
    if (inside)
        LKL_TRY(ensure_data_dir(data_dir));
    return lkl::create_directories(folder);
}

}  // namespace lkl::app
