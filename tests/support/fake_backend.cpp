/*
 * Plays the launcher's backend over HTTP from state held in memory. script() hands fixed routes to
 * the server, while handle() is registered as its fallback and sends a request on to answer() and,
 * under the launcher prefix, to handle_launcher(). Tests change the state through the setters
 * while connection threads read and change it, so one mutex guards it all. Sign-in routes put
 * tokens into the session map, and the /me routes look them up there.
 */
#include "support/fake_backend.h"

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "support/digests.h"
#include "support/skin_png.h"

namespace lkl::test {

namespace {

using Json = nlohmann::ordered_json;

// Has no trailing slash; answer() checks the character after it.
constexpr std::string_view launcher_prefix = "/v1/launcher";

// The request's JSON object, or none when the body is not one.
std::optional<nlohmann::json> json_object(const RecordedRequest& request) {
    // The last argument turns exceptions off: malformed text gives a discarded value that the next
    // line can test, instead of throwing on a connection thread.
    auto parsed = nlohmann::json::parse(request.body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    return parsed;
}

// A missing key and a value of another type give the same result, none. An empty string does count
// as text, so a route that needs more must check for it.
std::optional<std::string> text_field(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

Reply error_reply(int status, std::string_view code, std::string_view message) {
    return json_reply(status, api_error_body(code, message));
}

Reply bad_request() {
    return error_reply(400, "bad_request", "malformed request");
}

Reply unauthorized() {
    return error_reply(401, "unauthorized", "session expired");
}

Reply no_content() {
    Reply reply;
    reply.status = 204;
    return reply;
}

Reply bytes_reply(std::string bytes, std::string content_type) {
    Reply reply;
    reply.status = 200;
    reply.headers = {{"Content-Type", std::move(content_type)}};
    reply.body = std::move(bytes);
    return reply;
}

}  // namespace

// The PNG signature, cut short when `size` is under 8, then letters chosen by position:
// png_bytes(10) is the signature and "ij", since 8 % 26 gives 'i'. The same size always gives the
// same bytes. It passes for a PNG by its first bytes only and holds no picture.
std::string png_bytes(std::size_t size) {
    static constexpr std::string_view signature{"\x89PNG\r\n\x1A\n", 8};
    std::string bytes(signature.substr(0, std::min(size, signature.size())));
    for (std::size_t i = bytes.size(); i < size; ++i)
        bytes += static_cast<char>('a' + i % 26);
    return bytes;
}

// The ordered JSON type keeps keys as inserted, so "error" comes before "message" in the text.
std::string api_error_body(std::string_view code, std::string_view message) {
    Json body = Json::object();
    body["error"] = code;
    body["message"] = message;
    return body.dump();
}

// The body is sent as given and never parsed, so a test can also serve broken JSON.
Reply json_reply(int status, std::string body) {
    Reply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = std::move(body);
    return reply;
}

FakeBackend::FakeBackend() : FakeBackend(0) {}

FakeBackend::FakeBackend(std::uint16_t port) : server_(port) {
    // The handler captures `this`, so the object must stay where it is for as long as the server
    // can call it.
    server_.fallback([this](const RecordedRequest& request) { return handle(request); });
}

// The reply is fixed here; the overload below takes a handler that works one out from the request.
// Both go straight to the server and leave the model's own state alone.
void FakeBackend::script(const std::string& method, const std::string& path, Reply reply) {
    server_.route(method, path, std::move(reply));
}

void FakeBackend::script(const std::string& method, const std::string& path, Handler handler) {
    server_.route(method, path, std::move(handler));
}

// Uses the same error form as the model's own refusals.
void FakeBackend::fail(const std::string& method, const std::string& path, int status,
                       std::string_view code, std::string_view message) {
    script(method, path, error_reply(status, code, message));
}

// Once set, this reply answers everything that reaches handle(), before the model is consulted. It
// goes out with its own delay, not the one from set_delay().
void FakeBackend::script_everything(Reply reply) {
    std::lock_guard lock(mutex_);
    everything_ = std::move(reply);
}

void FakeBackend::add_user(FakeUser user) {
    std::lock_guard lock(mutex_);
    // The key is copied first, because the user, name included, is moved from in the next call. A
    // user of the same name is replaced.
    std::string name = user.name;
    users_.insert_or_assign(name, std::move(user));
}

// Gives a copy, so the caller can read it after the lock is gone while requests go on changing the
// stored user.
std::optional<FakeUser> FakeBackend::user(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = users_.find(name);
    if (it == users_.end())
        return std::nullopt;
    return it->second;
}

// Signs a user in without a password. The name is not checked here, but bearer_user() refuses the
// token while no such user exists. new_session_json() takes the same steps for callers that
// already hold the lock.
std::string FakeBackend::issue_session(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::string token = "session-" + std::to_string(next_token_++);
    sessions_[token] = name;
    return token;
}

// Tells only whether the token is on record, not whether its user exists.
bool FakeBackend::session_valid(const std::string& token) const {
    std::lock_guard lock(mutex_);
    return sessions_.contains(token);
}

// One code serves both registration and password reset, for every address.
void FakeBackend::set_verification_code(std::string code) {
    std::lock_guard lock(mutex_);
    verification_code_ = std::move(code);
}

// The user may be added later: the name is looked up only when the token is used.
void FakeBackend::add_google_identity(const std::string& id_token, const std::string& user_name) {
    std::lock_guard lock(mutex_);
    google_[id_token] = user_name;
}

void FakeBackend::set_config(std::string body) {
    std::lock_guard lock(mutex_);
    config_ = std::move(body);
}

// With no value, GET /packs answers 404, as from a backend that has no pack list.
void FakeBackend::set_packs(std::optional<std::string> body) {
    std::lock_guard lock(mutex_);
    packs_ = std::move(body);
}

void FakeBackend::set_manifest(const std::string& pack, std::string body) {
    std::lock_guard lock(mutex_);
    manifests_[pack] = std::move(body);
}

void FakeBackend::set_status(std::string body) {
    std::lock_guard lock(mutex_);
    status_ = std::move(body);
}

// The key is whatever follows "/update/" in the request's path.
void FakeBackend::set_update(const std::string& platform_key, std::string body) {
    std::lock_guard lock(mutex_);
    updates_[platform_key] = std::move(body);
}

void FakeBackend::set_skin_picture(const std::string& name, std::string bytes) {
    std::lock_guard lock(mutex_);
    skin_pictures_[name] = std::move(bytes);
}

// The key is the full request path, "/v1/files/" included, unlike skin pictures, which go by the
// bare name.
void FakeBackend::set_file(const std::string& path, std::string bytes) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(bytes);
}

// Both method and path must match exactly, and the server's order is kept.
std::vector<RecordedRequest> FakeBackend::requests_to(std::string_view method,
                                                      std::string_view path) const {
    std::vector<RecordedRequest> matching;
    for (auto& request : server_.requests())
        if (request.method == method && request.path == path)
            matching.push_back(std::move(request));
    return matching;
}

std::size_t FakeBackend::count(std::string_view method, std::string_view path) const {
    return requests_to(method, path).size();
}

// ---- The model's answers ------------------------------------------------------
// Called on the server's connection threads; every handler takes the model's
// lock itself.

Reply FakeBackend::handle(const RecordedRequest& request) {
    std::chrono::milliseconds delay;
    {
        // The lock covers only this block, because answer() takes the same mutex itself.
        std::lock_guard lock(mutex_);
        if (everything_)
            return *everything_;
        delay = delay_;
    }
    Reply reply = answer(request);
    // A reply that already carries a delay keeps it; the common one fills in only where there is
    // none.
    if (reply.delay.count() == 0)
        reply.delay = delay;
    return reply;
}

void FakeBackend::set_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    delay_ = delay;
}

Reply FakeBackend::answer(const RecordedRequest& request) {
    std::string_view path = request.path;
    // The prefix must end at a path boundary: "/v1/launcher/me" is passed on as "/me", while
    // "/v1/launcherx" is not a launcher path. The bare prefix is passed on as an empty path and
    // ends in a 404.
    if (path.starts_with(launcher_prefix) &&
        (path.size() == launcher_prefix.size() || path[launcher_prefix.size()] == '/'))
        return handle_launcher(request, path.substr(launcher_prefix.size()));

    // Taken only now, since handle_launcher() above locks for itself.
    std::lock_guard lock(mutex_);
    if (request.method == "GET" && path == "/v1/status")
        return json_reply(200, status_);
    if (request.method == "GET" && path.starts_with("/v1/skins/")) {
        // 10 is the length of "/v1/skins/"; the rest of the path is the player's name.
        auto it = skin_pictures_.find(std::string(path.substr(10)));
        if (it == skin_pictures_.end())
            return error_reply(404, "not_found", "no skin");
        return bytes_reply(it->second, "image/png");
    }
    if (request.method == "GET" && path.starts_with("/v1/files/")) {
        auto it = files_.find(std::string(path));
        if (it == files_.end())
            return error_reply(404, "not_found", "no such file");
        return bytes_reply(it->second, "application/octet-stream");
    }
    return error_reply(404, "not_found", "no such route");
}

// The caller must hold the lock. A name is returned only if it is in users_, so the caller can use
// users_.at() without a throw. The scheme is matched with its exact case, and 7 is the length of
// "Bearer ".
std::optional<std::string> FakeBackend::bearer_user(const RecordedRequest& request) const {
    auto header = request.header("Authorization");
    if (!header || !header->starts_with("Bearer "))
        return std::nullopt;
    auto it = sessions_.find(header->substr(7));
    if (it == sessions_.end() || !users_.contains(it->second))
        return std::nullopt;
    return it->second;
}

// Absent values are written as null rather than left out, so the five keys are there for every
// account.
std::string FakeBackend::account_json(const FakeUser& user) const {
    Json account = Json::object();
    account["name"] = user.name;
    account["email"] = user.email ? Json(*user.email) : Json(nullptr);
    account["uuid"] = user.uuid ? Json(*user.uuid) : Json(nullptr);
    if (user.skin_png) {
        Json skin = Json::object();
        skin["png"] = *user.skin_png;
        skin["slim"] = user.slim;
        account["skin"] = std::move(skin);
    } else {
        account["skin"] = nullptr;
    }
    return account.dump();
}

// The caller must hold the lock. Earlier sessions of the same user stay valid, so one user can be
// signed in several times. The expiry is only reported; no route checks it.
std::string FakeBackend::new_session_json(const std::string& name) {
    std::string token = "session-" + std::to_string(next_token_++);
    sessions_[token] = name;
    Json out = Json::object();
    out["session"] = token;
    out["expiresAt"] = 4102444800;  // 2100-01-01
    out["name"] = name;
    return out.dump();
}

Reply FakeBackend::handle_launcher(const RecordedRequest& request, std::string_view path) {
    const std::string& method = request.method;
    // Held for the whole request, so a check and the change that rests on it, such as a free name
    // and the new user, cannot be split by another request.
    std::lock_guard lock(mutex_);

    if (method == "GET" && path == "/config")
        return json_reply(200, config_);

    if (method == "POST" && path == "/login") {
        auto body = json_object(request);
        if (!body)
            return bad_request();
        auto login = text_field(*body, "login");
        auto password = text_field(*body, "password");
        if (!login || !password)
            return bad_request();
        // Users are keyed by name, so matching an email takes a walk through them all. An unknown
        // login and a wrong password end in the same answer.
        for (const auto& [name, user] : users_) {
            bool matches = name == *login || (user.email && *user.email == *login);
            if (matches && user.password == *password)
                return json_reply(200, new_session_json(name));
        }
        return error_reply(401, "invalid_credentials", "Неверный логин или пароль");
    }

    if (method == "POST" && path == "/register/start") {
        auto body = json_object(request);
        if (!body)
            return bad_request();
        auto name = text_field(*body, "name");
        auto email = text_field(*body, "email");
        auto password = text_field(*body, "password");
        if (!name || !email || !password || name->empty() || email->empty())
            return bad_request();
        // Only finished accounts count as taken; registrations still waiting for their code do
        // not.
        for (const auto& [existing, user] : users_)
            if (existing == *name || (user.email && *user.email == *email))
                return error_reply(409, "conflict", "Имя или почта уже заняты");
        // No user exists until the code is confirmed. Starting again with the same email replaces
        // the waiting name and password.
        registrations_[*email] = PendingRegistration{*name, *password};
        return no_content();
    }

    if (method == "POST" && path == "/register/confirm") {
        auto body = json_object(request);
        if (!body)
            return bad_request();
        auto email = text_field(*body, "email");
        auto code = text_field(*body, "code");
        if (!email || !code)
            return bad_request();
        auto it = registrations_.find(*email);
        // A wrong code leaves the registration waiting, so the client can try again.
        if (it == registrations_.end() || *code != verification_code_)
            return error_reply(400, "invalid_code", "Неверный код");
        // The values are copied out of the waiting registration here, because the erase below ends
        // the life of what `it` points to.
        FakeUser user{it->second.name,           *email,       it->second.password,
                      "uuid-" + it->second.name, std::nullopt, false};
        registrations_.erase(it);
        users_[user.name] = user;
        return json_reply(200, new_session_json(user.name));
    }

    if (method == "POST" && path == "/password/reset/start") {
        auto body = json_object(request);
        if (!body)
            return bad_request();
        auto email = text_field(*body, "email");
        if (!email)
            return bad_request();
        // Answered with 204 even when no account has this email; the confirm step is where that
        // shows, as a 404.
        resets_.insert(*email);
        return no_content();
    }

    if (method == "POST" && path == "/password/reset/confirm") {
        auto body = json_object(request);
        if (!body)
            return bad_request();
        auto email = text_field(*body, "email");
        auto code = text_field(*body, "code");
        auto password = text_field(*body, "password");
        if (!email || !code || !password)
            return bad_request();
        if (!resets_.contains(*email) || *code != verification_code_)
            return error_reply(400, "invalid_code", "Неверный код");
        // The request for a reset is used up only when a password is really changed. Sessions
        // opened before stay valid.
        for (auto& [name, user] : users_) {
            if (user.email && *user.email == *email) {
                user.password = *password;
                resets_.erase(*email);
                return no_content();
            }
        }
        return error_reply(404, "not_found", "Нет такого аккаунта");
    }

    if (method == "POST" && path == "/google") {
        auto body = json_object(request);
        if (!body)
            return bad_request();
        auto id_token = text_field(*body, "idToken");
        if (!id_token)
            return bad_request();
        // A known identity signs in at once, and any name sent along is ignored. One whose user
        // does not exist goes on to registration below.
        if (auto it = google_.find(*id_token); it != google_.end() && users_.contains(it->second))
            return json_reply(200, new_session_json(it->second));
        auto name = text_field(*body, "name");
        // A first sign-in takes two calls: without a name the client is told to choose one, then
        // it repeats the call with the same token and a name.
        if (!name)
            return error_reply(400, "name_required", "Выберите имя игрока");
        if (name->empty() || users_.contains(*name))
            return error_reply(409, "conflict", "Имя уже занято");
        users_[*name] = FakeUser{*name, std::nullopt, "", "uuid-" + *name, std::nullopt, false};
        // Remembered, so the next call with this token needs no name.
        google_[*id_token] = *name;
        return json_reply(200, new_session_json(*name));
    }

    if (method == "POST" && path == "/logout") {
        // Signing out answers 204 even with no token or an unknown one, so it can be repeated.
        if (auto header = request.header("Authorization"); header && header->starts_with("Bearer "))
            sessions_.erase(header->substr(7));
        return no_content();
    }

    // The session is checked before the method, so a bad token gives 401 on these paths whatever
    // the method. With a good one, an unsupported method falls through to the 404 at the end.
    if (path == "/me" || path == "/me/skin" || path == "/me/token") {
        auto name = bearer_user(request);
        if (!name)
            return unauthorized();
        // A reference into the map: the skin routes below change the stored user, under the lock
        // held since the top.
        FakeUser& user = users_.at(*name);
        if (method == "GET" && path == "/me")
            return json_reply(200, account_json(user));
        if (method == "PUT" && path == "/me/skin") {
            auto body = json_object(request);
            if (!body)
                return bad_request();
            auto png = text_field(*body, "png");
            // `slim` must be a real JSON boolean. The picture's text is stored as received,
            // without decoding it.
            auto slim = body->find("slim");
            if (!png || slim == body->end() || !slim->is_boolean())
                return bad_request();
            user.skin_png = *png;
            user.slim = slim->get<bool>();
            return no_content();
        }
        if (method == "DELETE" && path == "/me/skin") {
            user.skin_png.reset();
            user.slim = false;
            return no_content();
        }
        if (method == "POST" && path == "/me/token") {
            Json token = Json::object();
            // Numbered from the same counter as sessions, so no two tokens share a number. It is
            // not recorded, and therefore does not work as a session. The ticket depends on the
            // name alone and stays the same between calls.
            token["token"] = "game-" + std::to_string(next_token_++);
            token["ticket"] = "ticket-" + user.name;
            return json_reply(200, token.dump());
        }
    }

    if (method == "GET" && path == "/packs") {
        if (!packs_)
            return error_reply(404, "not_found", "no pack list");
        return json_reply(200, *packs_);
    }

    if (method == "GET" && path == "/manifest") {
        auto pack = query_value(request.query, "pack");
        // A missing parameter and an unknown pack are treated alike and give 404.
        auto it = pack ? manifests_.find(*pack) : manifests_.end();
        if (it == manifests_.end())
            return error_reply(404, "not_found", "no such pack");
        return json_reply(200, it->second);
    }

    if (method == "GET" && path.starts_with("/update/")) {
        // 8 is the length of "/update/".
        auto it = updates_.find(std::string(path.substr(8)));
        if (it == updates_.end())
            return error_reply(404, "not_found", "no update");
        return json_reply(200, it->second);
    }

    // Also reached by a known path asked for with the wrong method.
    return error_reply(404, "not_found", "no such route");
}

// ---- A world to play in ---------------------------------------------------------

void fill_demo_world(FakeBackend& backend) {
    // One picture serves both routes: as base64 text in the account and as raw bytes under
    // /v1/skins/.
    std::string skin = demo_skin_png();
    backend.add_user(FakeUser{"Steve", "steve@example.org", "secret",
                              "069a79f4-44e9-4726-a5be-fca90e38aaf5", base64_encode(skin), false});
    backend.set_skin_picture("Steve", skin);
    backend.set_config(R"({"allowRegister":true,"googleClientId":null})");

    backend.set_file("/v1/files/icons/main.png", png_bytes(1024));
    backend.set_file("/v1/files/icons/creative.png", png_bytes(2048));
    // The pack's files and a manifest whose sizes and digests match them.
    const std::pair<std::string, std::string> main_files[] = {
        {"mods/example.jar", "example mod"},
        {"config/example.toml", "enabled = true\n"},
    };
    Json files = Json::array();
    std::uint64_t total = 0;
    for (const auto& [path, content] : main_files) {
        // The same string is the key the file is stored under and the address in the manifest, so
        // the two cannot drift apart.
        std::string url = "/v1/files/main/" + path;
        backend.set_file(url, content);
        Json entry = Json::object();
        entry["path"] = path;
        entry["size"] = content.size();
        entry["sha256"] = sha256_hex(content);
        entry["url"] = url;
        files.push_back(std::move(entry));
        // Ends at 11 + 15 = 26 bytes, which the pack list gives as the pack's size.
        total += content.size();
    }
    Json game = Json::object();
    game["minecraft"] = "1.21.1";
    game["neoforge"] = "21.1.77";
    game["java"] = 21;
    Json manifest = Json::object();
    manifest["game"] = game;
    manifest["version"] = "12";
    manifest["files"] = files;
    backend.set_manifest("main", manifest.dump());

    Json packs = Json::array();
    Json main_pack = Json::object();
    main_pack["id"] = "main";
    main_pack["name"] = "Основной";
    main_pack["description"] = "Выживание с модами";
    main_pack["game"] = game;
    // Repeats the manifest's version, as `game` above repeats its versions; change them together.
    main_pack["version"] = "12";
    main_pack["mods"] = 1;
    main_pack["size"] = total;
    main_pack["icon"] = "/v1/files/icons/main.png";
    packs.push_back(main_pack);
    // The second pack shows the sparse case: a null description, no Java version, and a size of 0
    // to match its empty file list.
    packs.push_back(
        Json::parse(R"({"id":"creative","name":"Творческий","description":null,)"
                    R"("game":{"minecraft":"1.21.1","neoforge":"21.1.77"},)"
                    R"("version":"3","mods":0,"size":0,"icon":"/v1/files/icons/creative.png"})"));
    backend.set_packs(packs.dump());
    backend.set_manifest(
        "creative",
        R"({"game":{"minecraft":"1.21.1","neoforge":"21.1.77"},"version":"3","files":[]})");
    // The count agrees with the two names listed, and the offline server has none of the player
    // fields.
    backend.set_status(
        R"([{"id":"main","online":true,"players":["Steve","Alex"],"count":2,"max":100,)"
        R"("nextRestart":4102444800},{"id":"creative","online":false}])");
}

}  // namespace lkl::test
