#include "core/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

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

// mkostemp replaces these with six letters or digits.
constexpr std::string_view temporary_suffix = ".tmp.XXXXXX";

// A new file <path>.tmp.<six random characters> beside the target, a name no
// other writer (another thread or another launcher) can be given.
Result<UniqueFd> create_temporary(const std::filesystem::path& path, std::string& name) {
    name = path.string() + std::string(temporary_suffix);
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

// Whether `name` is one that create_temporary makes for a file named `file`.
bool is_temporary_of(std::string_view name, std::string_view file) {
    constexpr std::string_view marker = temporary_suffix.substr(0, 5);  // ".tmp."
    constexpr std::size_t random_length = temporary_suffix.size() - marker.size();
    if (name.size() != file.size() + temporary_suffix.size() || !name.starts_with(file) ||
        name.substr(file.size(), marker.size()) != marker)
        return false;
    for (char c : name.substr(name.size() - random_length)) {
        bool letter_or_digit =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letter_or_digit)
            return false;
    }
    return true;
}

// write_file_atomic's work, under the caller's lock of the path.
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes,
                          unsigned mode) {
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

// remove_temporaries' work, under the caller's lock of the path.
void remove_temporaries_beside(const std::filesystem::path& path) {
    const std::string file = path.filename().string();
    DIR* listing = file.empty() ? nullptr : ::opendir(folder_of(path).c_str());
    if (!listing)
        return;
    std::vector<std::string> found;
    while (const dirent* entry = ::readdir(listing)) {
        if (is_temporary_of(entry->d_name, file))
            found.emplace_back(entry->d_name);
    }
    // Relative to the folder listed, and without AT_REMOVEDIR, which leaves a
    // folder at such a name alone.
    for (const std::string& name : found)
        ::unlinkat(::dirfd(listing), name.c_str(), 0);
    ::closedir(listing);
}

// More links in a row than the system follows (its MAXSYMLINKS) make a loop.
constexpr int kMostLinks = 40;

// The name a save of the record at <path> replaces: where the links at the
// path end, each read as the system reads it (an absolute one from the root,
// a relative one from the folder that holds the link), so that the temporary
// file is made in the folder the record really lives in. "io" when that name
// holds neither a regular file nor nothing.
Result<std::filesystem::path> record_place(const std::filesystem::path& path) {
    std::filesystem::path place = path;
    for (int links = 0; links <= kMostLinks; ++links) {
        struct stat info {};
        if (::lstat(place.c_str(), &info) != 0) {
            if (errno == ENOENT)
                return place;
            return error_from_errno();
        }
        if (S_ISREG(info.st_mode))
            return place;
        if (S_ISDIR(info.st_mode))
            return error_from_io(EISDIR);
        if (!S_ISLNK(info.st_mode))
            return new_error(ErrorCode::io, "not a regular file");
        std::error_code error;
        std::filesystem::path target = std::filesystem::read_symlink(place, error);
        if (error)
            return error_from_io(error);
        place = folder_of(place) / target;
    }
    return error_from_io(ELOOP);
}

}  // namespace

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                               unsigned mode) {
    std::lock_guard guard(write_lock_for(path));
    return replace_file(path, bytes, mode);
}

void remove_temporaries(const std::filesystem::path& path) {
    std::lock_guard guard(write_lock_for(path));
    remove_temporaries_beside(path);
}

Result<void> write_record_atomic(const std::filesystem::path& path, std::string_view bytes,
                                 unsigned mode) {
    // Locked by the record's own name, which every save of it is given: two
    // saves of it never interleave, even while a link of it changes.
    std::lock_guard guard(write_lock_for(path));
    return replace_file(LKL_TRY(record_place(path)), bytes, mode);
}

void remove_record_temporaries(const std::filesystem::path& path) {
    std::lock_guard guard(write_lock_for(path));
    auto place = record_place(path);
    if (place.ok())
        remove_temporaries_beside(*place);
}

Result<std::string> read_file(const std::filesystem::path& path, std::size_t limit) {
    UniqueFd fd = LKL_TRY(open_regular_file(path));
    return read_bounded(fd.get(), limit);
}

}  // namespace lkl
