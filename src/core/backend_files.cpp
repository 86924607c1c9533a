/*
 * Judges the path as plain text: literal prefix, no ".." anywhere.
 */
#include "core/backend_files.h"

namespace lkl {

bool is_backend_file_path(std::string_view path) {
    return path.starts_with(backend_files_path) && path.find("..") == std::string_view::npos;
}

}  // namespace lkl
