/*
 * Reads single variables as owned copies, and builds a changed copy of the whole environment from
 * environ, first the inherited entries that stay, then the new ones.
 */
#include "core/env.h"

#include <cstdlib>
#include <string_view>

extern char** environ;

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

std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& variables) {
    auto is_set_here = [&](std::string_view entry) {
        // The whole name is compared, so setting PATH leaves an entry such as PATHX=1 in place.
        std::string_view name = entry.substr(0, entry.find('='));
        for (const auto& variable : variables)
            if (variable.first == name)
                return true;
        return false;
    };
    std::vector<std::string> entries;
    // environ itself may be null, for instance after clearenv.
    for (char** entry = environ; entry && *entry; ++entry)
        if (!is_set_here(*entry))
            entries.emplace_back(*entry);
    for (const auto& [name, value] : variables)
        entries.push_back(name + "=" + value);
    return entries;
}

}  // namespace lkl
