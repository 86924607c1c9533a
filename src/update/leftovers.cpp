#include "update/leftovers.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/data_dir.h"
#include "core/atomic_file.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/own_file.h"
#include "update/swap.h"

namespace lkl::update {

namespace {

constexpr std::string_view note_name = "update-files.json";

struct UpdateFiles {
    std::string folder;
    std::vector<std::string> files;
};

template <class Self>
auto update_files_keys(Self& note) {
    return std::tuple{json::key("folder", note.folder), json::key("files", note.files)};
}

void read_json(json::Cursor& in, UpdateFiles& value) {
    json::read_object(in, "struct UpdateFiles", update_files_keys(value));
}

// What a download of <file> leaves on its way: <file>.new.part, then <file>.new.
void remove_downloads_of(const std::filesystem::path& file) {
    for (const char* suffix : {".new", ".new.part"})
        ::unlink(path_with_suffix(file, suffix).c_str());
}

// What the note lists, when it was made for this folder: only names an
// update could have had, nothing outside the folder.
void remove_listed_downloads(std::string_view text, const std::filesystem::path& folder) {
    auto note = json::parse<UpdateFiles>(text);
    if (!note.ok() || note->folder != folder.string())
        return;
    for (const std::string& name : note->files) {
        if (is_plain_file_name(name))
            remove_downloads_of(folder / name);
    }
}

}  // namespace

void note_update_files(const std::filesystem::path& data_dir,
                       const std::filesystem::path& program_folder,
                       const std::vector<std::string>& names) {
    if (!app::ensure_data_dir(data_dir).ok())
        return;
    UpdateFiles note{program_folder.string(), names};
    (void)write_file_atomic(data_dir / note_name,
                            json::dump_compact(json::write_object(update_files_keys(note))));
}

void cleanup_update_leftovers(const std::filesystem::path& program_path,
                              const std::filesystem::path& data_dir) {
    if (!program_path.empty()) {
        ::unlink(path_with_suffix(program_path, ".old").c_str());
        remove_downloads_of(program_path);
    }
    if (data_dir.empty())
        return;
    std::filesystem::path note_path = data_dir / note_name;
    remove_temporaries(note_path);
    auto text = read_own_file_or_clear(note_path);
    if (text.ok() && !*text)
        return;
    // A note too long to be one, or that cannot be read, lists nothing; it
    // goes all the same.
    if (text.ok() && !program_path.empty())
        remove_listed_downloads(**text, program_path.parent_path());
    ::unlink(note_path.c_str());
}

}  // namespace lkl::update
