#include "app/build_app_state.h"

#include "app/data_dir.h"
#include "core/atomic_file.h"
#include "http/client.h"
#include "http/config.h"

namespace lkl::app {

Result<std::shared_ptr<AppState>> build_app_state(Services services) {
    std::filesystem::path data = LKL_TRY(data_dir());
    // A save that a kill cut short leaves its temporary file, which for the
    // session holds the whole token; nothing else ever looks at it again.
    remove_record_temporaries(settings_path(data));
    remove_record_temporaries(session_path(data));
    Settings settings = load_settings(data);
    std::optional<Session> session =
        load_session(data, settings.backendUrl, services.clock->unix_seconds());
    auto api = http::make_client(http::api_config());
    if (!api.ok())
        return new_error(ErrorCode::internal, "http client");
    auto download = http::make_client(http::download_config());
    if (!download.ok())
        return new_error(ErrorCode::internal, "http client");
    return std::make_shared<AppState>(AppState::Contents{
        .data_dir = std::move(data),
        .api_client = api.release_value(),
        .download_client = download.release_value(),
        .settings = std::move(settings),
        .session = std::move(session),
        .services = std::move(services),
    });
}

Result<std::shared_ptr<AppState>> install_app_state(Dispatcher& dispatcher, Services services) {
    auto state = LKL_TRY(build_app_state(std::move(services)));
    dispatcher.set_state(state);
    return state;
}

}  // namespace lkl::app
