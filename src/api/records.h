#pragma once

// The records the backend sends and receives, with their JSON keys beside the
// fields. Every reader follows the strict rules of core/json_read.h; every
// writer keeps the order of the keys and writes an absent value as null, so
// the page and the backend always see the same shape.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_read.h"
#include "core/result.h"
#include "download/file_entry.h"

namespace lkl::api {

using OrderedJson = nlohmann::ordered_json;

// Each record lists its keys once, beside its fields, in the order of every
// written form; its reader and (where it is written) its writer both take the
// list. `Self` is the record or a const one.

// Answer of login, register/confirm and google: a new session.
struct SessionOut {
    std::string session;
    std::int64_t expires_at{};  // Unix seconds
    std::string name;
    bool operator==(const SessionOut&) const = default;
};

template <class Self>
auto session_out_keys(Self& value) {
    return std::tuple{json::key("session", value.session), json::key("expiresAt", value.expires_at),
                      json::key("name", value.name)};
}

struct Skin {
    std::string png;  // base64 of the PNG, no data-URL prefix
    bool slim = false;
    bool operator==(const Skin&) const = default;
};

template <class Self>
auto skin_keys(Self& value) {
    return std::tuple{json::key("png", value.png), json::key("slim", value.slim, json::defaulted)};
}

struct Account {
    std::string name;
    std::optional<std::string> email;
    std::optional<std::string> uuid;
    std::optional<Skin> skin;
    bool operator==(const Account&) const = default;
};

template <class Self>
auto account_keys(Self& value) {
    return std::tuple{
        json::key("name", value.name),
        json::key("email", value.email),
        json::key("uuid", value.uuid),
        json::key("skin", value.skin),
    };
}

struct Game {
    std::string minecraft;
    std::string neoforge;
    std::uint32_t java = 21;
    bool operator==(const Game&) const = default;
};

template <class Self>
auto game_keys(Self& value) {
    return std::tuple{json::key("minecraft", value.minecraft),
                      json::key("neoforge", value.neoforge),
                      json::key("java", value.java, json::defaulted)};
}

struct BackendConfig {
    bool allow_register = false;
    std::optional<std::string> google_client_id;
    bool operator==(const BackendConfig&) const = default;
};

template <class Self>
auto backend_config_keys(Self& value) {
    return std::tuple{json::key("allowRegister", value.allow_register),
                      json::key("googleClientId", value.google_client_id)};
}

struct Manifest {
    std::optional<Game> game;
    std::string version;
    std::vector<download::FileEntry> files;
    bool operator==(const Manifest&) const = default;
};

template <class Self>
auto manifest_keys(Self& value) {
    return std::tuple{json::key("game", value.game), json::key("version", value.version),
                      json::key("files", value.files, json::defaulted)};
}

struct Pack {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::optional<Game> game;
    std::string version;
    std::uint64_t mods{};
    std::uint64_t size{};
    // The backend's path of the picture when read; the packs command replaces
    // it with a data URL (or nothing) before the page sees it.
    std::optional<std::string> icon;
    bool operator==(const Pack&) const = default;
};

template <class Self>
auto pack_keys(Self& value) {
    return std::tuple{
        json::key("id", value.id),
        json::key("name", value.name),
        json::key("description", value.description),
        json::key("game", value.game),
        json::key("version", value.version),
        json::key("mods", value.mods),
        json::key("size", value.size),
        json::key("icon", value.icon),
    };
}

struct ServerStatus {
    std::string id;
    bool online = false;
    std::vector<std::string> players;
    std::uint32_t count = 0;
    std::uint32_t max = 0;
    std::optional<std::int64_t> next_restart;  // Unix seconds
    bool operator==(const ServerStatus&) const = default;
};

template <class Self>
auto server_status_keys(Self& value) {
    using json::defaulted;
    return std::tuple{
        json::key("id", value.id, defaulted),
        json::key("online", value.online, defaulted),
        json::key("players", value.players, defaulted),
        json::key("count", value.count, defaulted),
        json::key("max", value.max, defaulted),
        json::key("nextRestart", value.next_restart),
    };
}

// The backend's error body.
struct ApiError {
    std::string error;
    std::string message;
    bool operator==(const ApiError&) const = default;
};

template <class Self>
auto api_error_keys(Self& value) {
    return std::tuple{json::key("error", value.error), json::key("message", value.message)};
}

struct GameToken {
    std::string token;
    std::optional<std::string> ticket;
    bool operator==(const GameToken&) const = default;
};

template <class Self>
auto game_token_keys(Self& value) {
    return std::tuple{json::key("token", value.token), json::key("ticket", value.ticket)};
}

// Google's token endpoint answer; only the identity token matters.
struct TokenResponse {
    std::optional<std::string> id_token;
    bool operator==(const TokenResponse&) const = default;
};

template <class Self>
auto token_response_keys(Self& value) {
    return std::tuple{json::key("id_token", value.id_token)};
}

// The backend's description of a newer launcher for one platform.
struct Update {
    std::string version;
    std::vector<download::FileEntry> files;
    bool operator==(const Update&) const = default;
};

template <class Self>
auto update_keys(Self& value) {
    return std::tuple{json::key("version", value.version),
                      json::key("files", value.files, json::defaulted)};
}

// ---- Readers: the value at the cursor -------------------------------------------

void read_json(json::Cursor& in, SessionOut& value);
void read_json(json::Cursor& in, Skin& value);
void read_json(json::Cursor& in, Account& value);
void read_json(json::Cursor& in, Game& value);
void read_json(json::Cursor& in, BackendConfig& value);
void read_json(json::Cursor& in, Manifest& value);
void read_json(json::Cursor& in, Pack& value);
void read_json(json::Cursor& in, ServerStatus& value);
void read_json(json::Cursor& in, ApiError& value);
void read_json(json::Cursor& in, GameToken& value);
void read_json(json::Cursor& in, TokenResponse& value);
void read_json(json::Cursor& in, Update& value);

// A whole document is read with json::parse<T>; a list body with
// json::parse<std::vector<T>>, where one bad element fails the whole list.

// ---- Writers: every key of the list, in its order ------------------------------

// Also how nlohmann writes a record nested in another (an account's skin, a
// pack's game); json::dump_compact gives a record's text.
void to_json(OrderedJson& out, const Skin& value);
void to_json(OrderedJson& out, const Account& value);
void to_json(OrderedJson& out, const Game& value);
void to_json(OrderedJson& out, const BackendConfig& value);
void to_json(OrderedJson& out, const Pack& value);
void to_json(OrderedJson& out, const ServerStatus& value);

}  // namespace lkl::api
