#include "http/transfer.h"

#include <charconv>
#include <utility>

#include "core/fence.h"
#include "core/text.h"
#include "http/curl_options.h"
#include "http/easy_handle.h"
#include "http/reason.h"
#include "http/transfer_group.h"

namespace lkl::http {

namespace {

using Clock = std::chrono::steady_clock;

HttpError make_error(HttpErrorKind kind, std::optional<int> status, std::string detail) {
    return HttpError{kind, status, std::move(detail)};
}

// "HTTP/1.1 404 Whatever" or "HTTP/2 200" -> 404 / 200; 0 when unreadable.
int parse_status_line(std::string_view line) {
    auto space = line.find(' ');
    if (space == std::string_view::npos)
        return 0;
    std::string_view rest = line.substr(space + 1);
    int status = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), status);
    if (ec != std::errc() || end - rest.data() != 3)
        return 0;
    return status;
}

}  // namespace

Result<std::unique_ptr<Transfer>, HttpError> Transfer::create(const ClientConfig& config,
                                                              const Request& request,
                                                              StreamHandlers handlers) {
    LKL_TRY(ensure_curl_initialised());
    std::string url = LKL_TRY(normalize_url(request.url));
    for (const auto& field : request.headers) {
        if (!valid_header_name(field.name) || !valid_header_value(field.value))
            return make_error(HttpErrorKind::builder, std::nullopt, "invalid header");
    }
    if (request.body && !valid_header_value(request.body->content_type))
        return make_error(HttpErrorKind::builder, std::nullopt, "invalid content type");

    std::unique_ptr<Transfer> transfer(new Transfer());
    transfer->url_ = std::move(url);
    transfer->body_ = request.body;
    transfer->handlers_ = std::move(handlers);
    transfer->idle_limit_ =
        request.read_idle_timeout ? request.read_idle_timeout : config.read_idle_timeout;
    transfer->idle_bytes_ = config.read_idle_bytes;
    if (keeps_to_its_origin(request)) {
        transfer->origin_ = url_origin(transfer->url_);
        if (!transfer->origin_)
            return make_error(HttpErrorKind::builder, std::nullopt, "no origin");
    }

    ClientConfig effective = config;
    if (request.total_timeout)
        effective.total_timeout = request.total_timeout;

    transfer->easy_->handle = curl_easy_init();
    if (!transfer->easy_->handle)
        return make_error(HttpErrorKind::builder, std::nullopt, "no easy handle");
    CURL* easy = transfer->easy_->handle;
    LKL_TRY(apply_config(easy, effective));

    // Custom fields go out as given. "Name;" is curl's way to send a field with
    // an empty value ("Name:" would delete the field instead). The empty Expect
    // keeps curl from waiting for a 100 Continue before larger bodies.
    auto append = [&](const std::string& line) -> bool {
        curl_slist* grown = curl_slist_append(transfer->easy_->header_list, line.c_str());
        if (!grown)
            return false;
        transfer->easy_->header_list = grown;
        return true;
    };
    bool lists_ok = true;
    for (const auto& field : request.headers)
        lists_ok = lists_ok &&
                   append(field.value.empty() ? field.name + ";" : field.name + ": " + field.value);
    // Without a type of its own a body goes out without Content-Type, not with
    // the form type curl would put on a POST.
    if (transfer->body_ && !transfer->body_->content_type.empty())
        lists_ok = lists_ok && append("Content-Type: " + transfer->body_->content_type);
    else if (!request.headers.contains("Content-Type"))
        lists_ok = lists_ok && append("Content-Type:");
    lists_ok = lists_ok && append("Expect:");
    if (!lists_ok)
        return make_error(HttpErrorKind::builder, std::nullopt, "out of memory");

    auto set = [&](CURLoption option, auto value) {
        return curl_easy_setopt(easy, option, value) == CURLE_OK;
    };
    bool ok = set(CURLOPT_URL, transfer->url_.c_str()) &&
              set(CURLOPT_HTTPHEADER, transfer->easy_->header_list) &&
              set(CURLOPT_HEADERFUNCTION, &Easy::on_header_line) &&
              set(CURLOPT_HEADERDATA, transfer.get()) &&
              set(CURLOPT_WRITEFUNCTION, &Easy::on_body) &&
              set(CURLOPT_WRITEDATA, transfer.get()) && set(CURLOPT_NOPROGRESS, 0L) &&
              set(CURLOPT_XFERINFOFUNCTION, &Easy::on_progress) &&
              set(CURLOPT_XFERINFODATA, transfer.get()) &&
              set(CURLOPT_PREREQFUNCTION, &Easy::on_connected) &&
              set(CURLOPT_PREREQDATA, transfer.get()) && set(CURLOPT_PRIVATE, transfer.get());
    if (request.receive_buffer)
        ok = ok && set(CURLOPT_BUFFERSIZE, static_cast<long>(*request.receive_buffer));
    // curl drops the Authorization header on any change of scheme, also on the
    // way up to TLS on the same host, where the request would then fail as
    // unauthorized. Every hop of such a request is judged here before curl
    // connects or sends (block_complete, on_connected), so curl need not judge
    // it again.
    if (transfer->origin_)
        ok = ok && set(CURLOPT_UNRESTRICTED_AUTH, 1L);

    const std::string* bytes = transfer->body_ ? &transfer->body_->bytes : nullptr;
    auto set_body = [&]() {
        static const char kEmpty[] = "";
        return set(CURLOPT_POSTFIELDSIZE_LARGE,
                   static_cast<curl_off_t>(bytes ? bytes->size() : 0)) &&
               set(CURLOPT_POSTFIELDS, bytes ? bytes->data() : kEmpty);
    };
    switch (request.method) {
        case Method::get:
            ok = ok && set(CURLOPT_HTTPGET, 1L) && (!bytes || set_body());
            if (bytes)
                ok = ok && set(CURLOPT_CUSTOMREQUEST, "GET");
            break;
        case Method::head:
            ok = ok && set(CURLOPT_NOBODY, 1L);
            break;
        case Method::post:
            ok = ok && set(CURLOPT_POST, 1L) && set_body();
            break;
        case Method::put:
            ok = ok && set_body() && set(CURLOPT_CUSTOMREQUEST, "PUT");
            break;
        case Method::del:
            ok = ok && (!bytes || set_body()) && set(CURLOPT_CUSTOMREQUEST, "DELETE");
            break;
    }
    // curl quietly sends a request again when the reused connection it went out
    // on closes before any answer. A sign-in or a registration must reach the
    // backend at most once, so requests that change something always get a
    // connection of their own, which curl never retries.
    if (request.method != Method::get && request.method != Method::head)
        ok = ok && set(CURLOPT_FRESH_CONNECT, 1L);
    if (!ok)
        return make_error(HttpErrorKind::builder, std::nullopt, "unsupported curl option");
    return transfer;
}

Transfer::Transfer() : easy_(std::make_unique<Easy>()) {}

Transfer::~Transfer() {
    if (group_)
        group_->remove(*this);
}

Transfer::Easy::~Easy() {
    if (handle)
        curl_easy_cleanup(handle);
    curl_slist_free_all(header_list);
}

Transfer& Transfer::Easy::owner(CURL* handle) {
    char* self = nullptr;
    curl_easy_getinfo(handle, CURLINFO_PRIVATE, &self);
    return *reinterpret_cast<Transfer*>(self);
}

std::optional<Transfer::TimePoint> Transfer::wake_deadline() const {
    if (!pace_)
        return std::nullopt;
    return pace_->deadline();
}

bool Transfer::expired(TimePoint now) {
    if (stop_ != Stop::none)
        return true;
    if (!pace_)
        return false;
    // Bytes still going out count too: a slow upload is not silence.
    curl_off_t uploaded = 0;
    if (curl_easy_getinfo(easy_->handle, CURLINFO_SIZE_UPLOAD_T, &uploaded) == CURLE_OK &&
        uploaded != easy_->last_upload) {
        if (uploaded > easy_->last_upload)
            moved(now, static_cast<std::size_t>(uploaded - easy_->last_upload));
        easy_->last_upload = uploaded;
    }
    if (now >= pace_->deadline()) {
        stop_ = Stop::silence;
        return true;
    }
    return false;
}

void Transfer::moved(TimePoint now, std::size_t bytes) {
    if (pace_)
        pace_->arrived(now, bytes);
}

bool Transfer::handler_says_stop(const std::function<Next()>& call) {
    auto began = Clock::now();
    Next next = call();
    // Time the handler spent (writing to a slow disk, say) is not silence of
    // the server's.
    if (pace_)
        pace_->discount(Clock::now() - began);
    if (next == Next::stop) {
        stop_ = Stop::handler;
        return true;
    }
    return false;
}

template <class F>
bool Transfer::within_curl(F&& work) {
    auto went_on = catching(work);
    if (went_on.ok())
        return *went_on;
    thrown_ = std::move(went_on.error().message);
    stop_ = Stop::thrown;
    return false;
}

std::size_t Transfer::Easy::on_header_line(char* data, std::size_t size, std::size_t count,
                                           void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    std::size_t length = size * count;
    bool went_on = transfer->within_curl(
        [&] { return transfer->header_line(std::string_view(data, length)); });
    return went_on ? length : 0;
}

bool Transfer::header_line(std::string_view line) {
    moved(Clock::now(), line.size());
    // Lines after a head's end, until the next answer's status line, are the
    // trailers of a chunked body: the final answer's, or a redirect's, whose
    // body curl reads to its end before it follows. curl keeps each of them
    // until the handle goes, so together they are bounded as a body read into
    // memory is.
    if (head_done_ || (block_ended_ && !line.starts_with("HTTP/"))) {
        if (trailers_.add(line) == Next::proceed)
            return true;
        stop_ = Stop::trailers;
        return false;
    }
    if (line.starts_with("HTTP/")) {
        block_ended_ = false;
        block_status_ = parse_status_line(trim_blanks(line));
        block_location_.reset();
        block_fields_.clear();
        return true;
    }
    if (trim_blanks(line).empty()) {
        block_ended_ = true;
        return block_complete();
    }
    if ((line.front() == ' ' || line.front() == '\t') && !block_fields_.empty()) {
        // An obsolete folded line continues the previous field.
        block_fields_.back().value += ' ';
        block_fields_.back().value += trim_blanks(line);
        return true;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return true;
    std::string name(trim_blanks(line.substr(0, colon)));
    std::string value(trim_blanks(line.substr(colon + 1)));
    if (equals_ignore_ascii_case(name, "Location") && !value.empty() && !block_location_)
        block_location_ = value;
    block_fields_.push_back({std::move(name), std::move(value)});
    return true;
}

bool Transfer::block_complete() {
    // curl follows every 3xx that names a Location; those answers are not ours.
    bool informational = block_status_ >= 100 && block_status_ < 200;
    bool followed = block_status_ >= 300 && block_status_ < 400 && block_location_;
    following_location_ = followed;
    if (followed && origin_) {
        // Judged here, before curl connects anywhere else, so a redirect
        // elsewhere fails as a redirect whether or not the other side answers.
        char* current = nullptr;
        curl_easy_getinfo(easy_->handle, CURLINFO_EFFECTIVE_URL, &current);
        auto next = resolve_reference(current ? current : "", *block_location_);
        return follow_to(next.value_or(""));
    }
    if (informational || followed || block_status_ == 0)
        return true;
    head_done_ = true;
    head_.status = block_status_;
    head_.reason = std::string(reason_phrase(block_status_));
    head_.headers = Headers();
    for (auto& field : block_fields_)
        head_.headers.add(std::move(field.name), std::move(field.value));
    block_fields_.clear();
    if (!handlers_.on_head)
        return true;
    return !handler_says_stop([&] { return handlers_.on_head(head_); });
}

std::size_t Transfer::Easy::on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    std::size_t length = size * count;
    bool went_on =
        transfer->within_curl([&] { return transfer->body(std::string_view(data, length)); });
    return went_on ? length : 0;
}

bool Transfer::body(std::string_view chunk) {
    moved(Clock::now(), chunk.size());
    if (!handlers_.on_chunk || chunk.empty())
        return true;
    return !handler_says_stop([&] { return handlers_.on_chunk(chunk); });
}

int Transfer::Easy::on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(self);
    return transfer->within_curl([&] { return !transfer->expired(Clock::now()); }) ? 0 : 1;
}

int Transfer::Easy::on_connected(void* self, char*, char*, int, int) {
    auto* transfer = static_cast<Transfer*>(self);
    bool went_on = transfer->within_curl([&] {
        // Each request of a redirect chain is judged once more on the URL curl
        // itself resolved, with the connection made and nothing sent on it yet:
        // should curl ever read a Location otherwise than block_complete did,
        // nothing of the request still leaves for an origin it did not allow.
        char* url = nullptr;
        curl_easy_getinfo(transfer->easy_->handle, CURLINFO_EFFECTIVE_URL, &url);
        if (!transfer->may_send_to(url ? url : ""))
            return false;
        transfer->following_location_ = false;
        // Each request of a redirect chain has its answer judged from its own
        // start.
        if (transfer->idle_limit_)
            transfer->pace_.emplace(transfer->idle_bytes_, *transfer->idle_limit_, Clock::now());
        return true;
    });
    return went_on ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

bool Transfer::follow_to(std::string_view url) {
    auto next = url_origin(url);
    if (next && may_follow(*origin_, *next)) {
        origin_ = std::move(next);
        return true;
    }
    stop_ = Stop::redirect;
    return false;
}

bool Transfer::may_send_to(std::string_view url) {
    if (!origin_ || url_origin(url) == origin_)
        return true;
    stop_ = Stop::redirect;
    return false;
}

Result<ResponseHead, HttpError> Transfer::finish() {
    if (!outcome_)
        return make_error(HttpErrorKind::request, std::nullopt, "not ended");
    return *outcome_;
}

void Transfer::Easy::end(Transfer& transfer, CURLcode code) {
    auto& outcome = transfer.outcome_;
    std::optional<int> status =
        transfer.head_done_ ? std::optional<int>(transfer.head_.status) : std::nullopt;
    auto after_head = transfer.head_done_ ? HttpErrorKind::body : HttpErrorKind::request;

    switch (transfer.stop_) {
        case Stop::handler:
            outcome = make_error(HttpErrorKind::aborted, status, "stopped by the caller");
            return;
        case Stop::thrown:
            outcome = make_error(HttpErrorKind::internal, status, std::move(transfer.thrown_));
            return;
        case Stop::silence:
            outcome = make_error(after_head, status, "read time-out");
            return;
        case Stop::redirect:
            outcome =
                make_error(HttpErrorKind::redirect, std::nullopt, "redirect to another origin");
            return;
        case Stop::trailers:
            outcome = body_too_large(status);
            return;
        case Stop::none:
            break;
    }
    if (code == CURLE_OK) {
        if (transfer.head_done_)
            outcome = std::move(transfer.head_);
        else
            outcome = make_error(HttpErrorKind::request, std::nullopt, "no response");
        return;
    }
    std::string detail = curl_easy_strerror(code);
    // The first URL was checked before anything was sent, so while a Location
    // is being followed a refused scheme, an unreadable address or one hop too
    // many are the Location's. curl also refuses an answer that never became
    // an HTTP response (no status line, or one it cannot read) as an
    // unsupported protocol: that is a reply that failed, as any other.
    bool location_refused = transfer.following_location_ &&
                            (code == CURLE_UNSUPPORTED_PROTOCOL ||
                             code == CURLE_TOO_MANY_REDIRECTS || code == CURLE_URL_MALFORMAT);
    if (location_refused)
        outcome = make_error(HttpErrorKind::redirect, std::nullopt, std::move(detail));
    else if (code == CURLE_BAD_CONTENT_ENCODING)
        outcome = make_error(HttpErrorKind::decode, status, std::move(detail));
    else
        outcome = make_error(after_head, status, std::move(detail));
}

}  // namespace lkl::http
