/*
 * Keeps header fields in the order they were added and matches names without regard to ASCII case.
 */
#include "http/headers.h"

#include <algorithm>

#include "core/text.h"

namespace lkl::http {

void Headers::add(std::string name, std::string value) {
    fields_.push_back({std::move(name), std::move(value)});
}

void Headers::set(std::string name, std::string value) {
    // Removes every field of that name, and must run before name is moved from; the new field goes
    // to the end.
    remove(name);
    add(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
    std::erase_if(fields_,
                  [&](const Field& field) { return equals_ignore_ascii_case(field.name, name); });
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
    // With duplicates from add(), the earliest wins. The view points into the stored field, so it
    // must not outlive a change to it.
    for (const auto& field : fields_)
        if (equals_ignore_ascii_case(field.name, name))
            return field.value;
    return std::nullopt;
}

}  // namespace lkl::http
