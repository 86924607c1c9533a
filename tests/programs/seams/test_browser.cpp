/*
 * Opens addresses as a browser would, but with an HTTP client and only on the loopback address.
 * The opener checks the address and builds the client on the caller's thread, then hands the visit
 * to a detached thread. What becomes of the visit is therefore seen only in the log, which the
 * opener and its threads share.
 */
#include "seams/test_browser.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/fd.h"
#include "core/text.h"
#include "http/client.h"
#include "http/config.h"
#include "http/http_error.h"
#include "http/request.h"

namespace lkl::test {

namespace {

// Visits may overlap, so the mutex keeps their lines whole. The file is reopened in append mode
// for each line and closed at once, so a line can be read from the file as soon as add() returns.
class BrowserLog {
  public:
    explicit BrowserLog(std::filesystem::path path) : path_(std::move(path)) {}
    void add(std::string_view line) {
        std::lock_guard lock(mutex_);
        std::ofstream(path_, std::ios::app) << line << '\n';
    }

  private:
    std::mutex mutex_;
    std::filesystem::path path_;
};

// The redirect address in the query of an authorization address, decoded;
// empty when there is none.
std::string redirect_uri(std::string_view url) {
    std::size_t query = url.find('?');
    if (query == std::string_view::npos)
        return {};
    std::string_view rest = url.substr(query + 1);
    for (;;) {
        std::string_view piece = rest.substr(0, rest.find('&'));
        if (piece.starts_with("redirect_uri="))
            return percent_decode(piece.substr(std::string_view("redirect_uri=").size()));
        // A piece as long as the rest has no '&' after it, so it was the last one. Otherwise the
        // piece and its '&' are dropped: "a=1&redirect_uri=x" becomes "redirect_uri=x".
        if (piece.size() == rest.size())
            return {};
        rest.remove_prefix(piece.size() + 1);
    }
}

// Connections to a loopback address that send nothing; as many as could be
// made.
std::vector<UniqueFd> open_silent(const std::string& url, std::size_t count) {
    std::vector<UniqueFd> opened;
    if (count == 0 || !is_loopback_address(url))
        return opened;
    constexpr std::string_view prefix = "http://127.0.0.1:";
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The loopback check above guarantees a digit after the prefix, so stoul finds a number, and
    // it stops by itself at a following '/' or '?'.
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoul(url.substr(prefix.size()))));
    for (std::size_t i = 0; i < count; ++i) {
        UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd &&
            ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            opened.push_back(std::move(fd));
    }
    return opened;
}

}  // namespace

bool is_loopback_address(std::string_view url) {
    constexpr std::string_view prefix = "http://127.0.0.1:";
    if (!url.starts_with(prefix))
        return false;
    std::string_view rest = url.substr(prefix.size());
    // With nothing but digits left, find_first_not_of gives npos, which min turns into the length
    // of the rest.
    std::size_t digits = std::min(rest.find_first_not_of("0123456789"), rest.size());
    if (digits == 0 || digits > 5)
        return false;
    // The port has to end the address or be followed by a path or query. In "80@host/" the digits
    // would belong to the user information and the real host would come after them.
    return digits == rest.size() || rest[digits] == '/' || rest[digits] == '?';
}

app::UrlOpener following_browser(std::filesystem::path log_path, std::size_t spare_connections) {
    auto log = std::make_shared<BrowserLog>(std::move(log_path));
    // Success means only that the visit was started.
    return [log, spare_connections](const std::string& url) -> Result<void> {
        log->add("open " + url);
        if (!is_loopback_address(url))
            return new_error(ErrorCode::io, "the test browser visits 127.0.0.1 only");
        auto client = http::make_client(http::api_config());
        if (!client.ok())
            return http::error_from_http(client.error());
        // A browser comes back on its own time; the launcher does not wait
        // for it, and a sign-in waits for the redirect while this runs.
        std::thread([log, client = client.release_value(), url, spare_connections] {
            // Held in a local of the thread so that the connections stay open until the answer or
            // failure has been logged; they close when the lambda ends.
            std::vector<UniqueFd> spare = open_silent(redirect_uri(url), spare_connections);
            if (!spare.empty())
                log->add("spare " + std::to_string(spare.size()));
            auto answer = client->send(http::Request{.url = url});
            if (answer.ok()) {
                log->add("answer " + std::to_string(answer->status));
            } else {
                log->add("failed " + std::string(http::http_error_text(answer.error())));
            }
        }).detach();
        return {};
    };
}

}  // namespace lkl::test
