#pragma once

#include <vector>

#include "core/platform.h"
#include "minecraft/version_json.h"

namespace lkl::minecraft {

// Whether a version file's rule list allows a library or an argument on the
// given system, every launcher feature being off: an empty list allows;
// otherwise the last matching rule decides, and no match refuses.
bool rules_allow(const std::vector<Rule>& rules, const Platform& platform = this_platform);

// A rule matches when none of its features is true and its os, when given,
// names this system (or no system) and this architecture (or none).
bool rule_matches(const Rule& rule, const Platform& platform = this_platform);

}  // namespace lkl::minecraft
