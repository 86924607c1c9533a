#include "sync/state.h"

#include "core/atomic_file.h"
#include "core/json_write.h"

namespace lkl::sync {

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

void to_json(nlohmann::ordered_json& out, const State& state) {
    out = json::write_object(state_keys(state));
}

Result<void> write_sync_state(const std::filesystem::path& directory, const State& state) {
    return write_file_atomic(directory / state_file_name, json::dump_pretty(state));
}

}  // namespace lkl::sync
