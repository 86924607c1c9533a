#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/busy_claim.h"
#include "app/folder_opener.h"
#include "app/session.h"
#include "app/settings.h"
#include "app/stop_signal.h"
#include "app/url_opener.h"
#include "core/clock.h"
#include "core/endpoints.h"
#include "core/result.h"

namespace lkl::http {
class Client;
}

namespace lkl::app {

// What the core takes from the outside world, so tests can put their own in.
struct Services {
    // Unix time for session expiry. Must outlive the AppState.
    const Clock* clock = &system_clock();
    FolderOpener open_folder = open_with_default_handler;
    UrlOpener open_url = open_url_with_default_handler;
    std::filesystem::path meminfo_path = "/proc/meminfo";
    // Outside services: the installation and Google sign-in take theirs from here.
    Endpoints endpoints;
    // The running program's file as the program found it at start, which the
    // self-update replaces; empty when it is not known. Never read again from
    // /proc/self/exe: after a swap that names the old file's deleted entry.
    std::filesystem::path program_path;
    // Every write of settings.json goes through here, so a test can hold one.
    std::function<Result<void>(const Settings&, const std::filesystem::path& data_dir)>
        write_settings = save_settings_file;
};

// The one state that every command, the lkl: handler and the background tasks
// share. Each mutable value has its own lock, taken alone and only to copy out
// or replace the value; nothing here is held across I/O or a wait, and nobody
// keeps a reference into a guarded value.
class AppState {
  public:
    // What the state starts with.
    struct Contents {
        std::filesystem::path data_dir;
        std::shared_ptr<http::Client> api_client;
        std::shared_ptr<http::Client> download_client;
        Settings settings;
        std::optional<Session> session;
        Services services;
    };

    explicit AppState(Contents contents);
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    const std::filesystem::path data_dir;
    // Both clients are safe to use from many threads; take a copy of the
    // handle to keep one beyond a command.
    const std::shared_ptr<http::Client> api_client;
    const std::shared_ptr<http::Client> download_client;
    // Held through a BusyClaim by the one long command that runs: a play and
    // then its game's watcher, or a self-update. The page learns of a play or
    // a game alone (startup's busy), and shows a running game for nothing else.
    const std::shared_ptr<BusyState> busy;
    const Services services;

    // Whole Unix seconds from the injected clock.
    std::int64_t now_unix() const { return services.clock->unix_seconds(); }

    // ---- settings (settings lock) ----
    // A deep copy of the settings in force.
    Settings settings_snapshot() const;
    // Just the backend address, for requests that need nothing else.
    std::string backend_url() const;

    // ---- stored session (session lock) ----
    std::optional<Session> stored_session() const;
    // finish_sign_in stores a session after save_session has written it.
    void set_session(std::optional<Session> session);

    // ---- pending Google identity token (its own lock) ----
    std::optional<std::string> pending_google_token() const;
    void set_pending_google_token(std::optional<std::string> token);

    // ---- stop signal of the running game (game lock) ----
    // play stores a new signal once its game has started.
    void store_stop_signal(std::shared_ptr<StopSignal> signal);
    // Empties the slot; null when it was empty.
    std::shared_ptr<StopSignal> take_stop_signal();

  private:
    friend Result<Settings> apply_settings(AppState& state, Settings settings);
    friend Result<bool> correct_selected_pack(AppState& state, std::string_view stale,
                                              const std::string& replacement);

    // Gives the backend address the replaced record had.
    std::string replace_settings(Settings settings);
    bool replace_pack_if(std::string_view stale, const std::string& replacement);

    mutable std::mutex settings_lock_;
    Settings settings_;
    mutable std::mutex session_lock_;
    std::optional<Session> session_;
    mutable std::mutex google_token_lock_;
    std::optional<std::string> pending_google_token_;
    std::mutex game_lock_;
    std::shared_ptr<StopSignal> stop_signal_;

    // Held across writing settings.json and putting the written record in
    // force, so the file and the settings in force cannot end up from two
    // different writers (save_settings in its line, the packs correction on
    // a worker). The settings lock is taken inside it only for the short
    // replacement, never the other way round.
    std::mutex settings_file_lock_;
};

// Drops the stored session, then deletes session.json outside the lock. Never
// fails.
void clear_session(AppState& state);
// The stored session's token whatever its expiry, or
// {"unauthorized", "", backend true} when there is none.
Result<std::string> session_token(const AppState& state);

// save_settings from the normalisation on: normalises, writes settings.json,
// puts the record in force and, when the backend address changed, loads the
// session stored for the new address and empties the Google token slot.
// On a failed write nothing in the state changes.
Result<Settings> apply_settings(AppState& state, Settings settings);

// The defaults with gameDir, pack and seenVersion of the settings in force,
// applied as save_settings applies a record.
Result<Settings> reset_settings(AppState& state);

// The packs command's correction of a selected pack that the backend no longer
// lists. Only while the settings in force still hold `stale` as their pack:
// writes the settings in force with `replacement` as pack and then changes the
// pack field alone, so a concurrent save_settings is never undone. False when
// the pack in force is no longer `stale` (nothing written).
Result<bool> correct_selected_pack(AppState& state, std::string_view stale,
                                   const std::string& replacement);

}  // namespace lkl::app
