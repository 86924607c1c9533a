/*
 * Builds archives on disk for tests from a list of entries. The static makers fill the fields
 * their kind needs and leave the others at their defaults; make_archive() then walks the list in
 * order, giving libarchive a header for each entry and, where there is any, its data. The format
 * without modes bypasses libarchive: its bytes are put together in memory and reach the disk in
 * one write after the last entry. An entry that cannot be written ends the run with a
 * std::runtime_error.
 */
#include "support/archive_maker.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "support/crc32.h"

namespace lkl::test {

ArchiveEntry ArchiveEntry::file(std::string name, std::string content, unsigned mode) {
    ArchiveEntry entry;
    entry.name = std::move(name);
    entry.content = std::move(content);
    entry.mode = mode;
    return entry;
}

ArchiveEntry ArchiveEntry::directory(std::string name, unsigned mode) {
    ArchiveEntry entry;
    entry.kind = Kind::directory;
    entry.name = std::move(name);
    entry.mode = mode;
    return entry;
}

// The target is kept as text and is not looked up among the other entries, so a link may dangle.
ArchiveEntry ArchiveEntry::symlink(std::string name, std::string target) {
    ArchiveEntry entry;
    entry.kind = Kind::symlink;
    entry.name = std::move(name);
    entry.mode = 0777;
    entry.target = std::move(target);
    return entry;
}

ArchiveEntry ArchiveEntry::hardlink(std::string name, std::string target) {
    ArchiveEntry entry;
    entry.kind = Kind::hardlink;
    entry.name = std::move(name);
    entry.target = std::move(target);
    return entry;
}

ArchiveEntry ArchiveEntry::fifo(std::string name) {
    ArchiveEntry entry;
    entry.kind = Kind::fifo;
    entry.name = std::move(name);
    return entry;
}

namespace {

// Shared by the two device makers. The mode is not a parameter, so a device entry keeps the
// default 0644.
ArchiveEntry device(ArchiveEntry::Kind kind, std::string name, unsigned major, unsigned minor) {
    ArchiveEntry entry;
    entry.kind = kind;
    entry.name = std::move(name);
    entry.device_major = major;
    entry.device_minor = minor;
    return entry;
}

}  // namespace

ArchiveEntry ArchiveEntry::character_device(std::string name, unsigned major, unsigned minor) {
    return device(Kind::character_device, std::move(name), major, minor);
}

ArchiveEntry ArchiveEntry::block_device(std::string name, unsigned major, unsigned minor) {
    return device(Kind::block_device, std::move(name), major, minor);
}

// The size is taken as given, not worked out from the regions. Regions must ascend and not
// overlap, because write_sparse_data() only moves forward through the file.
ArchiveEntry ArchiveEntry::sparse_file(std::string name, std::uint64_t size,
                                       std::vector<SparseRegion> regions) {
    ArchiveEntry entry;
    entry.kind = Kind::sparse_file;
    entry.name = std::move(name);
    entry.size = size;
    entry.regions = std::move(regions);
    return entry;
}

namespace {

// Freeing a writer also closes it if it is still open, so an exception halfway through
// make_archive() releases the output file too.
struct WriterFree {
    void operator()(archive* writer) const { archive_write_free(writer); }
};
struct EntryFree {
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

// The error text belongs to the writer, so it is copied into the exception before unwinding frees
// the writer. libarchive gives null when it has recorded no error, hence the "?".
[[noreturn]] void fail(archive* writer, const std::string& what) {
    const char* text = archive_error_string(writer);
    throw std::runtime_error(what + ": " + (text ? text : "?"));
}

// A hard link counts as a regular file here; what makes it a link is the target set separately in
// make_archive(). With no default label, the compiler can warn when a new kind is left out.
unsigned file_type(ArchiveEntry::Kind kind) {
    switch (kind) {
        case ArchiveEntry::Kind::directory:
            return AE_IFDIR;
        case ArchiveEntry::Kind::symlink:
            return AE_IFLNK;
        case ArchiveEntry::Kind::fifo:
            return AE_IFIFO;
        case ArchiveEntry::Kind::character_device:
            return AE_IFCHR;
        case ArchiveEntry::Kind::block_device:
            return AE_IFBLK;
        case ArchiveEntry::Kind::file:
        case ArchiveEntry::Kind::hardlink:
        case ArchiveEntry::Kind::sparse_file:
            break;
    }
    return AE_IFREG;
}

// Appends the lowest `bytes` bytes of the value, least significant first: 0x0102 in 2 bytes
// becomes 02 01. `bytes` must not exceed 4, since a shift by 32 is undefined for this type.
void put_le(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Local headers with the data, then the central directory and its end record.
// Host 0 (MS-DOS) in "version made by" and only the MS-DOS folder bit in the
// external attributes: no Unix mode anywhere.
void write_zip_without_modes(const std::filesystem::path& path,
                             const std::vector<ArchiveEntry>& entries) {
    constexpr std::uint32_t dos_folder = 0x10;
    // The date sits in the upper half: month 1 shifted left by 5, plus day 1, is 0x21, and the
    // year counts from 1980 as 0. Written low byte first, the zero time comes before the date, as
    // the format orders the two fields.
    constexpr std::uint32_t dos_time = 0x0021u << 16;  // 1980-01-01 00:00
    std::string out;
    // Grows beside `out` in the same loop, because the central directory has to follow the last
    // entry's data.
    std::string directory;
    for (const ArchiveEntry& item : entries) {
        // The output file is opened only after this loop, so a refused kind leaves nothing on
        // disk.
        if (item.kind != ArchiveEntry::Kind::file && item.kind != ArchiveEntry::Kind::directory)
            throw std::runtime_error("a zip without modes holds files and folders: " + item.name);
        const std::string& data = item.content;
        // Taken before the local header is appended: the central record must point at the header's
        // first byte.
        auto offset = static_cast<std::uint32_t>(out.size());
        auto crc = crc32(data);
        auto size = static_cast<std::uint32_t>(data.size());
        auto name_length = static_cast<std::uint32_t>(item.name.size());

        put_le(out, 0x04034b50, 4);
        put_le(out, 10, 2);  // version needed: 1.0
        put_le(out, 0, 2);   // flags
        put_le(out, 0, 2);   // stored
        put_le(out, dos_time, 4);
        put_le(out, crc, 4);
        // Compressed and uncompressed size, equal because the data is stored as it is.
        put_le(out, size, 4);
        put_le(out, size, 4);
        put_le(out, name_length, 2);
        put_le(out, 0, 2);  // no extra fields
        out += item.name;
        out += data;

        put_le(directory, 0x02014b50, 4);
        put_le(directory, 20, 2);  // made by: host 0, version 2.0
        put_le(directory, 10, 2);
        put_le(directory, 0, 2);
        put_le(directory, 0, 2);
        put_le(directory, dos_time, 4);
        put_le(directory, crc, 4);
        put_le(directory, size, 4);
        put_le(directory, size, 4);
        put_le(directory, name_length, 2);
        put_le(directory, 0, 2);  // extra
        put_le(directory, 0, 2);  // comment
        put_le(directory, 0, 2);  // disk
        put_le(directory, 0, 2);  // internal attributes
        put_le(directory, item.kind == ArchiveEntry::Kind::directory ? dos_folder : 0, 4);
        put_le(directory, offset, 4);
        directory += item.name;
    }
    auto count = static_cast<std::uint32_t>(entries.size());
    // Must be read before the directory is appended. For one file "a" holding "hi" it is 30 + 1 +
    // 2 = 33: the fixed header, the name and the data.
    auto directory_offset = static_cast<std::uint32_t>(out.size());
    out += directory;
    put_le(out, 0x06054b50, 4);
    put_le(out, 0, 2);
    put_le(out, 0, 2);
    // Entries on this disk and entries in all, the same for an archive in one piece.
    put_le(out, count, 2);
    put_le(out, count, 2);
    put_le(out, static_cast<std::uint32_t>(directory.size()), 4);
    put_le(out, directory_offset, 4);
    put_le(out, 0, 2);  // comment

    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << out;
    // Flushing here brings write errors out while they can still be reported; the destructor would
    // swallow them. A failed open is caught as well, since the stream stays in its failed state.
    if (!file.flush())
        throw std::runtime_error("cannot write " + path.string());
}

// The pax writer stores only the regions; it is handed the holes as well, to
// keep its place in the file, and skips them without reading them.
void write_sparse_data(archive* writer, const ArchiveEntry& item) {
    // One 1 MiB block serves all holes, however long. A hole of 2.5 MiB goes out as two full
    // blocks and a half one.
    static const std::string zeros(1 << 20, '\0');
    std::uint64_t at = 0;
    // Nothing is written for a hole after the last region; only the size in the header tells of
    // it.
    for (const SparseRegion& region : item.regions) {
        while (at < region.offset) {
            std::size_t hole =
                static_cast<std::size_t>(std::min<std::uint64_t>(region.offset - at, zeros.size()));
            if (archive_write_data(writer, zeros.data(), hole) < 0)
                fail(writer, "cannot write a hole of " + item.name);
            at += hole;
        }
        if (archive_write_data(writer, region.data.data(), region.data.size()) < 0)
            fail(writer, "cannot write the data of " + item.name);
        at += region.data.size();
    }
}

}  // namespace

// libarchive fixes the order of calls: format and filter before opening, each header before its
// data, closing last.
void make_archive(const std::filesystem::path& path, ArchiveFormat format,
                  const std::vector<ArchiveEntry>& entries) {
    if (format == ArchiveFormat::zip_without_modes)
        return write_zip_without_modes(path, entries);
    std::unique_ptr<archive, WriterFree> writer(archive_write_new());
    if (format == ArchiveFormat::tar_gz) {
        // The restricted variant adds pax extension records only to entries that need them, such
        // as sparse files, and writes plain ustar headers for the others.
        archive_write_set_format_pax_restricted(writer.get());
        archive_write_add_filter_gzip(writer.get());
    } else {
        archive_write_set_format_zip(writer.get());
    }
    if (archive_write_open_filename(writer.get(), path.c_str()) != ARCHIVE_OK)
        fail(writer.get(), "cannot open " + path.string());
    for (const ArchiveEntry& item : entries) {
        // A new object for each item, so no link target or sparse list carries over from the one
        // before.
        std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
        archive_entry_set_pathname(entry.get(), item.name.c_str());
        archive_entry_set_filetype(entry.get(), file_type(item.kind));
        archive_entry_set_perm(entry.get(), item.mode);
        // A fixed time keeps the entries' timestamps independent of when the test runs.
        archive_entry_set_mtime(entry.get(), 1700000000, 0);
        if (item.kind == ArchiveEntry::Kind::symlink)
            archive_entry_set_symlink(entry.get(), item.target.c_str());
        if (item.kind == ArchiveEntry::Kind::hardlink)
            archive_entry_set_hardlink(entry.get(), item.target.c_str());
        if (item.kind == ArchiveEntry::Kind::character_device ||
            item.kind == ArchiveEntry::Kind::block_device) {
            if (format != ArchiveFormat::tar_gz)
                throw std::runtime_error("device nodes are written to tar.gz only: " + item.name);
            archive_entry_set_rdevmajor(entry.get(), item.device_major);
            archive_entry_set_rdevminor(entry.get(), item.device_minor);
        }
        bool sparse = item.kind == ArchiveEntry::Kind::sparse_file;
        bool has_data = item.kind == ArchiveEntry::Kind::file;
        // A sparse file declares its full length, a plain file its byte count, and the other kinds
        // 0, whatever their content field holds. libarchive checks regions against this size, so
        // it is set before they are added.
        std::uint64_t size = sparse ? item.size : has_data ? item.content.size() : 0;
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
        if (sparse) {
            if (format != ArchiveFormat::tar_gz)
                throw std::runtime_error("sparse files are written to tar.gz only: " + item.name);
            // Regions past the size set above are dropped silently.
            for (const SparseRegion& region : item.regions)
                archive_entry_sparse_add_entry(entry.get(), static_cast<la_int64_t>(region.offset),
                                               static_cast<la_int64_t>(region.data.size()));
            if (archive_entry_sparse_count(entry.get()) != static_cast<int>(item.regions.size()))
                throw std::runtime_error("sparse regions outside the file: " + item.name);
        }
        // libarchive's codes fall as severity grows, so a mere warning passes and only a failed or
        // fatal header stops the run.
        if (archive_write_header(writer.get(), entry.get()) < ARCHIVE_WARN)
            fail(writer.get(), "cannot write " + item.name);
        if (has_data && !item.content.empty() &&
            archive_write_data(writer.get(), item.content.data(), item.content.size()) < 0)
            fail(writer.get(), "cannot write the data of " + item.name);
        if (sparse)
            write_sparse_data(writer.get(), item);
    }
    // Closing writes the archive's end and flushes the gzip filter. It is called openly because
    // the deleter would discard its result.
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        fail(writer.get(), "cannot finish " + path.string());
}

}  // namespace lkl::test
