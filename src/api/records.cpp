#include "api/records.h"

#include "core/json_write.h"

namespace lkl::api {

using json::defaulted;
using json::key;

namespace {

// The keys of the records that are written as well as read, each listed once
// for both, in the order the writers keep.

template <class Self>
auto skin_keys(Self& value) {
    return std::tuple{key("png", value.png), key("slim", value.slim, defaulted)};
}

template <class Self>
auto account_keys(Self& value) {
    return std::tuple{
        key("name", value.name),
        key("email", value.email),
        key("uuid", value.uuid),
        key("skin", value.skin),
    };
}

template <class Self>
auto game_keys(Self& value) {
    return std::tuple{key("minecraft", value.minecraft), key("neoforge", value.neoforge),
                      key("java", value.java, defaulted)};
}

template <class Self>
auto backend_config_keys(Self& value) {
    return std::tuple{key("allowRegister", value.allow_register),
                      key("googleClientId", value.google_client_id)};
}

template <class Self>
auto pack_keys(Self& value) {
    return std::tuple{
        key("id", value.id),
        key("name", value.name),
        key("description", value.description),
        key("game", value.game),
        key("version", value.version),
        key("mods", value.mods),
        key("size", value.size),
        key("icon", value.icon),
    };
}

template <class Self>
auto server_status_keys(Self& value) {
    return std::tuple{
        key("id", value.id, defaulted),           key("online", value.online, defaulted),
        key("players", value.players, defaulted), key("count", value.count, defaulted),
        key("max", value.max, defaulted),         key("nextRestart", value.next_restart),
    };
}

}  // namespace

void read_json(json::Cursor& in, SessionOut& value) {
    json::read_object(
        in, "struct SessionOut",
        {{"session", value.session}, {"expiresAt", value.expires_at}, {"name", value.name}});
}

void read_json(json::Cursor& in, Skin& value) {
    json::read_object(in, "struct Skin", skin_keys(value));
}

void read_json(json::Cursor& in, Account& value) {
    json::read_object(in, "struct Account", account_keys(value));
}

void read_json(json::Cursor& in, Game& value) {
    json::read_object(in, "struct Game", game_keys(value));
}

void read_json(json::Cursor& in, FileEntry& value) {
    json::read_object(
        in, "struct FileEntry",
        {{"path", value.path}, {"size", value.size}, {"sha256", value.sha256}, {"url", value.url}});
}

void read_json(json::Cursor& in, BackendConfig& value) {
    json::read_object(in, "struct BackendConfig", backend_config_keys(value));
}

void read_json(json::Cursor& in, Manifest& value) {
    json::read_object(
        in, "struct Manifest",
        {{"game", value.game}, {"version", value.version}, {"files", value.files, defaulted}});
}

void read_json(json::Cursor& in, Pack& value) {
    json::read_object(in, "struct Pack", pack_keys(value));
}

void read_json(json::Cursor& in, ServerStatus& value) {
    json::read_object(in, "struct ServerStatus", server_status_keys(value));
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

void to_json(OrderedJson& out, const Skin& skin) {
    out = json::write_object(skin_keys(skin));
}

void to_json(OrderedJson& out, const Game& game) {
    out = json::write_object(game_keys(game));
}

OrderedJson serialize_skin(const Skin& skin) {
    return json::write_object(skin_keys(skin));
}

std::string account_to_json(const Account& account) {
    return json::dump_compact(json::write_object(account_keys(account)));
}

void serialize_pack_fields(OrderedJson& object, const Pack& pack) {
    json::write_members(object, pack_keys(pack));
}

OrderedJson serialize_server_status(const ServerStatus& status) {
    return json::write_object(server_status_keys(status));
}

std::string serialize_backend_config(const BackendConfig& config) {
    return json::dump_compact(json::write_object(backend_config_keys(config)));
}

}  // namespace lkl::api
