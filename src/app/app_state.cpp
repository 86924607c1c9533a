#include "app/app_state.h"

namespace lkl::app {

AppState::AppState(Contents contents)
    : data_dir(std::move(contents.data_dir)),
      api_client(std::move(contents.api_client)),
      download_client(std::move(contents.download_client)),
      busy(std::make_shared<BusyState>()),
      services(std::move(contents.services)),
      settings_(std::move(contents.settings)),
      session_(std::move(contents.session)) {}

Settings AppState::settings_snapshot() const {
    std::lock_guard guard(settings_lock_);
    return settings_;
}

std::string AppState::backend_url() const {
    std::lock_guard guard(settings_lock_);
    return settings_.backendUrl;
}

std::string AppState::replace_settings(Settings settings) {
    std::lock_guard guard(settings_lock_);
    std::string previous = std::move(settings_.backendUrl);
    settings_ = std::move(settings);
    return previous;
}

bool AppState::replace_pack_if(std::string_view stale, const std::string& replacement) {
    std::lock_guard guard(settings_lock_);
    if (settings_.pack != stale)
        return false;
    settings_.pack = replacement;
    return true;
}

std::optional<Session> AppState::stored_session() const {
    std::lock_guard guard(session_lock_);
    return session_;
}

void AppState::set_session(std::optional<Session> session) {
    std::lock_guard guard(session_lock_);
    session_ = std::move(session);
}

std::optional<std::string> AppState::pending_google_token() const {
    std::lock_guard guard(google_token_lock_);
    return pending_google_token_;
}

void AppState::set_pending_google_token(std::optional<std::string> token) {
    std::lock_guard guard(google_token_lock_);
    pending_google_token_ = std::move(token);
}

void AppState::store_stop_signal(std::shared_ptr<StopSignal> signal) {
    std::lock_guard guard(game_lock_);
    stop_signal_ = std::move(signal);
}

std::shared_ptr<StopSignal> AppState::take_stop_signal() {
    std::lock_guard guard(game_lock_);
    return std::exchange(stop_signal_, nullptr);
}

void clear_session(AppState& state) {
    state.set_session(std::nullopt);
    remove_session_file(state.data_dir);
}

Result<std::string> session_token(const AppState& state) {
    auto session = state.stored_session();
    if (!session)
        // Read by the page as the backend's refusal of a session: sign in again.
        return Error::from_backend(std::string(ErrorCode::unauthorized.text()), "");
    return std::move(session->session);
}

Result<Settings> apply_settings(AppState& state, Settings settings) {
    settings = normalize_settings(std::move(settings));
    std::string previous_backend;
    {
        std::lock_guard commit(state.settings_file_lock_);
        LKL_TRY(state.services.write_settings(settings, state.data_dir));
        previous_backend = state.replace_settings(settings);
    }
    if (previous_backend != settings.backendUrl) {
        // A session belongs to the backend that issued it: switching the
        // address brings back whatever is stored for the new one, and a Google
        // sign-in begun against the old backend cannot finish on the new one.
        state.set_session(load_session(state.data_dir, settings.backendUrl, state.now_unix()));
        state.set_pending_google_token(std::nullopt);
    }
    return settings;
}

Result<Settings> reset_settings(AppState& state) {
    Settings current = state.settings_snapshot();
    Settings reset = default_settings();
    reset.gameDir = std::move(current.gameDir);
    reset.pack = std::move(current.pack);
    reset.seenVersion = std::move(current.seenVersion);
    return apply_settings(state, std::move(reset));
}

Result<bool> correct_selected_pack(AppState& state, std::string_view stale,
                                   const std::string& replacement) {
    std::lock_guard commit(state.settings_file_lock_);
    Settings in_force = state.settings_snapshot();
    if (in_force.pack != stale)
        return false;
    in_force.pack = replacement;
    LKL_TRY(state.services.write_settings(in_force, state.data_dir));
    // Every writer of the settings holds the commit lock, so the record cannot
    // have moved since the copy; changing only the pack keeps it that way even
    // if a future writer forgets the lock.
    state.replace_pack_if(stale, replacement);
    return true;
}

}  // namespace lkl::app
