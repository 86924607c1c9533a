#include "sync/state.h"

#include "core/atomic_file.h"
#include "core/json_write.h"

namespace lkl::sync {

namespace {

// The keys of the state file in their order, for reading and writing.
template <class Self>
auto state_keys(Self& state) {
    return std::tuple{
        json::key("neoforge", state.neoforge, json::defaulted),
        json::key("manifestVersion", state.manifest_version, json::defaulted),
        json::key("files", state.files, json::defaulted),
    };
}

}  // namespace

void read_json(json::Cursor& in, State& value) {
    json::read_object(in, "struct State", state_keys(value));
}

State parse_sync_state(std::string_view text) {
    auto parsed = json::parse<State>(text);
    if (!parsed.ok())
        return State{};
    return parsed.release_value();
}

State read_sync_state(const std::filesystem::path& directory) {
    auto text = read_file(directory / state_file_name);
    if (!text.ok())
        return State{};
    return parse_sync_state(*text);
}

nlohmann::ordered_json serialize_pack_state(const State& state) {
    return json::write_object(state_keys(state));
}

std::string pack_state_text(const State& state) {
    return json::dump_pretty(serialize_pack_state(state));
}

Result<void> write_sync_state(const std::filesystem::path& directory, const State& state) {
    std::filesystem::path file = directory / state_file_name;
    std::string text = pack_state_text(state);
    // A pass that changed nothing leaves the file as it is: no write, and no
    // wait for the disk to take it.
    if (auto current = read_file(file); current.ok() && *current == text)
        return {};
    return write_file_atomic(file, text);
}

}  // namespace lkl::sync
