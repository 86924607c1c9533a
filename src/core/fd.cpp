#include "core/fd.h"

#include <unistd.h>

#include <cerrno>

namespace lkl {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return error_from_errno();
        }
        // Nothing written for a non-empty buffer would repeat forever; a file
        // without room is the one case where that happens.
        if (written == 0)
            return error_from_io(ENOSPC);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace lkl
