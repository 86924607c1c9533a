#include "download/progress.h"

#include "core/json_write.h"

namespace lkl::download {

void to_json(nlohmann::ordered_json& out, const Progress& progress) {
    out = json::write_object(progress_keys(progress));
}

}  // namespace lkl::download
