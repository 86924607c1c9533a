#pragma once

// The maker's backend in miniature, on a LoopbackServer: every route of the
// launcher API, /v1/status, /v1/skins/<name> and /v1/files/..., backed by a
// small model (users, sessions, e-mailed codes, packs, manifests, servers,
// pictures, files) so a whole sign-in or pack flow works as against the real
// one. Any route can be scripted instead (status with any reason phrase,
// headers, body, delay, framing, a dropped connection), and every request is
// logged with its method, path, query, headers and raw body.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/loopback_server.h"

namespace lkl::test {

struct FakeUser {
    std::string name;
    std::optional<std::string> email;
    std::string password;
    std::optional<std::string> uuid;
    // The account's skin as the launcher uploads it: base64 of a PNG.
    std::optional<std::string> skin_png;
    bool slim = false;
};

// A blob of `size` bytes that begins with the PNG signature (truncated when
// size is below 8), the rest a repeating pattern.
std::string png_bytes(std::size_t size);

// {"error": code, "message": message}.
std::string api_error_body(std::string_view code, std::string_view message);

// A reply with a JSON body and Content-Type application/json.
Reply json_reply(int status, std::string body);

class FakeBackend {
  public:
    // On an ephemeral port of 127.0.0.1, holding nothing: no users, no packs
    // list (404), no servers, registration open, no Google client.
    FakeBackend();
    // On a fixed port, for the standalone program.
    explicit FakeBackend(std::uint16_t port);
    FakeBackend(const FakeBackend&) = delete;
    FakeBackend& operator=(const FakeBackend&) = delete;

    std::string base_url() const { return server_.base_url(); }
    std::uint16_t port() const { return server_.port(); }
    LoopbackServer& server() { return server_; }

    // ---- Scripting: replaces the model's answer for one method and path
    // (the path without its query). A later script for the same pair wins.
    void script(const std::string& method, const std::string& path, Reply reply);
    void script(const std::string& method, const std::string& path, Handler handler);
    // The backend's error body with that status.
    void fail(const std::string& method, const std::string& path, int status, std::string_view code,
              std::string_view message);
    // Every request that no script catches gets this reply instead of the
    // model's answer (a backend that is down, slow or broken everywhere).
    void script_everything(Reply reply);

    // Every answer of the model waits this long before its status line.
    void set_delay(std::chrono::milliseconds delay);

    // ---- The model ----
    void add_user(FakeUser user);
    std::optional<FakeUser> user(const std::string& name) const;
    // A session the backend accepts for that user; returns its token.
    std::string issue_session(const std::string& name);
    bool session_valid(const std::string& token) const;
    // The code the backend "e-mails" for registration and password reset.
    void set_verification_code(std::string code);
    // Google identity tokens the backend knows, with the user they belong to.
    void add_google_identity(const std::string& id_token, const std::string& user_name);

    void set_config(std::string body);
    // The body of GET /v1/launcher/packs; none answers 404 (no pack list).
    void set_packs(std::optional<std::string> body);
    void set_manifest(const std::string& pack, std::string body);
    void set_status(std::string body);
    void set_update(const std::string& platform_key, std::string body);
    // The picture served at /v1/skins/<name>.
    void set_skin_picture(const std::string& name, std::string bytes);
    // A file served at the path (which begins with /v1/files/).
    void set_file(const std::string& path, std::string bytes);

    // ---- The request log ----
    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    std::vector<RecordedRequest> requests_to(std::string_view method, std::string_view path) const;
    std::size_t count(std::string_view method, std::string_view path) const;
    void clear_log() { server_.clear_log(); }

  private:
    Reply handle(const RecordedRequest& request);
    Reply answer(const RecordedRequest& request);
    Reply handle_launcher(const RecordedRequest& request, std::string_view path);
    std::optional<std::string> bearer_user(const RecordedRequest& request) const;
    std::string account_json(const FakeUser& user) const;
    std::string new_session_json(const std::string& name);

    mutable std::mutex mutex_;
    std::optional<Reply> everything_;
    std::chrono::milliseconds delay_{0};
    std::map<std::string, FakeUser> users_;
    std::map<std::string, std::string> sessions_;  // token -> user name
    std::uint64_t next_token_ = 1;
    std::string verification_code_ = "123456";
    struct PendingRegistration {
        std::string name;
        std::string password;
    };
    std::map<std::string, PendingRegistration> registrations_;  // by e-mail
    std::set<std::string> resets_;                              // e-mails
    std::map<std::string, std::string> google_;                 // id token -> user name
    std::string config_ = R"({"allowRegister":true,"googleClientId":null})";
    std::optional<std::string> packs_;
    std::map<std::string, std::string> manifests_;
    std::string status_ = "[]";
    std::map<std::string, std::string> updates_;
    std::map<std::string, std::string> skin_pictures_;
    std::map<std::string, std::string> files_;

    // Last member: its threads call handle() until it stops.
    LoopbackServer server_;
};

// Fills a backend with a playable world: the user Steve (password "secret",
// e-mail steve@example.org, with a skin), two packs with icons, manifests and
// files, one server online, registration open.
void fill_demo_world(FakeBackend& backend);

}  // namespace lkl::test
