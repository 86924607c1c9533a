// Every record the launcher reads from the backend, from an outside service or
// from its own files, behind one target. An input is a row's name, a line feed
// and the document ("settings\n{...}"); the seeds under fuzz/corpus/records
// start the same way. Reading may refuse a document but never crash, hang or
// leak. A record the launcher also writes must read back as itself, and a
// record that names files may only name files inside their folder.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"
#include "app/session.h"
#include "app/settings.h"
#include "core/json_write.h"
#include "java/runtime_api.h"
#include "minecraft/downloads.h"
#include "minecraft/version_json.h"
#include "property.h"
#include "sync/pack_paths.h"
#include "sync/state.h"

namespace lkl::fuzz {
namespace {

namespace fs = std::filesystem;

template <class T, auto write>
void reads_back(const T& value) {
    std::string text = write(value);
    auto again = json::parse<T>(text);
    require(again.ok(), "a record the launcher writes reads again", text);
    require(*again == value, "a record the launcher writes reads as itself", text);
}

template <class T>
void reads(std::string_view document) {
    (void)json::parse<T>(document);
}

template <class T, auto write>
void reads_and_writes(std::string_view document) {
    auto value = json::parse<T>(document);
    if (value.ok())
        reads_back<T, write>(*value);
}

template <class T, auto write>
void reads_and_writes_each(std::string_view document) {
    auto values = json::parse<std::vector<T>>(document);
    if (!values.ok())
        return;
    for (const T& value : *values)
        reads_back<T, write>(value);
}

// settings.json is saved as given, and what loading makes of a file is what
// the next save writes and the next load reads: it must not drift.
void settings(std::string_view document) {
    auto read = app::read_settings(document);
    if (!read.ok())
        return;
    reads_back<app::Settings, json::dump_pretty<app::Settings>>(*read);
    app::Settings loaded = app::normalize_settings(*read);
    reads_back<app::Settings, json::dump_pretty<app::Settings>>(loaded);
    require(app::normalize_settings(loaded) == loaded, "loaded settings normalise to themselves",
            json::dump_pretty(loaded));
}

void manifest(std::string_view document) {
    auto manifest = json::parse<api::Manifest>(document);
    if (!manifest.ok())
        return;
    const fs::path instance = "/data/instances/pack";
    for (const api::FileEntry& file : manifest->files) {
        if (auto target = sync::pack_file_target(instance, file.path))
            require(lies_below(instance, *target), "a pack file lies in its instance", file.path);
        (void)sync::pack_file_url("https://backend.example", file.url);
    }
}

void version_file(std::string_view document) {
    auto version = minecraft::parse_version_json(document);
    if (!version.ok())
        return;
    const fs::path root = "/data/game";
    auto items = minecraft::collect_version_downloads(root, *version);
    if (!items.ok())
        return;
    for (const download::DownloadItem& item : *items)
        require(lies_below(root, item.target), "a version's download lies in the game root",
                item.target);
}

void runtime_answer(std::string_view document) {
    auto assets = java::parse_runtime_answer(document);
    if (!assets.ok())
        return;
    for (const java::Asset& asset : *assets) {
        auto name = java::runtime_archive_name(asset.binary.package.name);
        if (name)
            require(fs::path(*name).filename() == *name && *name != "." && *name != "..",
                    "a runtime archive is a file of the runtime folder", *name);
    }
}

struct Row {
    std::string_view name;
    void (*read)(std::string_view document);
};

constexpr Row rows[] = {
    // The launcher's own files.
    {"settings", settings},
    {"session", reads_and_writes<app::Session, json::dump_compact<app::Session>>},
    {"pack-state", reads_and_writes<sync::State, json::dump_pretty<sync::State>>},
    // The backend's answers.
    {"api-error", reads<api::ApiError>},
    {"session-out", reads<api::SessionOut>},
    {"account", reads_and_writes<api::Account, json::dump_compact<api::Account>>},
    {"backend-config",
     reads_and_writes<api::BackendConfig, json::dump_compact<api::BackendConfig>>},
    {"packs", reads_and_writes_each<api::Pack, json::dump_compact<api::Pack>>},
    {"manifest", manifest},
    {"server-status",
     reads_and_writes_each<api::ServerStatus, json::dump_compact<api::ServerStatus>>},
    {"game-token", reads<api::GameToken>},
    {"update", reads<api::Update>},
    // The outside services.
    {"google-token", reads<api::TokenResponse>},
    {"version-list", [](std::string_view d) { (void)minecraft::parse_version_list(d); }},
    {"version-file", version_file},
    {"asset-index", [](std::string_view d) { (void)minecraft::parse_asset_index(d); }},
    {"runtime-answer", runtime_answer},
};

}  // namespace
}  // namespace lkl::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lkl::fuzz;
    std::string_view document = as_text(data, size);
    std::string_view name = take_line(document);
    for (const Row& row : rows) {
        if (row.name == name) {
            row.read(document);
            return 0;
        }
    }
    // No such record: not worth keeping in the corpus.
    return -1;
}
