#include "api/records.h"

#include "core/json_write.h"

namespace lkl::api {

using json::defaulted;

void read_json(json::Cursor& in, SessionOut& value) {
    json::read_object(
        in, "struct SessionOut",
        {{"session", value.session}, {"expiresAt", value.expires_at}, {"name", value.name}});
}

void read_json(json::Cursor& in, Skin& value) {
    json::read_object(in, "struct Skin", {{"png", value.png}, {"slim", value.slim, defaulted}});
}

void read_json(json::Cursor& in, Account& value) {
    json::read_object(
        in, "struct Account",
        {{"name", value.name}, {"email", value.email}, {"uuid", value.uuid}, {"skin", value.skin}});
}

void read_json(json::Cursor& in, Game& value) {
    json::read_object(in, "struct Game",
                      {{"minecraft", value.minecraft},
                       {"neoforge", value.neoforge},
                       {"java", value.java, defaulted}});
}

void read_json(json::Cursor& in, FileEntry& value) {
    json::read_object(
        in, "struct FileEntry",
        {{"path", value.path}, {"size", value.size}, {"sha256", value.sha256}, {"url", value.url}});
}

void read_json(json::Cursor& in, BackendConfig& value) {
    json::read_object(
        in, "struct BackendConfig",
        {{"allowRegister", value.allow_register}, {"googleClientId", value.google_client_id}});
}

void read_json(json::Cursor& in, Manifest& value) {
    json::read_object(
        in, "struct Manifest",
        {{"game", value.game}, {"version", value.version}, {"files", value.files, defaulted}});
}

void read_json(json::Cursor& in, Pack& value) {
    json::read_object(in, "struct Pack",
                      {{"id", value.id},
                       {"name", value.name},
                       {"description", value.description},
                       {"game", value.game},
                       {"version", value.version},
                       {"mods", value.mods},
                       {"size", value.size},
                       {"icon", value.icon}});
}

void read_json(json::Cursor& in, ServerStatus& value) {
    json::read_object(in, "struct ServerStatus",
                      {{"id", value.id, defaulted},
                       {"online", value.online, defaulted},
                       {"players", value.players, defaulted},
                       {"count", value.count, defaulted},
                       {"max", value.max, defaulted},
                       {"nextRestart", value.next_restart}});
}

void read_json(json::Cursor& in, ApiError& value) {
    json::read_object(in, "struct ApiError", {{"error", value.error}, {"message", value.message}});
}

void read_json(json::Cursor& in, GameToken& value) {
    json::read_object(in, "struct GameToken", {{"token", value.token}, {"ticket", value.ticket}});
}

void read_json(json::Cursor& in, TokenResponse& value) {
    json::read_object(in, "struct TokenResponse", {{"id_token", value.id_token}});
}

void read_json(json::Cursor& in, Update& value) {
    json::read_object(in, "struct Update",
                      {{"version", value.version}, {"files", value.files, defaulted}});
}

namespace {

template <class T>
OrderedJson or_null(const std::optional<T>& value) {
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

}  // namespace

OrderedJson serialize_skin(const Skin& skin) {
    OrderedJson out = OrderedJson::object();
    out["png"] = skin.png;
    out["slim"] = skin.slim;
    return out;
}

OrderedJson serialize_account(const Account& account) {
    OrderedJson out = OrderedJson::object();
    out["name"] = account.name;
    out["email"] = or_null(account.email);
    out["uuid"] = or_null(account.uuid);
    out["skin"] = account.skin ? serialize_skin(*account.skin) : OrderedJson(nullptr);
    return out;
}

std::string account_to_json(const Account& account) {
    return json::dump_compact(serialize_account(account));
}

OrderedJson serialize_game(const Game& game) {
    OrderedJson out = OrderedJson::object();
    out["minecraft"] = game.minecraft;
    out["neoforge"] = game.neoforge;
    out["java"] = game.java;
    return out;
}

void serialize_pack_fields(OrderedJson& object, const Pack& pack) {
    object["id"] = pack.id;
    object["name"] = pack.name;
    object["description"] = or_null(pack.description);
    object["game"] = pack.game ? serialize_game(*pack.game) : OrderedJson(nullptr);
    object["version"] = pack.version;
    object["mods"] = pack.mods;
    object["size"] = pack.size;
    object["icon"] = or_null(pack.icon);
}

OrderedJson serialize_server_status(const ServerStatus& status) {
    OrderedJson out = OrderedJson::object();
    out["id"] = status.id;
    out["online"] = status.online;
    out["players"] = status.players;
    out["count"] = status.count;
    out["max"] = status.max;
    out["nextRestart"] = or_null(status.next_restart);
    return out;
}

OrderedJson serialize_backend_config_value(const BackendConfig& config) {
    OrderedJson out = OrderedJson::object();
    out["allowRegister"] = config.allow_register;
    out["googleClientId"] = or_null(config.google_client_id);
    return out;
}

std::string serialize_backend_config(const BackendConfig& config) {
    return json::dump_compact(serialize_backend_config_value(config));
}

}  // namespace lkl::api
