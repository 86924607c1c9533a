#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json_fwd.hpp>

#include "core/json_read.h"
#include "core/result.h"

namespace lkl::app {

// The stored sign-in. `backend` is the backend address the session was issued
// for; a session is used only while that address is the configured one.
struct Session {
    std::string session;
    std::int64_t expiresAt = 0;
    std::string name;
    std::string backend;

    bool operator==(const Session&) const = default;
};

// The four keys in the order of session.json, each named after its field.
template <class Self>
auto session_keys(Self& session) {
    return std::tuple{
        json::key("session", session.session),
        json::key("expiresAt", session.expiresAt),
        json::key("name", session.name),
        json::key("backend", session.backend),
    };
}

// All four keys required; other keys skipped.
void read_json(json::Cursor& in, Session& session);

// session.json is its json::dump_compact form.
void to_json(nlohmann::ordered_json& out, const Session& session);

std::filesystem::path session_path(const std::filesystem::path& data_dir);

// The stored session for `backend`, or none: a missing, unreadable, invalid,
// foreign or expired file (expired: `now_unix` is not before expiresAt) gives
// none. A file that is not used stays on disk, so switching back to its
// backend brings the sign-in back.
std::optional<Session> load_session(const std::filesystem::path& data_dir, std::string_view backend,
                                    std::int64_t now_unix);

// Written with mode 0600, wherever the record lives (write_record_atomic: the
// end of a link there): the token is a credential.
Result<void> save_session(const Session& session, const std::filesystem::path& data_dir);

// Deletes the name session.json, never what a link there leads to; every
// failure (a missing file included) is ignored.
void remove_session_file(const std::filesystem::path& data_dir);

}  // namespace lkl::app
