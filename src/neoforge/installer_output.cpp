/*
 * Cuts a byte stream into lines, reports them and keeps the latest few. feed gathers bytes in
 * pending_ until a "\n" arrives, then take_line cleans, reports and stores the line. finish must
 * follow the last feed and come before last_lines, or an unterminated last line is missing.
 */
#include "neoforge/installer_output.h"

#include "core/text.h"

namespace lkl::neoforge {

InstallerOutput::InstallerOutput(download::ProgressCallback progress)
    : progress_(std::move(progress)) {}

void InstallerOutput::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        std::size_t end = bytes.find('\n');
        if (end == std::string_view::npos) {
            pending_.append(bytes);
            return;
        }
        pending_.append(bytes.substr(0, end));
        bytes.remove_prefix(end + 1);
        std::string line = std::move(pending_);
        pending_.clear();
        take_line(line);
    }
}

void InstallerOutput::finish() {
    if (pending_.empty())
        return;
    std::string line = std::move(pending_);
    pending_.clear();
    take_line(line);
}

std::string InstallerOutput::last_lines() const {
    std::string text;
    for (const std::string& line : kept_) {
        if (!text.empty())
            text += '\n';
        text += line;
    }
    return text;
}

void InstallerOutput::take_line(std::string_view line) {
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    // Decoding waits for the whole line, so a character split between two feeds is not replaced.
    std::string readable = utf8_lossy(line);
    std::string trimmed(trim_unicode_whitespace(readable));
    if (trimmed.empty())
        return;
    // The report reads trimmed, so it must come before the move into kept_.
    progress_(
        download::Progress{download::Stage::neoforge, 0, 0, first_chars(trimmed, detail_chars)});
    if (kept_.size() == kept_lines)
        kept_.pop_front();
    kept_.push_back(std::move(trimmed));
}

}  // namespace lkl::neoforge
