#pragma once

// The outside services' bases as one JSON object, the form in which the test
// kit hands them to the program under test:
//
//     {"minecraftMeta":"http://127.0.0.1:40001","javaRuntimeApi":...}
//
// Keys are the Endpoints members in camelCase; each one is optional and an
// absent key keeps its public base.

#include <string>
#include <string_view>

#include "core/endpoints.h"
#include "core/result.h"

namespace lkl::test {

// Refuses anything but one object of string members with known keys, each
// given once: a misspelt key would quietly send a test to a public host.
// Failures are "bad_data" with the reader's text.
Result<Endpoints> read_endpoints(std::string_view text);

// The bases that differ from the public ones, in the order Endpoints declares
// them; read_endpoints gives the same value back.
std::string endpoints_json(const Endpoints& endpoints);

}  // namespace lkl::test
