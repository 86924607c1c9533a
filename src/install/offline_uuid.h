#pragma once

#include <string>
#include <string_view>

namespace lkl::install {

// The id a player without an account id plays under: the name-based (MD5,
// version 3) UUID of "OfflinePlayer:<name>", as 32 lower-case hex digits
// without dashes. The same name always gives the same id.
std::string offline_uuid(std::string_view name);

}  // namespace lkl::install
