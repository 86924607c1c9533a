#include "sync/state.h"

#include "core/atomic_file.h"
#include "core/json_write.h"

namespace lkl::sync {

void read_json(json::Cursor& in, State& value) {
    json::read_object(in, "struct State",
                      {{"neoforge", value.neoforge, json::defaulted},
                       {"manifestVersion", value.manifest_version, json::defaulted},
                       {"files", value.files, json::defaulted}});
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
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["neoforge"] = state.neoforge;
    object["manifestVersion"] = state.manifest_version;
    object["files"] = nlohmann::ordered_json::array();
    for (const std::string& file : state.files)
        object["files"].push_back(file);
    return object;
}

std::string pack_state_text(const State& state) {
    return json::dump_pretty(serialize_pack_state(state));
}

Result<void> write_sync_state(const std::filesystem::path& directory, const State& state) {
    return write_file_atomic(directory / state_file_name, pack_state_text(state));
}

}  // namespace lkl::sync
