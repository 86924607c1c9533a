/*
 * Turns a JavaInfo into a JSON object through its key list.
 */
#include "java/java_info.h"

#include "core/json_write.h"

namespace lkl::java {

void to_json(nlohmann::ordered_json& out, const JavaInfo& info) {
    out = json::write_object(java_info_keys(info));
}

}  // namespace lkl::java
