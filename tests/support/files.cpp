/*
 * Both helpers give back copies held in memory; a folder that cannot be listed throws
 * filesystem_error, while a file that does not open raises no error.
 */
#include "support/files.h"

#include <fstream>
#include <sstream>

namespace lkl::test {

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::set<std::string> names_in(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

}  // namespace lkl::test
