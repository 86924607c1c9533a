/*
 * Converts the service bases to a JSON object and back, both directions working from one table
 * that pairs each key with a member of Endpoints. Reading starts from a default Endpoints and
 * overwrites a member when its key appears; writing leaves out members equal to their defaults, so
 * a missing key means the default both ways.
 */
#include "seams/endpoints_json.h"

#include <set>

#include <nlohmann/json.hpp>

#include "core/json_read.h"
#include "core/json_write.h"

namespace lkl::test {

namespace {

struct Base {
    std::string_view key;
    std::string Endpoints::*member;
};

// A new base needs a row here, or its key is refused and its value never written. Row order is
// also the order of the output.
constexpr Base bases[] = {
    {"minecraftMeta", &Endpoints::minecraft_meta},
    {"minecraftResources", &Endpoints::minecraft_resources},
    {"minecraftLibraries", &Endpoints::minecraft_libraries},
    {"javaRuntimeApi", &Endpoints::java_runtime_api},
    {"neoforgeMaven", &Endpoints::neoforge_maven},
    {"googleAuthorization", &Endpoints::google_authorization},
    {"googleToken", &Endpoints::google_token},
};

}  // namespace

Result<Endpoints> read_endpoints(std::string_view text) {
    auto read = json::parse_with(text, [](json::Cursor& in) {
        Endpoints endpoints;
        std::set<std::string> seen;
        in.read_members("struct Endpoints", [&](const std::string& key) {
            const Base* base = nullptr;
            for (const Base& candidate : bases) {
                if (candidate.key == key)
                    base = &candidate;
            }
            // The lookup below dereferences base, so it relies on fail() not returning.
            if (!base)
                in.fail("unknown field `" + key + "`");
            if (!seen.insert(key).second)
                in.fail("duplicate field `" + key + "`");
            endpoints.*(base->member) = in.read_string();
        });
        return endpoints;
    });
    if (!read.ok())
        return json::error_from_json(read.error());
    return read.release_value();
}

std::string endpoints_json(const Endpoints& endpoints) {
    const Endpoints defaults;
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const Base& base : bases) {
        if (endpoints.*(base.member) != defaults.*(base.member))
            object[std::string(base.key)] = endpoints.*(base.member);
    }
    return json::dump_compact(object);
}

}  // namespace lkl::test
