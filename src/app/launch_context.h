#pragma once

#include <gio/gio.h>

#include <memory>

namespace lkl::app {

struct LaunchContextDeleter {
    void operator()(GAppLaunchContext* context) const { g_object_unref(context); }
};
using LaunchContext = std::unique_ptr<GAppLaunchContext, LaunchContextDeleter>;

// The context for every program that the desktop's handlers start for the
// launcher (a file manager, a browser): the launcher's environment without
// its secrets, which a child has no business seeing.
LaunchContext launch_context_without_secrets();

}  // namespace lkl::app
