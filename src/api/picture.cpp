#include "api/picture.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>

#include "core/text.h"
#include "http/transfer.h"

namespace lkl::api {

namespace {

// Content-Length as a number; none when absent or not a plain decimal.
std::optional<std::uint64_t> declared_length(const http::Headers& headers) {
    auto value = headers.get("Content-Length");
    if (!value || value->empty())
        return std::nullopt;
    std::uint64_t length = 0;
    auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), length);
    if (ec == std::errc::result_out_of_range)
        return std::numeric_limits<std::uint64_t>::max();
    if (ec != std::errc() || end != value->data() + value->size())
        return std::nullopt;
    return length;
}

bool success(int status) {
    return status >= 200 && status <= 299;
}

// One picture on its way in: the checks run while it arrives, so a refused
// picture stops its transfer and never costs more than the limit.
struct Picture {
    explicit Picture(std::size_t limit) : limit(limit) {}

    std::size_t limit;
    std::string body;
    bool refused = false;

    http::StreamHandlers handlers() {
        http::StreamHandlers out;
        out.on_head = [this](const http::ResponseHead& head) {
            if (!success(head.status))
                return refuse();
            if (auto length = declared_length(head.headers); length && *length > limit)
                return refuse();
            return http::Next::proceed;
        };
        out.on_chunk = [this](std::string_view chunk) {
            body.append(chunk);
            if (body.size() > limit)
                return refuse();
            return http::Next::proceed;
        };
        return out;
    }

    http::Next refuse() {
        refused = true;
        return http::Next::stop;
    }

    std::optional<std::string> outcome(
        const Result<http::ResponseHead, http::HttpError>& head) const {
        if (refused || !head.ok() || !success(head->status))
            return std::nullopt;
        if (body.size() < png_signature.size() || body.size() > limit || !has_png_signature(body))
            return std::nullopt;
        return png_data_url(body);
    }
};

struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

}  // namespace

bool has_png_signature(std::string_view bytes) {
    return bytes.starts_with(png_signature);
}

std::string png_data_url(std::string_view bytes) {
    return "data:image/png;base64," + base64_encode(bytes);
}

std::optional<std::string> fetch_png_data_url(const ApiHandle& api, const std::string& url,
                                              std::size_t limit) {
    if (!api.client)
        return std::nullopt;
    Picture picture(limit);
    auto head = api.client->stream(backend_request(http::Method::get, url), picture.handlers());
    return picture.outcome(head);
}

std::vector<std::optional<std::string>> fetch_png_data_urls(const ApiHandle& api,
                                                            const std::vector<std::string>& urls,
                                                            std::size_t limit) {
    std::vector<std::optional<std::string>> results(urls.size());
    if (!api.client || urls.empty())
        return results;
    if (urls.size() == 1) {
        results[0] = fetch_png_data_url(api, urls[0], limit);
        return results;
    }

    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi)
        return results;

    struct Slot {
        std::size_t index;
        std::unique_ptr<Picture> picture;
        std::unique_ptr<http::Transfer> transfer;
    };
    std::vector<Slot> active;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        auto picture = std::make_unique<Picture>(limit);
        auto transfer = http::Transfer::create(
            api.client->config(), backend_request(http::Method::get, urls[i]), picture->handlers());
        // A request that cannot be formed is a refused picture, like any failure.
        if (!transfer.ok())
            continue;
        if (curl_multi_add_handle(multi.get(), transfer.value()->easy()) != CURLM_OK)
            continue;
        active.push_back(Slot{i, std::move(picture), transfer.release_value()});
    }

    auto finish = [&](std::size_t position, CURLcode code) {
        Slot& slot = active[position];
        curl_multi_remove_handle(multi.get(), slot.transfer->easy());
        auto head = slot.transfer->finish(code);
        results[slot.index] = slot.picture->outcome(head);
        active.erase(active.begin() + static_cast<std::ptrdiff_t>(position));
    };

    while (!active.empty()) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK)
            break;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            auto it = std::find_if(active.begin(), active.end(), [&](const Slot& slot) {
                return slot.transfer->easy() == message->easy_handle;
            });
            if (it != active.end())
                finish(static_cast<std::size_t>(it - active.begin()), message->data.result);
        }
        auto now = std::chrono::steady_clock::now();
        for (std::size_t i = active.size(); i-- > 0;)
            if (active[i].transfer->expired(now))
                finish(i, CURLE_ABORTED_BY_CALLBACK);
        if (active.empty())
            break;

        long wait_ms = -1;
        curl_multi_timeout(multi.get(), &wait_ms);
        if (wait_ms < 0 || wait_ms > 1000)
            wait_ms = 1000;
        for (const Slot& slot : active) {
            if (auto deadline = slot.transfer->wake_deadline()) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
                wait_ms = std::clamp<long>(static_cast<long>(left), 0, wait_ms);
            }
        }
        if (wait_ms > 0 && curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait_ms),
                                           nullptr) != CURLM_OK)
            break;
    }
    // Anything still listed after a failure of the loop itself stays without a
    // picture; its handle must leave the multi handle before either is freed.
    for (Slot& slot : active)
        curl_multi_remove_handle(multi.get(), slot.transfer->easy());
    return results;
}

}  // namespace lkl::api
