#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"

namespace lkl::http {

// One field of an HTML form; fields go out in the order given.
struct FormField {
    std::string name;
    std::string value;
};

// The form encoding browsers use: a space becomes "+", A-Z a-z 0-9 and
// "*-._" stay, every other byte becomes "%" and two upper-case hex digits.
std::string form_encode(std::string_view text);

// "name=value&..." with both sides form-encoded, typed
// application/x-www-form-urlencoded.
Body form_body(const std::vector<FormField>& fields);

}  // namespace lkl::http
