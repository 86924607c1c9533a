#pragma once

// The one seam of the program as the tests build it (never the released
// program): its outside services come from the environment.
//
//   LKL_TEST_ENDPOINTS  the Endpoints bases as JSON (seams/endpoints_json.h)
//   LKL_TEST_BROWSER    a log file; web addresses go to the test browser
//                       (seams/test_browser.h) instead of the desktop's
//   LKL_TEST_BROWSER_SPARE  how many silent connections the test browser
//                       opens to the redirect address first (0 to 64)

#include "app/app_state.h"
#include "core/result.h"

namespace lkl::test {

// The services with whatever the environment replaces; a variable that
// cannot be read is an error naming it.
Result<app::Services> services_from_environment();

}  // namespace lkl::test
