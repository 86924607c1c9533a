#include "core/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "core/fd.h"

namespace lkl {

namespace {

std::mutex& write_lock_for(const std::filesystem::path& path) {
    static std::mutex registry_lock;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::lock_guard guard(registry_lock);
    auto& slot = locks[path.lexically_normal().string()];
    if (!slot)
        slot = std::make_unique<std::mutex>();
    return *slot;
}

// The folder a file is in, as open(2) needs it: "." for a bare name.
std::filesystem::path folder_of(const std::filesystem::path& path) {
    std::filesystem::path parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

// A new file <path>.tmp.<six random characters> beside the target, a name no
// other writer (another thread or another launcher) can be given.
Result<UniqueFd> create_temporary(const std::filesystem::path& path, std::string& name) {
    name = path.string() + ".tmp.XXXXXX";
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd)
        return error_from_errno();
    return fd;
}

Result<void> write_and_flush(int fd, std::string_view bytes, unsigned mode) {
    // mkostemp makes the file private; the target's mode is set exactly,
    // whatever the umask.
    if (::fchmod(fd, mode) != 0)
        return error_from_errno();
    LKL_TRY(write_all(fd, bytes));
    if (::fsync(fd) != 0)
        return error_from_errno();
    return {};
}

// Makes the move itself durable: until the folder is on disk, a power cut can
// bring back the old file. The new one is in place either way, so a folder
// that cannot be flushed is not reported: the caller would take it for a save
// that left the old file.
void flush_folder(const std::filesystem::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd)
        ::fsync(fd.get());
}

}  // namespace

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                               unsigned mode) {
    std::lock_guard guard(write_lock_for(path));
    std::string temporary;
    UniqueFd fd = LKL_TRY(create_temporary(path, temporary));
    auto written = write_and_flush(fd.get(), bytes, mode);
    int closed = ::close(fd.release());
    if (written.ok() && closed != 0)
        written = error_from_errno();
    if (written.ok() && ::rename(temporary.c_str(), path.c_str()) != 0)
        written = error_from_errno();
    if (!written.ok()) {
        ::unlink(temporary.c_str());
        return written;
    }
    flush_folder(folder_of(path));
    return {};
}

Result<std::string> read_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return error_from_errno();
    std::string out;
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Error error = error_from_errno();
            ::close(fd);
            return error;
        }
        if (n == 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

bool path_exists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

Result<void> create_directories(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec)
        return error_from_io(ec);
    return {};
}

}  // namespace lkl
