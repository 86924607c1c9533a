/*
 * Binds the backend's records to JSON by handing each record's key list to the shared object
 * reader or writer. Readers and writers take the same list from the header, so a key added there
 * reaches both directions without a change here. Records without a to_json, such as SessionOut and
 * Manifest, are only read.
 */
#include "api/records.h"

#include "core/json_write.h"

namespace lkl::api {

// The record is not const here, so the key list refers to fields that the reader can fill in
// place.
void read_json(json::Cursor& in, SessionOut& value) {
    json::read_object(in, "struct SessionOut", session_out_keys(value));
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

void read_json(json::Cursor& in, BackendConfig& value) {
    json::read_object(in, "struct BackendConfig", backend_config_keys(value));
}

void read_json(json::Cursor& in, Manifest& value) {
    json::read_object(in, "struct Manifest", manifest_keys(value));
}

void read_json(json::Cursor& in, Pack& value) {
    json::read_object(in, "struct Pack", pack_keys(value));
}

void read_json(json::Cursor& in, ServerStatus& value) {
    json::read_object(in, "struct ServerStatus", server_status_keys(value));
}

void read_json(json::Cursor& in, ApiError& value) {
    json::read_object(in, "struct ApiError", api_error_keys(value));
}

void read_json(json::Cursor& in, GameToken& value) {
    json::read_object(in, "struct GameToken", game_token_keys(value));
}

void read_json(json::Cursor& in, TokenResponse& value) {
    json::read_object(in, "struct TokenResponse", token_response_keys(value));
}

void read_json(json::Cursor& in, Update& value) {
    json::read_object(in, "struct Update", update_keys(value));
}

// With a const record the same key template yields read-only references, so one list serves both
// directions.
void to_json(OrderedJson& out, const Skin& value) {
    out = json::write_object(skin_keys(value));
}

void to_json(OrderedJson& out, const Account& value) {
    out = json::write_object(account_keys(value));
}

void to_json(OrderedJson& out, const Game& value) {
    out = json::write_object(game_keys(value));
}

void to_json(OrderedJson& out, const BackendConfig& value) {
    out = json::write_object(backend_config_keys(value));
}

// Writes the icon as the record holds it, so fetch_pack_icons must have replaced the backend path
// before a pack goes to the page.
void to_json(OrderedJson& out, const Pack& value) {
    out = json::write_object(pack_keys(value));
}

void to_json(OrderedJson& out, const ServerStatus& value) {
    out = json::write_object(server_status_keys(value));
}

}  // namespace lkl::api
