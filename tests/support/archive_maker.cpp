#include "support/archive_maker.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "support/crc32.h"

namespace lkl::test {

ArchiveEntry ArchiveEntry::file(std::string name, std::string content, unsigned mode) {
    return {Kind::file, std::move(name), std::move(content), mode, {}};
}

ArchiveEntry ArchiveEntry::directory(std::string name, unsigned mode) {
    return {Kind::directory, std::move(name), {}, mode, {}};
}

ArchiveEntry ArchiveEntry::symlink(std::string name, std::string target) {
    return {Kind::symlink, std::move(name), {}, 0777, std::move(target)};
}

ArchiveEntry ArchiveEntry::hardlink(std::string name, std::string target) {
    return {Kind::hardlink, std::move(name), {}, 0644, std::move(target)};
}

ArchiveEntry ArchiveEntry::fifo(std::string name) {
    return {Kind::fifo, std::move(name), {}, 0644, {}};
}

namespace {

struct WriterFree {
    void operator()(archive* writer) const { archive_write_free(writer); }
};
struct EntryFree {
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

[[noreturn]] void fail(archive* writer, const std::string& what) {
    const char* text = archive_error_string(writer);
    throw std::runtime_error(what + ": " + (text ? text : "?"));
}

unsigned file_type(ArchiveEntry::Kind kind) {
    switch (kind) {
        case ArchiveEntry::Kind::directory:
            return AE_IFDIR;
        case ArchiveEntry::Kind::symlink:
            return AE_IFLNK;
        case ArchiveEntry::Kind::fifo:
            return AE_IFIFO;
        case ArchiveEntry::Kind::file:
        case ArchiveEntry::Kind::hardlink:
            break;
    }
    return AE_IFREG;
}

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
    constexpr std::uint32_t dos_time = 0x0021u << 16;  // 1980-01-01 00:00
    std::string out;
    std::string directory;
    for (const ArchiveEntry& item : entries) {
        if (item.kind != ArchiveEntry::Kind::file && item.kind != ArchiveEntry::Kind::directory)
            throw std::runtime_error("a zip without modes holds files and folders: " + item.name);
        const std::string& data = item.content;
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
    auto directory_offset = static_cast<std::uint32_t>(out.size());
    out += directory;
    put_le(out, 0x06054b50, 4);
    put_le(out, 0, 2);
    put_le(out, 0, 2);
    put_le(out, count, 2);
    put_le(out, count, 2);
    put_le(out, static_cast<std::uint32_t>(directory.size()), 4);
    put_le(out, directory_offset, 4);
    put_le(out, 0, 2);  // comment

    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << out;
    if (!file.flush())
        throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

void make_archive(const std::filesystem::path& path, ArchiveFormat format,
                  const std::vector<ArchiveEntry>& entries) {
    if (format == ArchiveFormat::zip_without_modes)
        return write_zip_without_modes(path, entries);
    std::unique_ptr<archive, WriterFree> writer(archive_write_new());
    if (format == ArchiveFormat::tar_gz) {
        archive_write_set_format_pax_restricted(writer.get());
        archive_write_add_filter_gzip(writer.get());
    } else {
        archive_write_set_format_zip(writer.get());
    }
    if (archive_write_open_filename(writer.get(), path.c_str()) != ARCHIVE_OK)
        fail(writer.get(), "cannot open " + path.string());
    for (const ArchiveEntry& item : entries) {
        std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
        archive_entry_set_pathname(entry.get(), item.name.c_str());
        archive_entry_set_filetype(entry.get(), file_type(item.kind));
        archive_entry_set_perm(entry.get(), item.mode);
        archive_entry_set_mtime(entry.get(), 1700000000, 0);
        if (item.kind == ArchiveEntry::Kind::symlink)
            archive_entry_set_symlink(entry.get(), item.target.c_str());
        if (item.kind == ArchiveEntry::Kind::hardlink)
            archive_entry_set_hardlink(entry.get(), item.target.c_str());
        bool has_data = item.kind == ArchiveEntry::Kind::file;
        archive_entry_set_size(entry.get(),
                               has_data ? static_cast<la_int64_t>(item.content.size()) : 0);
        if (archive_write_header(writer.get(), entry.get()) < ARCHIVE_WARN)
            fail(writer.get(), "cannot write " + item.name);
        if (has_data && !item.content.empty() &&
            archive_write_data(writer.get(), item.content.data(), item.content.size()) < 0)
            fail(writer.get(), "cannot write the data of " + item.name);
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        fail(writer.get(), "cannot finish " + path.string());
}

}  // namespace lkl::test
