#pragma once

#include <filesystem>
#include <functional>

#include "core/result.h"

namespace lkl::app {

// Hands a folder to the desktop to show. Tests replace it; production code
// uses open_with_default_handler.
using FolderOpener = std::function<Result<void>(const std::filesystem::path&)>;

// Starts the desktop's default handler for the folder's file URI through GIO
// and returns once it has started, not waiting for it to end. Starting can
// take long (a handler or a portal that D-Bus activates, for up to GIO's
// 25 s), so nothing else should wait for this call. The handler never sees
// the launcher's secrets in its environment.
Result<void> open_with_default_handler(const std::filesystem::path& folder);

}  // namespace lkl::app
