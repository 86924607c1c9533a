#include "core/own_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace lkl {

namespace {

bool launchers_own(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_nlink == 1;
}

// Something else took the name between a look and an open; one that keeps
// changing is given up on.
constexpr int kOpenRounds = 3;

}  // namespace

FileIdentity identity_of(const struct stat& info) {
    return FileIdentity{info.st_dev, info.st_ino};
}

Result<std::optional<struct stat>> claim_own_name(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return std::optional<struct stat>();
        return error_from_errno();
    }
    if (launchers_own(info))
        return std::optional<struct stat>(info);
    if (S_ISDIR(info.st_mode))
        return error_from_io(EISDIR);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return error_from_errno();
    return std::optional<struct stat>();
}

Result<OwnFile> open_own_file(const std::filesystem::path& path, int flags, mode_t mode) {
    const bool truncate = (flags & O_TRUNC) != 0;
    flags = (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    for (int round = 0; round < kOpenRounds; ++round) {
        LKL_TRY(claim_own_name(path));
        OwnFile file{UniqueFd(::open(path.c_str(), flags, mode))};
        if (!file.fd) {
            // A link (ELOOP) or a FIFO without a reader (ENXIO) came since.
            if (errno == ELOOP || errno == ENXIO)
                continue;
            return error_from_errno();
        }
        if (::fstat(file.fd.get(), &file.info) != 0)
            return error_from_errno();
        if (S_ISDIR(file.info.st_mode))
            return error_from_io(EISDIR);
        if (!launchers_own(file.info))
            continue;
        int status = ::fcntl(file.fd.get(), F_GETFL);
        if (status < 0 || ::fcntl(file.fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
            return error_from_errno();
        if (truncate && file.info.st_size != 0) {
            if (::ftruncate(file.fd.get(), 0) != 0)
                return error_from_errno();
            file.info.st_size = 0;
        }
        return file;
    }
    return error_from_io(ELOOP);
}

bool name_holds(const std::filesystem::path& path, FileIdentity identity) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           identity_of(info) == identity;
}

}  // namespace lkl
