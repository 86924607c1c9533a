#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lkl::test {

// zip_without_modes is a zip as packers write it that record no Unix
// attributes (made on MS-DOS, no extra fields): every entry comes out with the
// reader's default mode. It holds only files and folders, stored uncompressed.
enum class ArchiveFormat { tar_gz, zip, zip_without_modes };

// Data at `offset` of a sparse file; what no region covers is a hole.
struct SparseRegion {
    std::uint64_t offset = 0;
    std::string data;
};

// One entry of a test archive. Names and link targets are written exactly as
// given, so an archive can hold what no honest packer writes ("../evil",
// "/abs").
struct ArchiveEntry {
    enum class Kind {
        file,
        directory,
        symlink,
        hardlink,
        fifo,
        character_device,
        block_device,
        sparse_file
    };
    Kind kind = Kind::file;
    std::string name;
    std::string content;  // a file's bytes
    unsigned mode = 0644;
    std::string target;  // where a link points
    // A device node's numbers. Only the header records them: writing the
    // archive makes no node and needs no privilege. tar.gz only.
    unsigned device_major = 0;
    unsigned device_minor = 0;
    // A sparse file's length, which its header declares, and its data in
    // order of offset. The holes cost nothing in the archive, so a few bytes
    // can declare gigabytes. tar.gz only.
    std::uint64_t size = 0;
    std::vector<SparseRegion> regions;

    static ArchiveEntry file(std::string name, std::string content, unsigned mode = 0644);
    static ArchiveEntry directory(std::string name, unsigned mode = 0755);
    static ArchiveEntry symlink(std::string name, std::string target);
    static ArchiveEntry hardlink(std::string name, std::string target);
    static ArchiveEntry fifo(std::string name);
    static ArchiveEntry character_device(std::string name, unsigned major, unsigned minor);
    static ArchiveEntry block_device(std::string name, unsigned major, unsigned minor);
    static ArchiveEntry sparse_file(std::string name, std::uint64_t size,
                                    std::vector<SparseRegion> regions);
};

// Writes the entries in order through libarchive's writer; throws when the
// writer refuses one.
void make_archive(const std::filesystem::path& path, ArchiveFormat format,
                  const std::vector<ArchiveEntry>& entries);

}  // namespace lkl::test
