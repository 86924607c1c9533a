#include "seams/program_services.h"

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
    if (auto log = get_env_nonempty("LKL_TEST_BROWSER"))
        services.open_url = following_browser(*log);
    return services;
}

}  // namespace lkl::test
