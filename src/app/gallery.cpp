/*
 * Lists the newest pictures of a fixed set of folders as ids and registers the command that
 * returns them as JSON. For each source, gallery() opens the folder by descriptor, keeps the
 * regular files with acceptable names, sorts them by time and turns them into ids, then cuts the
 * joined list to the limit. The name check, source lookup and folder opening are shared with the
 * code that serves a picture, so both follow the same rules.
 */
#include "app/gallery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "app/folders.h"
#include "core/json_write.h"
#include "core/text.h"

namespace lkl::app {

namespace {

constexpr std::array<std::string_view, 3> wallpaper_folder{"config", "lkc_1_21_1_nf", "wallpapers"};
constexpr std::array<std::string_view, 1> screenshot_folder{"screenshots"};
// The entries only view the arrays above, which therefore need static lifetime. Their order here
// is the order of the sources in the answer.
constexpr std::array<PictureSource, 2> sources{{
    {"wallpapers", wallpaper_folder},
    {"screenshots", screenshot_folder},
}};

}  // namespace

const PictureSource* find_picture_source(std::string_view id) {
    for (const PictureSource& source : sources) {
        if (source.id == id)
            return &source;
    }
    return nullptr;
}

bool is_picture_name(std::string_view name) {
    // This also keeps front() below from being called on an empty string.
    if (name.size() < 4)
        return false;
    std::string lower = to_lower_ascii(name);
    if (lower.front() == '.')
        return false;
    return lower.ends_with(".png") || lower.ends_with(".jpg") || lower.ends_with(".jpeg");
}

bool is_served_picture_name(std::string_view name) {
    return is_valid_utf8(name) && is_picture_name(name) && !has_control_character(name) &&
           name.find_first_of("/\\:") == std::string_view::npos &&
           name.find("..") == std::string_view::npos;
}

std::vector<GalleryEntry> sort_gallery_entries(std::vector<GalleryEntry> entries) {
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const GalleryEntry& a, const GalleryEntry& b) { return a.modified > b.modified; });
    return entries;
}

std::vector<std::string> format_gallery_ids(std::string_view source,
                                            const std::vector<GalleryEntry>& sorted) {
    std::vector<std::string> ids;
    ids.reserve(sorted.size());
    for (const GalleryEntry& entry : sorted)
        ids.push_back(std::string(source) + "/" + entry.name);
    return ids;
}

int open_picture_folder(const std::filesystem::path& instance_dir, const PictureSource& source) {
    // The instance directory and the source folder are the player's own to
    // place, and either may well be a link to another disk. The folders in
    // between belong to the game and its files: a link planted there is not
    // followed, and the pictures themselves are opened without following one.
    int folder = ::open(instance_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (std::size_t i = 0; i < source.folder.size(); ++i) {
        if (folder < 0)
            return -1;
        std::string name(source.folder[i]);
        // For the wallpapers, steps 0 and 1 refuse links and step 2 may follow one; the
        // screenshots have a single step, which may.
        int follow = i + 1 == source.folder.size() ? 0 : O_NOFOLLOW;
        // The next folder is opened relative to the current one, which can only then be closed. A
        // failed open leaves -1 with nothing still open, and the loop or the final return passes
        // it on.
        int next = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | follow | O_CLOEXEC);
        ::close(folder);
        folder = next;
    }
    return folder;
}

std::vector<GalleryEntry> list_picture_folder(const std::filesystem::path& instance_dir,
                                              const PictureSource& source) {
    std::vector<GalleryEntry> entries;
    int folder = open_picture_folder(instance_dir, source);
    if (folder < 0)
        return entries;
    // On success the listing owns the descriptor, and closedir closes it; only a failure leaves it
    // to be closed here.
    DIR* listing = ::fdopendir(folder);
    if (!listing) {
        ::close(folder);
        return entries;
    }
    while (dirent* entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        if (!is_served_picture_name(name))
            continue;
        struct stat info;
        // Without following links, a link reports itself as one and fails the regular-file test
        // below.
        if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISREG(info.st_mode))
            continue;
        auto modified = std::chrono::seconds(info.st_mtim.tv_sec) +
                        std::chrono::nanoseconds(info.st_mtim.tv_nsec);
        // The name is copied because the entry may be overwritten by the next readdir.
        entries.push_back({modified, std::string(name)});
    }
    ::closedir(listing);
    return entries;
}

std::vector<std::string> gallery(const std::filesystem::path& instance_dir) {
    std::vector<std::string> ids;
    for (const PictureSource& source : sources) {
        auto sorted = sort_gallery_entries(list_picture_folder(instance_dir, source));
        for (auto& id : format_gallery_ids(source.id, sorted))
            ids.push_back(std::move(id));
    }
    // The cut comes after joining, so earlier sources win: 5 wallpapers and 6 screenshots give 5
    // and 3, and 8 wallpapers leave no room for screenshots.
    if (ids.size() > gallery_limit)
        ids.resize(gallery_limit);
    return ids;
}

void register_gallery_command(Dispatcher& dispatcher) {
    dispatcher.add(
        "gallery", CommandKind::in_turn,
        [](const CommandContext& context, const Arguments&) -> CommandResult {
            // The instance directory is looked up on every call, so a changed pack or game folder
            // counts from the next request.
            return json::dump_compact(nlohmann::json(gallery(current_instance_dir(context.state))));
        });
}

}  // namespace lkl::app
