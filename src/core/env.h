#pragma once

#include <optional>
#include <string>

namespace lkl {

// The value of an environment variable, or none when it is unset. Every read
// of the environment goes through here so tests know what the launcher sees.
std::optional<std::string> get_env(const char* name);
// None when unset or empty.
std::optional<std::string> get_env_nonempty(const char* name);

}  // namespace lkl
