#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lkl {

// The value of an environment variable, or none when it is unset. Every read
// of the environment goes through here so tests know what the launcher sees.
std::optional<std::string> get_env(const char* name);
// None when unset or empty.
std::optional<std::string> get_env_nonempty(const char* name);

// The process's environment as "NAME=value" entries with `variables` set:
// an entry of the same name is replaced, the others keep their order, new
// names come last. For a program to be started; the process's own
// environment is left as it is.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& variables);

}  // namespace lkl
