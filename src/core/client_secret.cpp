/*
 * Takes one variable out of the environment and keeps it in a mutex-guarded optional.
 */
#include "core/client_secret.h"

#include <cstdlib>
#include <mutex>

#include "core/env.h"

namespace lkl {

namespace {

std::mutex kept_mutex;
std::optional<std::string> kept;

}  // namespace

void take_client_secret_from_environment() {
    const std::string name(client_secret_variable);
    std::optional<std::string> value = get_env(name.c_str());
    ::unsetenv(name.c_str());
    std::lock_guard lock(kept_mutex);
    kept = std::move(value);
}

std::optional<std::string> kept_client_secret() {
    std::lock_guard lock(kept_mutex);
    // Returned by value: the copy is made before the lock is released.
    return kept;
}

}  // namespace lkl
