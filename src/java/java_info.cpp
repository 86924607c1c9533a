#include "java/java_info.h"

#include <nlohmann/json.hpp>

#include "core/json_write.h"

namespace lkl::java {

std::string serialize_java_info(const JavaInfo& info) {
    nlohmann::ordered_json object;
    object["path"] = info.path;
    object["major"] = info.major;
    return json::dump_compact(object);
}

}  // namespace lkl::java
