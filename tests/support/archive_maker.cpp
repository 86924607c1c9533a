#include "support/archive_maker.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <memory>
#include <stdexcept>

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

}  // namespace

void make_archive(const std::filesystem::path& path, ArchiveFormat format,
                  const std::vector<ArchiveEntry>& entries) {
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
