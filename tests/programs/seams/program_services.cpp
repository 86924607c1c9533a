/*
 * Starts from default services and replaces the parts the environment names. The first value that
 * does not parse ends the function with an error, so the caller never gets services with only some
 * replacements made.
 */
#include "seams/program_services.h"

#include <charconv>
#include <cstddef>
#include <system_error>

#include "core/env.h"
#include "seams/endpoints_json.h"
#include "seams/test_browser.h"

namespace lkl::test {

Result<app::Services> services_from_environment() {
    app::Services services;
    if (auto text = get_env("LKL_TEST_ENDPOINTS")) {
        auto endpoints = read_endpoints(*text);
        if (!endpoints.ok()) {
            Error error = endpoints.release_error();
            error.message = "LKL_TEST_ENDPOINTS: " + error.message;
            return error;
        }
        services.endpoints = endpoints.release_value();
    }
    std::size_t spare = 0;
    if (auto text = get_env_nonempty("LKL_TEST_BROWSER_SPARE")) {
        auto end = text->data() + text->size();
        auto [stop, fault] = std::from_chars(text->data(), end, spare);
        // from_chars stops at the first non-digit without an error, so "12x" yields 12 and is
        // caught by the stop check alone; "65" parses whole and fails on the range.
        if (fault != std::errc() || stop != end || spare > 64)
            return new_error(ErrorCode::bad_data,
                             "LKL_TEST_BROWSER_SPARE: not a count from 0 to 64");
    }
    if (auto log = get_env_nonempty("LKL_TEST_BROWSER"))
        services.open_url = following_browser(*log, spare);
    return services;
}

}  // namespace lkl::test
