#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform.h"
#include "minecraft/version_json.h"

namespace lkl::install {

// The values that "${key}" stands for in a version file's arguments.
using Placeholders = std::map<std::string, std::string, std::less<>>;

// Replaces every "${key}" whose key is known, in one scan from the left: a
// value put in is never scanned again, so a player name or a folder holding
// "${...}" reaches the game as written. An unknown key, a lone "$" or an
// unclosed "${" is copied, and the scan goes on right after that "$", so
// "${${version_name}}" gives "${<id>}".
std::string substitute_placeholders(std::string_view text, const Placeholders& values);

// Appends the arguments that apply on this platform, substituted, in order: a
// plain text always, a ruled one when its rules allow it (each of its values).
void expand_arguments(const std::vector<minecraft::Arg>& arguments, const Placeholders& values,
                      std::vector<std::string>& out, const Platform& platform = this_platform);

}  // namespace lkl::install
