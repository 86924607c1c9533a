#include "seams/test_browser.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "http/client.h"
#include "http/config.h"
#include "http/http_error.h"
#include "http/request.h"

namespace lkl::test {

namespace {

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

}  // namespace

bool is_loopback_address(std::string_view url) {
    constexpr std::string_view prefix = "http://127.0.0.1:";
    if (!url.starts_with(prefix))
        return false;
    std::string_view rest = url.substr(prefix.size());
    std::size_t digits = std::min(rest.find_first_not_of("0123456789"), rest.size());
    if (digits == 0 || digits > 5)
        return false;
    return digits == rest.size() || rest[digits] == '/' || rest[digits] == '?';
}

app::UrlOpener following_browser(std::filesystem::path log_path) {
    auto log = std::make_shared<BrowserLog>(std::move(log_path));
    return [log](const std::string& url) -> Result<void> {
        log->add("open " + url);
        if (!is_loopback_address(url))
            return new_error("io", "the test browser visits 127.0.0.1 only");
        auto client = http::make_client(http::api_config());
        if (!client.ok())
            return http::error_from_http(client.error());
        // A browser comes back on its own time; the launcher does not wait
        // for it, and a sign-in waits for the redirect while this runs.
        std::thread([log, client = client.release_value(), url] {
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
