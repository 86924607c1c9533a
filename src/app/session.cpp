/*
 * Keeps one sign-in on disk as session.json in the data directory. Reading and writing go through
 * the same key list, so the two forms stay in step. Loading checks the parsed record against the
 * caller's backend and clock before handing it out, and saving makes sure of the directory before
 * it writes.
 */
#include "app/session.h"

#include <unistd.h>

#include "app/data_dir.h"
#include "core/atomic_file.h"
#include "core/json_write.h"
#include "core/own_file.h"

namespace lkl::app {

void read_json(json::Cursor& in, Session& session) {
    json::read_object(in, "struct Session", session_keys(session));
}

void to_json(nlohmann::ordered_json& out, const Session& session) {
    out = json::write_object(session_keys(session));
}

std::filesystem::path session_path(const std::filesystem::path& data_dir) {
    return data_dir / "session.json";
}

std::optional<Session> load_session(const std::filesystem::path& data_dir, std::string_view backend,
                                    std::int64_t now_unix) {
    auto bytes = read_record(session_path(data_dir));
    if (!bytes.ok() || !*bytes)
        return std::nullopt;
    auto session = json::parse<Session>(**bytes);
    if (!session.ok())
        return std::nullopt;
    if (session->backend != backend)
        return std::nullopt;
    // A clock set before 1970 counts as the epoch.
    if (now_unix < 0)
        now_unix = 0;
    // The comparison is strict: with expiresAt 1000, a clock of 999 still loads the session and
    // 1000 does not. An expiresAt of 0 never loads, since the clock is at least 0 here.
    if (!(now_unix < session->expiresAt))
        return std::nullopt;
    return session.release_value();
}

Result<void> save_session(const Session& session, const std::filesystem::path& data_dir) {
    LKL_TRY(ensure_data_dir(data_dir));
    return write_record_atomic(session_path(data_dir), json::dump_compact(session), 0600);
}

void remove_session_file(const std::filesystem::path& data_dir) {
    ::unlink(session_path(data_dir).c_str());
}

}  // namespace lkl::app
