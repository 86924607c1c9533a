#pragma once

// The browser's side of the loopback redirect, over real sockets.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/url_opener.h"

namespace lkl::google::testing {

// One connection to 127.0.0.1:port: sends `request` (and, with
// `finish_sending`, ends the sending side), reads the answer until the
// listener closes the connection, then sends `late` (a request that arrives
// after the listener's one read). The answer is what arrived, possibly
// nothing; none when the connection could not be made.
std::optional<std::string> visit(std::uint16_t port, std::string_view request,
                                 bool finish_sending = true, std::string_view late = {});

// A connection to 127.0.0.1:port that says nothing until told to, as a
// browser's spare connection does; closed when dropped.
class HeldConnection {
  public:
    explicit HeldConnection(std::uint16_t port);
    ~HeldConnection();
    HeldConnection(const HeldConnection&) = delete;
    HeldConnection& operator=(const HeldConnection&) = delete;

    bool connected() const { return fd_ >= 0; }
    // Sends a request on it, the sending side left open.
    void say(std::string_view request);
    // True while the listener has neither answered nor closed it.
    bool untouched() const;
    // Waits until the listener closes the connection; gives what arrived.
    std::string answer_when_closed();

  private:
    int fd_ = -1;
};

// True when nothing listens on the port any more.
bool refuses_connections(std::uint16_t port);

// "GET <target> HTTP/1.1" with the headers a browser sends.
std::string browser_request(std::string_view target);

// The value of a query parameter in a URL, as it stands (not decoded).
std::string url_param(std::string_view url, std::string_view key);

// Stands in for the system browser: records every address it is asked to
// open and comes back to the redirect URI from a thread of its own, the way
// the real one does after Google's page.
class FakeBrowser {
  public:
    enum class Return { with_code, denied, never };

    ~FakeBrowser() { join(); }

    // What the next visits do; set before the command runs.
    Return comes_back = Return::with_code;
    // The query of the way back as Google writes it; {state} is replaced.
    std::string code_query = "code=4%2F0A+b";
    // Connections the browser opens to the redirect address first and
    // leaves silent until its way back has been answered.
    std::size_t spare_connections = 0;
    // Makes the opener fail with this text.
    std::optional<std::string> failure;

    app::UrlOpener opener();
    // Waits for the way back to end.
    void join();

    std::vector<std::string> urls() const;
    std::vector<std::string> answers() const;
    // The port of the redirect URI of the last address opened.
    std::uint16_t last_port() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> urls_;
    std::vector<std::string> answers_;
    std::vector<std::thread> threads_;
};

}  // namespace lkl::google::testing
