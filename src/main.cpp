#include <cstdio>
#include <cstdlib>

#include "api/commands.h"
#include "app/core_commands.h"
#include "app/dispatcher.h"
#include "app/gallery.h"
#include "core/client_secret.h"
#include "core/open_files.h"
#include "core/write_limit.h"
#include "google/commands.h"
#include "install/commands.h"
#include "shell/run_app.h"
#include "update/commands.h"
#include "update/inherited_children.h"

// Only the program the tests build defines this: the released one takes the
// public services and never reads the test variables.
#ifdef LKL_TEST_SEAMS
#include "seams/program_services.h"
#endif

// Generated at build time from ui/ and icons/ by tools/embed_assets.cpp.
const lkl::shell::AssetTable& embedded_page();
const lkl::shell::AssetTable& embedded_icons();

namespace {

// Every subsystem's commands, one line each.
void register_commands(lkl::app::Dispatcher& dispatcher) {
    lkl::app::register_core_commands(dispatcher);
    lkl::app::register_gallery_command(dispatcher);
    lkl::api::register_backend_commands(dispatcher);
    lkl::install::register_install_commands(dispatcher);
    lkl::update::register_update_commands(dispatcher);
    lkl::google::register_google_commands(dispatcher);
}

int app_main(int argc, char** argv) {
    lkl::shell::Program program{embedded_page(), embedded_icons(), register_commands};
#ifdef LKL_TEST_SEAMS
    auto services = lkl::test::services_from_environment();
    if (!services.ok()) {
        std::fprintf(stderr, "failed to set up the launcher: %s\n",
                     lkl::display_error(services.error()).c_str());
        return 1;
    }
    program.services = services.release_value();
#endif
    return lkl::shell::run_app(argc, argv, program);
}

}  // namespace

int main(int argc, char** argv) {
    // Before GTK or the web view start a thread or a child of their own.
    lkl::take_client_secret_from_environment();
    lkl::update::reap_inherited_children();
    lkl::ignore_write_limit_signal();
    lkl::raise_open_files_limit();
    int code = app_main(argc, argv);
    // Tasks may still run on their own threads (a download, the game watcher);
    // ending without static destructors keeps them from touching torn-down
    // globals on the way out.
    std::fflush(nullptr);
    std::_Exit(code);
}
