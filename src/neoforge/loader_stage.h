#pragma once

#include "core/endpoints.h"
#include "core/result.h"
#include "download/fetcher.h"
#include "minecraft/downloads.h"
#include "minecraft/version_json.h"
#include "neoforge/installer.h"

namespace lkl::neoforge {

// The loader of the target, ready to launch: the installer run when it must
// (installer_needed), then the loader's version file read and its libraries
// fetched in the pass "neoforge" (checked by digest on repair). A skipped
// installer reports nothing.
Result<minecraft::VersionJson> ensure_neoforge(const download::Fetcher& fetch,
                                               const Endpoints& endpoints,
                                               const LoaderTarget& target,
                                               const minecraft::LibrarySource& source, bool repair);

}  // namespace lkl::neoforge
