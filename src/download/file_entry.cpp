/*
 * Fills a FileEntry from JSON through the key table in file_entry_keys.
 */
#include "download/file_entry.h"

namespace lkl::download {

void read_json(json::Cursor& in, FileEntry& value) {
    json::read_object(in, "struct FileEntry", file_entry_keys(value));
}

}  // namespace lkl::download
