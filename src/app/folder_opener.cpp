#include "app/folder_opener.h"

#include <gio/gio.h>

#include <memory>

namespace lkl::app {

namespace {

struct GObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};

}  // namespace

Result<void> open_with_default_handler(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
    if (ec)
        return error_from_io(ec);

    std::unique_ptr<GFile, GObjectDeleter> file(g_file_new_for_path(absolute.c_str()));
    std::unique_ptr<char, decltype(&g_free)> uri(g_file_get_uri(file.get()), &g_free);

    // A file manager started from here would inherit the launcher's
    // environment; the Google client secret must not travel with it.
    std::unique_ptr<GAppLaunchContext, GObjectDeleter> context(g_app_launch_context_new());
    g_app_launch_context_unsetenv(context.get(), "LKL_GOOGLE_CLIENT_SECRET");

    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.get(), context.get(), &error)) {
        Error failure = new_error("io", error ? error->message : "no handler for folders");
        if (error)
            g_error_free(error);
        return failure;
    }
    return {};
}

}  // namespace lkl::app
