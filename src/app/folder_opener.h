#pragma once

#include <filesystem>
#include <functional>

#include "core/result.h"

namespace lkl::app {

// Hands a folder to the desktop to show. Tests replace it; production code
// uses open_with_default_handler.
using FolderOpener = std::function<Result<void>(const std::filesystem::path&)>;

// Starts the desktop's default handler for the folder's file URI through GIO
// and returns without waiting for it. The handler never sees the launcher's
// secrets in its environment.
Result<void> open_with_default_handler(const std::filesystem::path& folder);

}  // namespace lkl::app
