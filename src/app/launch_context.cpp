#include "app/launch_context.h"

namespace lkl::app {

LaunchContext launch_context_without_secrets() {
    LaunchContext context(g_app_launch_context_new());
    g_app_launch_context_unsetenv(context.get(), "LKL_GOOGLE_CLIENT_SECRET");
    return context;
}

}  // namespace lkl::app
