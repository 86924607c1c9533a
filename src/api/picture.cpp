/*
 * Fetches pictures over the API client and turns them into PNG data URLs, with nothing in place of
 * a picture that fails. A Picture holds the body and the checks of one transfer: its handlers
 * judge the head, then the chunks as they arrive, and outcome gives the verdict once the transfer
 * has ended. One address goes through the client's stream and several through a transfer group,
 * but both ways use Picture, so the same rules apply.
 */
#include "api/picture.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>

#include "core/text.h"
#include "http/bounded_body.h"
#include "http/transfer.h"
#include "http/transfer_group.h"

namespace lkl::api {

namespace {

// Content-Length as a number; none when absent or not a plain decimal.
std::optional<std::uint64_t> declared_length(const http::Headers& headers) {
    auto value = headers.get("Content-Length");
    if (!value || value->empty())
        return std::nullopt;
    std::uint64_t length = 0;
    auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), length);
    // A number too large for 64 bits is still a declared length, so it becomes the largest value
    // and is compared with the limit instead of passing as absent.
    if (ec == std::errc::result_out_of_range)
        return std::numeric_limits<std::uint64_t>::max();
    // The digits must fill the whole value: "12a" stops the parse before the end and counts as no
    // declared length.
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
    // The body takes its bound from the member, already cut to the in-memory maximum, so limit
    // must stay declared before body.
    explicit Picture(std::size_t limit)
        : limit(std::min(limit, http::kLargestBodyInMemory)), body(this->limit) {}

    std::size_t limit;
    http::BoundedBody body;
    bool refused = false;

    // The handlers keep a pointer to this Picture, so it must neither move nor die before its
    // transfer is over.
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
            if (body.add(chunk) == http::Next::stop)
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
        // A failed transfer is dropped here even if the bytes received so far begin with a valid
        // signature.
        if (refused || !head.ok() || !success(head->status))
            return std::nullopt;
        const std::string& bytes = body.text();
        if (bytes.size() < png_signature.size() || !has_png_signature(bytes))
            return std::nullopt;
        return png_data_url(bytes);
    }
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

    auto group = http::TransferGroup::create();
    if (!group.ok())
        return results;

    struct Slot {
        std::size_t index;
        // Held by pointer so that the address in the handlers stays valid when the vector grows.
        // It is declared before the transfer, which is therefore destroyed first.
        std::unique_ptr<Picture> picture;
        std::unique_ptr<http::Transfer> transfer;
    };
    std::vector<Slot> slots;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        auto picture = std::make_unique<Picture>(limit);
        auto transfer = http::Transfer::create(
            api.client->config(), backend_request(http::Method::get, urls[i]), picture->handlers());
        // A request that cannot be formed is a refused picture, like any failure.
        if (!transfer.ok() || !(*group)->add(**transfer).ok())
            continue;
        // The index is kept because skipped requests leave gaps: if the second of three fails to
        // form, the slots hold 0 and 2, and results[1] stays empty.
        slots.push_back(Slot{i, std::move(picture), transfer.release_value()});
    }
    (*group)->perform();
    for (Slot& slot : slots)
        results[slot.index] = slot.picture->outcome(slot.transfer->finish());
    return results;
}

}  // namespace lkl::api
