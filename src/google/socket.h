#pragma once

#include <cstdint>

#include "core/result.h"

namespace lkl::google {

// Owns one socket descriptor and closes it exactly once.
class Socket {
  public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() { close(); }
    Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int fd() const { return fd_; }
    void close();

  private:
    int fd_ = -1;
};

// The one-time listener of a sign-in attempt.
struct Listener {
    Socket socket;
    std::uint16_t port = 0;
};

// TCP on 127.0.0.1 only, never a wildcard address, so nothing beyond this
// machine can reach it; the system picks the port. Close-on-exec, so a child
// started meanwhile cannot keep it open, and non-blocking, so an accept never
// waits for a connection that vanished after the poll saw it. Any failure is
// "io" with the system's text.
Result<Listener> listen_on_loopback();

}  // namespace lkl::google
