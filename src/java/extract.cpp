#include "java/extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fd.h"
#include "core/own_file.h"
#include "core/paths.h"
#include "core/text.h"
#include "java/probe.h"

namespace lkl::java {

namespace {

// Files are written through descriptors relative to the scratch folder, one
// component at a time and never following a link, instead of through
// libarchive's disk writer: its link checks walk absolute paths from "/" and
// refuse any data directory that lies behind a symbolic link.

struct ReaderFree {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
using Reader = std::unique_ptr<archive, ReaderFree>;

Error reader_error(archive* reader) {
    const char* text = archive_error_string(reader);
    return new_error(ErrorCode::bad_data, text ? text : "unreadable archive");
}

Error refused(std::string_view what, std::string_view name) {
    return new_error(ErrorCode::bad_data, std::string(what) + " " + std::string(name));
}

Error too_large() {
    return new_error(ErrorCode::bad_data, "runtime too large");
}

constexpr std::string_view link_outside = "archive link outside the runtime folder:";
constexpr std::string_view hard_link_astray = "archive hard link to no unpacked regular file:";

// The components of an entry name, "" and "." left out; none for an absolute
// name or one with a ".." component.
std::optional<std::vector<std::string>> name_components(std::string_view name) {
    if (name.empty() || name.front() == '/')
        return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        std::string_view part = name.substr(start, end - start);
        if (part == "..")
            return std::nullopt;
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        start = end + 1;
    }
    return parts;
}

// Whether a symbolic link `depth` folders below a folder of the tree (the
// scratch folder, or the home), pointing at `target`, resolves inside that
// folder. Its own folders are real ones (entries are never written through
// links), so leading ".." components climb real folders; a ".." after a name
// could climb out of wherever a link among those names leads, which cannot be
// judged before the whole tree exists, so it is refused. The same rule holds
// for every link, so chains stay inside too.
bool link_stays_inside(std::size_t depth, std::string_view target) {
    if (target.empty() || target.front() == '/')
        return false;
    bool named = false;
    std::size_t start = 0;
    while (start <= target.size()) {
        std::size_t end = target.find('/', start);
        if (end == std::string_view::npos)
            end = target.size();
        std::string_view part = target.substr(start, end - start);
        if (part == "..") {
            if (named || depth == 0)
                return false;
            --depth;
        } else if (!part.empty() && part != ".") {
            named = true;
        }
        start = end + 1;
    }
    return true;
}

class TreeWriter {
  public:
    TreeWriter(int root, const UnpackLimits& limits) : root_(root), limits_(limits) {}

    Result<void> write(archive* reader, archive_entry* entry) {
        if (++entries_ > limits_.entries)
            return too_large();
        const char* raw_name = archive_entry_pathname(entry);
        if (!raw_name)
            return new_error(ErrorCode::bad_data, "unreadable archive entry name");
        std::string_view name(raw_name);
        auto parts = name_components(name);
        if (!parts)
            return refused("archive entry outside the runtime folder:", name);
        if (parts->empty())
            return {};  // the archive's own "./"

        if (const char* hardlink = archive_entry_hardlink(entry))
            return write_hardlink(*parts, name, hardlink);

        // setuid and setgid never survive an unpack; the rest of the mode does.
        mode_t mode = archive_entry_perm(entry) & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID);
        switch (archive_entry_filetype(entry)) {
            case AE_IFDIR:
                return write_directory(*parts, name, mode);
            case AE_IFREG:
                runnable_file_ = runnable_file_ || (mode & 0111) != 0;
                return write_file(reader, entry, *parts, name, mode);
            case AE_IFLNK:
                return write_symlink(entry, *parts, name);
            default:
                return new_error(ErrorCode::bad_data, "unsupported archive entry");
        }
    }

    // Whether a regular file written so far may be run by anyone.
    bool runnable_file() const { return runnable_file_; }

  private:
    Result<UniqueFd> open_root() const {
        int fd = ::fcntl(root_, F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            return error_from_errno();
        return UniqueFd(fd);
    }

    // Opens (and makes, where missing) the folders above the entry's name.
    Result<UniqueFd> open_parent(const std::vector<std::string>& parts, std::string_view name) {
        UniqueFd current = LKL_TRY(open_root());
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            LKL_TRY(open_folder(current, parts[i], 0755, name));
        }
        return current;
    }

    // Replaces `current` with its subfolder `part`, made when missing.
    Result<void> open_folder(UniqueFd& current, const std::string& part, mode_t mode,
                             std::string_view name) {
        if (::mkdirat(current.get(), part.c_str(), mode | S_IRWXU) != 0 && errno != EEXIST)
            return error_from_errno();
        int next =
            ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            if (errno == ELOOP || errno == ENOTDIR)
                return refused("archive entry written through a link or a file:", name);
            return error_from_errno();
        }
        current.reset(next);
        return {};
    }

    // A file or link replaces whatever non-folder stood at its name, without
    // ever writing through it.
    static Result<void> clear_place(int parent, const std::string& last) {
        if (::unlinkat(parent, last.c_str(), 0) != 0 && errno != ENOENT)
            return error_from_errno();
        return {};
    }

    Result<void> write_directory(const std::vector<std::string>& parts, std::string_view name,
                                 mode_t mode) {
        UniqueFd parent = LKL_TRY(open_parent(parts, name));
        return open_folder(parent, parts.back(), mode, name);
    }

    Result<void> write_file(archive* reader, archive_entry* entry,
                            const std::vector<std::string>& parts, std::string_view name,
                            mode_t mode) {
        UniqueFd parent = LKL_TRY(open_parent(parts, name));
        LKL_TRY(clear_place(parent.get(), parts.back()));
        int fd = ::openat(parent.get(), parts.back().c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0)
            return error_from_errno();
        UniqueFd file(fd);
        std::uint64_t end = 0;
        while (true) {
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            int read = archive_read_data_block(reader, &block, &size, &offset);
            if (read == ARCHIVE_EOF)
                break;
            if (read < ARCHIVE_WARN)
                return reader_error(reader);
            if (offset < 0)
                return refused("archive entry with a negative offset:", name);
            LKL_TRY(grow(end, static_cast<std::uint64_t>(offset) + size));
            LKL_TRY(write_at(file.get(), static_cast<const char*>(block), size, offset));
        }
        // A sparse file may end in a hole that no block covers.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
            static_cast<std::uint64_t>(archive_entry_size(entry)) > end) {
            auto declared = static_cast<std::uint64_t>(archive_entry_size(entry));
            LKL_TRY(grow(end, declared));
            if (::ftruncate(file.get(), static_cast<off_t>(declared)) != 0)
                return error_from_errno();
        }
        if (::close(file.release()) != 0)
            return error_from_errno();
        return {};
    }

    // Counts a file growing from `end` to `new_end` bytes against the bound
    // before any of it is written. What a file spans counts, not only the
    // blocks it is given, so holes and a declared size cannot slip past.
    Result<void> grow(std::uint64_t& end, std::uint64_t new_end) {
        if (new_end <= end)
            return {};
        std::uint64_t added = new_end - end;
        if (added > limits_.content_bytes - content_)
            return too_large();
        content_ += added;
        end = new_end;
        return {};
    }

    static Result<void> write_at(int fd, const char* data, std::size_t size, std::int64_t offset) {
        while (size > 0) {
            ssize_t wrote = ::pwrite(fd, data, size, static_cast<off_t>(offset));
            if (wrote < 0) {
                if (errno == EINTR)
                    continue;
                return error_from_errno();
            }
            if (wrote == 0)
                return error_from_io(ENOSPC);
            data += wrote;
            size -= static_cast<std::size_t>(wrote);
            offset += wrote;
        }
        return {};
    }

    Result<void> write_symlink(archive_entry* entry, const std::vector<std::string>& parts,
                               std::string_view name) {
        const char* target = archive_entry_symlink(entry);
        if (!target || !link_stays_inside(parts.size() - 1, target))
            return refused(link_outside, name);
        UniqueFd parent = LKL_TRY(open_parent(parts, name));
        LKL_TRY(clear_place(parent.get(), parts.back()));
        if (::symlinkat(target, parent.get(), parts.back().c_str()) != 0)
            return error_from_errno();
        return {};
    }

    // linkat would copy a symbolic link named as the target, judged where it
    // stood but not where the copy lands, and would follow links on the
    // target's way; so the target must be a regular file already unpacked,
    // reached through real folders, and it is linked from its own folder.
    Result<void> write_hardlink(const std::vector<std::string>& parts, std::string_view name,
                                std::string_view hardlink) {
        auto target = name_components(hardlink);
        if (!target || target->empty())
            return refused(link_outside, name);
        UniqueFd folder = LKL_TRY(open_root());
        for (std::size_t i = 0; i + 1 < target->size(); ++i) {
            int next = ::openat(folder.get(), (*target)[i].c_str(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0) {
                if (errno == ELOOP || errno == ENOTDIR || errno == ENOENT)
                    return refused(hard_link_astray, name);
                return error_from_errno();
            }
            folder.reset(next);
        }
        const std::string& file = target->back();
        struct stat info {};
        if (::fstatat(folder.get(), file.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                return refused(hard_link_astray, name);
            return error_from_errno();
        }
        if (!S_ISREG(info.st_mode))
            return refused(hard_link_astray, name);
        if (*target == parts)
            return {};  // a file named as a link to itself is already in place
        UniqueFd parent = LKL_TRY(open_parent(parts, name));
        LKL_TRY(clear_place(parent.get(), parts.back()));
        if (::linkat(folder.get(), file.c_str(), parent.get(), parts.back().c_str(), 0) != 0)
            return error_from_errno();
        return {};
    }

    int root_;
    UnpackLimits limits_;
    std::uint64_t entries_ = 0;
    std::uint64_t content_ = 0;
    bool runnable_file_ = false;
};

// Unpacks the archive; gives whether it carried Unix modes. A zip holds them
// only when its packer recorded them, and without them every file comes out
// with the same default mode, not one that may be run.
Result<bool> unpack(const std::filesystem::path& archive_path, const std::filesystem::path& scratch,
                    const UnpackLimits& limits) {
    UniqueFd archive_file = LKL_TRY(open_regular_file(archive_path));
    int root_fd = ::open(scratch.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0)
        return error_from_errno();
    UniqueFd root(root_fd);

    Reader reader(archive_read_new());
    if (!reader)
        return error_from_io(ENOMEM);
    archive_read_support_format_tar(reader.get());
    archive_read_support_format_zip(reader.get());
    archive_read_support_filter_gzip(reader.get());
    if (archive_read_open_fd(reader.get(), archive_file.get(), std::size_t{64} * 1024) !=
        ARCHIVE_OK)
        return reader_error(reader.get());

    TreeWriter writer(root.get(), limits);
    while (true) {
        archive_entry* entry = nullptr;
        int next = archive_read_next_header(reader.get(), &entry);
        if (next == ARCHIVE_EOF)
            break;
        if (next < ARCHIVE_WARN)
            return reader_error(reader.get());
        LKL_TRY(writer.write(reader.get(), entry));
    }
    bool zip = (archive_format(reader.get()) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP;
    return !zip || writer.runnable_file();
}

// Lets everyone who may read the file run it, when it is a regular file.
Result<void> make_runnable(const std::filesystem::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    mode_t mode = info.st_mode & 07777;
    if (::chmod(file.c_str(), mode | ((mode & 0444) >> 2)) != 0)
        return error_from_errno();
    return {};
}

// The programs of a runtime: everything in bin/, and the helpers that the
// JDK starts from lib/.
Result<void> make_programs_runnable(const std::filesystem::path& home) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(home / "bin", error))
        LKL_TRY(make_runnable(entry.path()));
    if (error)
        return error_from_io(error);
    for (const char* helper : {"jspawnhelper", "jexec"})
        LKL_TRY(make_runnable(home / "lib" / helper));
    return {};
}

// The first top-level folder that is not a link, in listing order.
Result<std::optional<std::filesystem::path>> top_folder(const std::filesystem::path& scratch) {
    std::error_code error;
    std::filesystem::directory_iterator listing(scratch, error);
    if (error)
        return error_from_io(error);
    for (const auto& entry : listing) {
        std::error_code ignored;
        if (entry.symlink_status(ignored).type() == std::filesystem::file_type::directory)
            return std::optional<std::filesystem::path>(entry.path());
    }
    return std::optional<std::filesystem::path>();
}

// Links are judged against the scratch folder as they are written, since the
// home is known only once the whole tree stands. The home may lie two folders
// deeper (Contents/Home), so every link kept in it is judged again from its
// place below the home; links outside the home go with the scratch folder.
Result<void> links_stay_in_home(const std::filesystem::path& scratch,
                                const std::filesystem::path& home) {
    std::error_code error;
    std::filesystem::recursive_directory_iterator walk(home, error);
    for (; !error && walk != std::filesystem::recursive_directory_iterator();
         walk.increment(error)) {
        if (!walk->is_symlink(error)) {
            if (error)
                break;
            continue;
        }
        std::filesystem::path target = std::filesystem::read_symlink(walk->path(), error);
        if (error)
            break;
        if (!link_stays_inside(static_cast<std::size_t>(walk.depth()), target.native()))
            return refused(link_outside, walk->path().lexically_relative(scratch).native());
    }
    if (error)
        return error_from_io(error);
    return {};
}

// A real folder (not a link to one) holding a regular file bin/<java>.
bool holds_java(const std::filesystem::path& folder, const Platform& platform) {
    std::error_code error;
    if (std::filesystem::symlink_status(folder, error).type() !=
        std::filesystem::file_type::directory)
        return false;
    return std::filesystem::is_regular_file(folder / "bin" / platform.java_executable, error);
}

constexpr std::string_view scratch_suffix = ".tmp";
constexpr std::string_view note_suffix = ".archive";
// A note holds a file name; anything longer is none.
constexpr std::size_t kNoteLimit = 4096;

// java-<major>.archive beside the home java-<major>.
std::filesystem::path archive_note_path(const std::filesystem::path& home) {
    return home.native() + std::string(note_suffix);
}

Result<void> install_home(const std::filesystem::path& archive,
                          const std::filesystem::path& scratch, const std::filesystem::path& home,
                          const Platform& platform, const UnpackLimits& limits) {
    bool carried_modes = LKL_TRY(unpack(archive, scratch, limits));
    auto top = LKL_TRY(top_folder(scratch));
    if (!top)
        return new_error(ErrorCode::bad_data, "empty runtime archive");
    std::filesystem::path chosen;
    if (holds_java(*top / "Contents" / "Home", platform))
        chosen = *top / "Contents" / "Home";
    else if (holds_java(*top, platform))
        chosen = *top;
    else
        return new_error(ErrorCode::bad_data, "runtime has no java");
    LKL_TRY(links_stay_in_home(scratch, chosen));
    if (!carried_modes)
        LKL_TRY(make_programs_runnable(chosen));
    std::error_code error;
    std::filesystem::rename(chosen, home, error);
    if (error)
        return error_from_io(error);
    // A kill from here on leaves the note beside the home, which tells the
    // next runtime stage that the archive is no longer needed.
    ::unlink(archive.c_str());
    ::unlink(archive_note_path(home).c_str());
    return {};
}

// java-<digits><suffix>: a name beside the home java-<digits>.
bool is_name_beside_home(std::string_view name, std::string_view suffix) {
    constexpr std::string_view prefix = "java-";
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix))
        return false;
    std::string_view major =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    return major.find_first_not_of("0123456789") == std::string_view::npos;
}

// What a note may name: an archive beside it, nothing elsewhere.
bool is_archive_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// Whether the home java-<major> holds a runtime that the runtime stage takes
// as it finds it: a real folder whose java answers the probe with that major
// or a newer one. The stage replaces any other by a download.
bool holds_working_runtime(const std::filesystem::path& home, const Platform& platform) {
    std::error_code ignored;
    if (std::filesystem::symlink_status(home, ignored).type() !=
        std::filesystem::file_type::directory)
        return false;
    std::string name = home.filename().native();
    auto major = parse_decimal(std::string_view(name).substr(std::string_view("java-").size()));
    auto found = probe_java(home / "bin" / platform.java_executable);
    return major && found && *found >= *major;
}

// Where a working runtime is in place, the archive its note names (and what
// is left of its download) is of no more use: a kill came between the home
// taking its name and the archive going. Otherwise the archive, or its part
// file, is what the next attempt starts or resumes from, and stays with its
// note: a kill in the middle of a download that replaces a broken runtime
// leaves the broken home beside it.
void remove_noted_archive(const std::filesystem::path& runtimes, const std::filesystem::path& note,
                          const Platform& platform) {
    std::filesystem::path home = note;
    home.replace_extension();
    if (!holds_working_runtime(home, platform))
        return;
    auto name = read_own_file_or_clear(note, kNoteLimit);
    if (name.ok() && *name && is_archive_name(**name)) {
        ::unlink((runtimes / **name).c_str());
        ::unlink((runtimes / (**name + ".part")).c_str());
    }
    ::unlink(note.c_str());
}

}  // namespace

Result<void> extract_runtime(const std::filesystem::path& archive,
                             const std::filesystem::path& scratch,
                             const std::filesystem::path& home, const Platform& platform,
                             const UnpackLimits& limits) {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    std::filesystem::remove_all(home, ignored);
    LKL_TRY(lkl::create_directories(scratch));
    Result<void> installed = install_home(archive, scratch, home, platform, limits);
    std::filesystem::remove_all(scratch, ignored);
    return installed;
}

Result<void> note_runtime_archive(const std::filesystem::path& home,
                                  const std::filesystem::path& archive) {
    // No temporary file of its own: a note cut short by a kill names no
    // archive, and the next stage writes it again before its download.
    OwnFile note = LKL_TRY(open_own_file(archive_note_path(home), O_WRONLY | O_CREAT | O_TRUNC));
    return write_all(note.fd.get(), archive.filename().native());
}

void remove_unpack_leftovers(const std::filesystem::path& runtimes, const Platform& platform) {
    std::vector<std::filesystem::path> scratches;
    std::vector<std::filesystem::path> notes;
    std::error_code error;
    std::filesystem::directory_iterator listing(runtimes, error);
    for (; !error && listing != std::filesystem::directory_iterator(); listing.increment(error)) {
        const std::string name = listing->path().filename().native();
        if (is_name_beside_home(name, scratch_suffix))
            scratches.push_back(listing->path());
        else if (is_name_beside_home(name, note_suffix))
            notes.push_back(listing->path());
    }
    for (const std::filesystem::path& scratch : scratches) {
        std::error_code ignored;
        std::filesystem::remove_all(scratch, ignored);
    }
    for (const std::filesystem::path& note : notes)
        remove_noted_archive(runtimes, note, platform);
}

}  // namespace lkl::java
