#include "app/folder_opener.h"

#include <gio/gio.h>

#include <memory>

#include "app/url_opener.h"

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

    // The same launch as for a web address, so a file manager gets the same
    // environment without the launcher's secrets.
    return open_url_with_default_handler(uri.get());
}

}  // namespace lkl::app
