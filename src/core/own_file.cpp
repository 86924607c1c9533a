#include "core/own_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>

#include "core/program.h"

namespace lkl {

namespace {

bool launchers_own(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_nlink == 1;
}

// Something else took the name between a look and an open; one that keeps
// changing is given up on.
constexpr int kOpenRounds = 3;

// Every open here is made with O_NONBLOCK, so that a FIFO never holds it up;
// once the file is known to be a regular one, it reads and writes as usual.
Result<void> make_blocking(int fd) {
    int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
        return error_from_errno();
    return {};
}

// open_own_file's work; none where, without O_CREAT, the name held nothing of
// the launcher's.
Result<std::optional<OwnFile>> open_own(const std::filesystem::path& path, int flags, mode_t mode) {
    const bool truncate = (flags & O_TRUNC) != 0;
    flags = (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    for (int round = 0; round < kOpenRounds; ++round) {
        LKL_TRY(claim_own_name(path));
        OwnFile file{UniqueFd(::open(path.c_str(), flags, mode))};
        if (!file.fd) {
            // A link (ELOOP) or a FIFO without a reader (ENXIO) came since.
            if (errno == ELOOP || errno == ENXIO)
                continue;
            if (errno == ENOENT && (flags & O_CREAT) == 0)
                return std::optional<OwnFile>();
            return error_from_errno();
        }
        if (::fstat(file.fd.get(), &file.info) != 0)
            return error_from_errno();
        if (S_ISDIR(file.info.st_mode))
            return error_from_io(EISDIR);
        if (!launchers_own(file.info))
            continue;
        LKL_TRY(make_blocking(file.fd.get()));
        if (truncate && file.info.st_size != 0) {
            if (::ftruncate(file.fd.get(), 0) != 0)
                return error_from_errno();
            file.info.st_size = 0;
        }
        return std::optional<OwnFile>(std::move(file));
    }
    return error_from_io(ELOOP);
}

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
    std::optional<OwnFile> file = LKL_TRY(open_own(path, flags, mode));
    if (!file)
        return error_from_io(ENOENT);
    return std::move(*file);
}

Result<std::optional<OwnFile>> find_own_file_or_clear(const std::filesystem::path& path) {
    return open_own(path, O_RDONLY, 0);
}

Result<std::optional<std::string>> read_own_file_or_clear(const std::filesystem::path& path,
                                                          std::size_t limit) {
    std::optional<OwnFile> file = LKL_TRY(find_own_file_or_clear(path));
    if (!file)
        return std::optional<std::string>();
    return std::optional<std::string>(LKL_TRY(read_bounded(file->fd.get(), limit)));
}

Result<std::optional<std::string>> read_record(const std::filesystem::path& path,
                                               std::size_t limit) {
    // A name that leads nowhere: nothing there, a dangling link, a loop of
    // links, or a file among the folders; or, once open, a socket (ENXIO).
    const auto leads_nowhere = [] {
        return errno == ENOENT || errno == ELOOP || errno == ENOTDIR || errno == ENXIO;
    };
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (leads_nowhere())
            return std::optional<std::string>();
        return error_from_errno();
    }
    if (!S_ISREG(info.st_mode))
        return std::optional<std::string>();
    // Something else may have taken the name since the look: judged again
    // once open.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (leads_nowhere())
            return std::optional<std::string>();
        return error_from_errno();
    }
    if (::fstat(fd.get(), &info) != 0)
        return error_from_errno();
    if (!S_ISREG(info.st_mode))
        return std::optional<std::string>();
    LKL_TRY(make_blocking(fd.get()));
    return std::optional<std::string>(LKL_TRY(read_bounded(fd.get(), limit)));
}

Result<std::string> read_bounded(int fd, std::size_t limit) {
    // One byte past the limit tells a file that is too long.
    const std::size_t most = limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1;
    // Read straight into the text, sized once from the file's length: a
    // large file grown piece by piece would be copied and its pages touched
    // again at every doubling. A file whose length is past the limit is not
    // read at all.
    struct stat info {};
    bool sized = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
    if (sized && static_cast<std::uint64_t>(info.st_size) > limit)
        return error_from_io(EFBIG);
    std::size_t expected = sized ? static_cast<std::size_t>(info.st_size) : 4095;
    // One byte more, so the end is seen without growing the text.
    std::string out(std::min(expected + 1, most), '\0');
    std::size_t length = 0;
    while (true) {
        if (length == out.size()) {
            if (out.size() == most)
                return error_from_io(EFBIG);
            out.resize(out.size() > most / 2 ? most : out.size() * 2);
        }
        ssize_t n = ::read(fd, out.data() + length, out.size() - length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return error_from_errno();
        }
        if (n == 0)
            break;
        length += static_cast<std::size_t>(n);
    }
    out.resize(length);
    return out;
}

Result<UniqueFd> open_regular_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return error_from_errno();
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return error_from_errno();
    if (S_ISDIR(info.st_mode))
        return error_from_io(EISDIR);
    if (!S_ISREG(info.st_mode))
        return new_error(ErrorCode::io, "not a regular file");
    LKL_TRY(make_blocking(fd.get()));
    return fd;
}

bool folder_takes_new_files(const std::filesystem::path& folder) {
    UniqueFd unnamed(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (unnamed)
        return true;
    // A file system without unnamed files says EOPNOTSUPP; a kernel that
    // predates them takes the flag for O_DIRECTORY and refuses to write a
    // folder.
    if (errno != EOPNOTSUPP && errno != EISDIR)
        return false;
    // mkostemp creates with O_EXCL: an existing name of any kind, a link
    // included, is passed over for another.
    std::string probe = ".";
    probe += launcher_name;
    probe += "-probe-XXXXXX";
    std::string name = (folder / probe).string();
    UniqueFd named(::mkostemp(name.data(), O_CLOEXEC));
    if (!named)
        return false;
    ::unlink(name.c_str());
    return true;
}

bool name_holds(const std::filesystem::path& path, FileIdentity identity) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           identity_of(info) == identity;
}

}  // namespace lkl
