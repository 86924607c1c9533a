#pragma once

// The records the backend sends and receives, with their JSON keys beside the
// fields. Every reader follows the strict rules of core/json_read.h; every
// writer keeps the order of the keys below and writes an absent value as null,
// so the page and the backend always see the same shape.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_read.h"
#include "core/result.h"

namespace lkl::api {

using OrderedJson = nlohmann::ordered_json;

// Answer of login, register/confirm and google: a new session.
struct SessionOut {
    std::string session;        // "session"
    std::int64_t expires_at{};  // "expiresAt", Unix seconds
    std::string name;           // "name"
    bool operator==(const SessionOut&) const = default;
};

struct Skin {
    std::string png;    // "png": base64 of the PNG, no data-URL prefix
    bool slim = false;  // "slim", default false
    bool operator==(const Skin&) const = default;
};

struct Account {
    std::string name;                  // "name"
    std::optional<std::string> email;  // "email"
    std::optional<std::string> uuid;   // "uuid"
    std::optional<Skin> skin;          // "skin"
    bool operator==(const Account&) const = default;
};

struct Game {
    std::string minecraft;    // "minecraft"
    std::string neoforge;     // "neoforge"
    std::uint32_t java = 21;  // "java", default 21
    bool operator==(const Game&) const = default;
};

// One downloadable file of a pack manifest or of a launcher update.
struct FileEntry {
    std::string path;      // "path"
    std::uint64_t size{};  // "size"
    std::string sha256;    // "sha256"
    std::string url;       // "url"
    bool operator==(const FileEntry&) const = default;
};

struct BackendConfig {
    bool allow_register = false;                  // "allowRegister"
    std::optional<std::string> google_client_id;  // "googleClientId"
    bool operator==(const BackendConfig&) const = default;
};

struct Manifest {
    std::optional<Game> game;      // "game"
    std::string version;           // "version"
    std::vector<FileEntry> files;  // "files", default empty
    bool operator==(const Manifest&) const = default;
};

struct Pack {
    std::string id;                          // "id"
    std::string name;                        // "name"
    std::optional<std::string> description;  // "description"
    std::optional<Game> game;                // "game"
    std::string version;                     // "version"
    std::uint64_t mods{};                    // "mods"
    std::uint64_t size{};                    // "size"
    // "icon": the backend's path of the picture when read; the packs command
    // replaces it with a data URL (or nothing) before the page sees it.
    std::optional<std::string> icon;
    bool operator==(const Pack&) const = default;
};

struct ServerStatus {
    std::string id;                            // "id", default ""
    bool online = false;                       // "online", default false
    std::vector<std::string> players;          // "players", default empty
    std::uint32_t count = 0;                   // "count", default 0
    std::uint32_t max = 0;                     // "max", default 0
    std::optional<std::int64_t> next_restart;  // "nextRestart", Unix seconds
    bool operator==(const ServerStatus&) const = default;
};

// The backend's error body.
struct ApiError {
    std::string error;    // "error"
    std::string message;  // "message"
    bool operator==(const ApiError&) const = default;
};

struct GameToken {
    std::string token;                  // "token"
    std::optional<std::string> ticket;  // "ticket"
    bool operator==(const GameToken&) const = default;
};

// Google's token endpoint answer; only the identity token matters.
struct TokenResponse {
    std::optional<std::string> id_token;  // "id_token"
    bool operator==(const TokenResponse&) const = default;
};

// The backend's description of a newer launcher for one platform.
struct Update {
    std::string version;           // "version"
    std::vector<FileEntry> files;  // "files", default empty
    bool operator==(const Update&) const = default;
};

// ---- Readers: the value at the cursor -------------------------------------------

void read_json(json::Cursor& in, SessionOut& value);
void read_json(json::Cursor& in, Skin& value);
void read_json(json::Cursor& in, Account& value);
void read_json(json::Cursor& in, Game& value);
void read_json(json::Cursor& in, FileEntry& value);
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

// ---- Writers: every key of the reader's list, in its order -----------------------

OrderedJson serialize_skin(const Skin& skin);
// The compact text of an account, a command's result.
std::string account_to_json(const Account& account);
// Writes the eight keys of a pack into an object the caller owns, so the pack
// entry of the packs command can append its own keys after them.
void serialize_pack_fields(OrderedJson& object, const Pack& pack);
OrderedJson serialize_server_status(const ServerStatus& status);
// The compact text of a BackendConfig, backend_config's result.
std::string serialize_backend_config(const BackendConfig& config);

// How nlohmann writes a record nested in another (an account's skin, a pack's
// game).
void to_json(OrderedJson& out, const Skin& skin);
void to_json(OrderedJson& out, const Game& game);

}  // namespace lkl::api
