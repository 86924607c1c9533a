/*
 * Turns the runtime API's JSON into nested records, with one reader per level.
 * parse_runtime_answer starts at the list, and Asset's reader leads through Binary's down to
 * Package's.
 */
#include "java/runtime_api.h"

#include <filesystem>

namespace lkl::java {

void read_json(json::Cursor& in, Package& value) {
    json::read_object(in, "struct Package",
                      {{"link", value.link},
                       {"checksum", value.checksum},
                       {"size", value.size},
                       {"name", value.name}});
}

void read_json(json::Cursor& in, Binary& value) {
    json::read_object(in, "struct Binary", {{"package", value.package}});
}

void read_json(json::Cursor& in, Asset& value) {
    json::read_object(in, "struct Asset", {{"binary", value.binary}});
}

Result<std::vector<Asset>, json::ReadError> parse_runtime_answer(std::string_view body) {
    return json::parse<std::vector<Asset>>(body);
}

std::optional<std::string> runtime_archive_name(std::string_view package_name) {
    // filename() keeps what follows the last separator: "a/../b.tar.gz" gives "b.tar.gz", while
    // "a/" gives an empty name and is refused below.
    std::string name = std::filesystem::path(package_name).filename().string();
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    return name;
}

}  // namespace lkl::java
