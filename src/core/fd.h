#pragma once

#include <string_view>
#include <utility>

#include "core/result.h"

namespace lkl {

// Owns one open file descriptor and closes it when it goes, unless it was
// released first.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

// Writes every byte, going on after a signal interrupts write(2) and after a
// short write; "io" with the system's reason otherwise.
Result<void> write_all(int fd, std::string_view bytes);

}  // namespace lkl
