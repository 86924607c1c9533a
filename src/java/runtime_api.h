#pragma once

// The Java runtime API's answer to "latest runtime for this system": a list of
// builds, of which the installation uses the first. Everything else the API
// says about a build is skipped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_read.h"
#include "core/result.h"

namespace lkl::java {

struct Package {
    std::string link{};      // downloaded unchanged
    std::string checksum{};  // SHA-256 of the archive, hex
    std::uint64_t size = 0;
    std::string name{};  // the archive's file name

    bool operator==(const Package&) const = default;
};

struct Binary {
    Package package{};

    bool operator==(const Binary&) const = default;
};

struct Asset {
    Binary binary{};

    bool operator==(const Asset&) const = default;
};

void read_json(json::Cursor& in, Package& value);
void read_json(json::Cursor& in, Binary& value);
void read_json(json::Cursor& in, Asset& value);

// The whole answer; an empty array is a valid (empty) answer.
Result<std::vector<Asset>, json::ReadError> parse_runtime_answer(std::string_view body);

// The file name to store the archive under: the last component of the package
// name read as a path. None when that is empty, "." or "..", which would name
// the runtime folder or its parent instead of a file in it.
std::optional<std::string> runtime_archive_name(std::string_view package_name);

}  // namespace lkl::java
