/*
 * Asks GIO to open a URI and turns its GError into a Result.
 */
#include "app/url_opener.h"

#include "app/launch_context.h"

namespace lkl::app {

Result<void> open_url_with_default_handler(const std::string& uri) {
    LaunchContext context = launch_context_without_secrets();
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), context.get(), &error)) {
        Error failure = new_error(ErrorCode::io, error ? error->message : "no default handler");
        // The message belongs to the GError, so freeing waits until failure is built.
        if (error)
            g_error_free(error);
        return failure;
    }
    return {};
}

}  // namespace lkl::app
