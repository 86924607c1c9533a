#include "core/env.h"

#include <cstdlib>

namespace lkl {

std::optional<std::string> get_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

std::optional<std::string> get_env_nonempty(const char* name) {
    auto value = get_env(name);
    if (!value || value->empty())
        return std::nullopt;
    return value;
}

}  // namespace lkl
