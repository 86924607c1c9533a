/*
 * Unsets the client secret's variable in a new GIO launch context, leaving the launcher's own
 * environment unchanged.
 */
#include "app/launch_context.h"

#include <string>

#include "core/client_secret.h"

namespace lkl::app {

LaunchContext launch_context_without_secrets() {
    LaunchContext context(g_app_launch_context_new());
    g_app_launch_context_unsetenv(context.get(), std::string(client_secret_variable).c_str());
    return context;
}

}  // namespace lkl::app
