#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatcher.h"

namespace lkl::app {

class AppState;

// The folders the gallery shows, below the instance directory, in the order of
// the gallery's answer.
struct PictureSource {
    std::string_view id;
    std::span<const std::string_view> folder;
};
const PictureSource* find_picture_source(std::string_view id);

inline constexpr std::size_t gallery_limit = 8;

// Not hidden, at least 4 characters, ending in .png, .jpg or .jpeg in any case.
bool is_picture_name(std::string_view name);

// A picture name the lkl: scheme can be asked for and will serve: UTF-8 (the
// page's request decodes to nothing else), no "/", "\\", ":" or "..", and no
// control character (a NUL would end the name the system sees early). The
// gallery lists only such names, so every picture it offers can be shown.
bool is_served_picture_name(std::string_view name);

struct GalleryEntry {
    std::chrono::nanoseconds modified;  // last-write time at full resolution
    std::string name;
};

// Newest first; entries of the same time keep their listing order.
std::vector<GalleryEntry> sort_gallery_entries(std::vector<GalleryEntry> entries);
std::vector<std::string> format_gallery_ids(std::string_view source,
                                            const std::vector<GalleryEntry>& sorted);

// The regular files with served picture names directly in one source folder,
// in listing order. A folder that cannot be opened gives none; links among the
// entries are skipped.
std::vector<GalleryEntry> list_picture_folder(const std::filesystem::path& instance_dir,
                                              const PictureSource& source);

// At most eight picture ids ("wallpapers/<name>", "screenshots/<name>"):
// wallpapers newest first, then screenshots newest first. Never fails.
std::vector<std::string> gallery(const std::filesystem::path& instance_dir);

// A read-only descriptor of a source folder; -1 when it cannot be opened. The
// source folder itself may be a link, none of the folders between it and the
// instance directory may. The caller closes it.
int open_picture_folder(const std::filesystem::path& instance_dir, const PictureSource& source);

// The command "gallery", in turn with the saves: the ids for the instance
// directory of the settings in force, as a JSON array. A folder of many files
// takes long to walk, so the window never waits for it.
void register_gallery_command(Dispatcher& dispatcher);

}  // namespace lkl::app
