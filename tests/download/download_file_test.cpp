/*
 * Runs downloads against a loopback HTTP server and compares what can be seen from outside with
 * what is expected: the Range header of the requests, the byte reports, the pauses between
 * attempts, the returned error and the target and part files left on disk. Most of this is a table
 * of cases, each run with its own server and sandbox, once for each way of hashing. Further tests
 * plant or swap things at the part name, let the server be absent or slow, and bound the memory
 * used. The pauses are recorded or skipped through DownloadOptions::sleep, so retries cost no
 * waiting.
 */
#include "download/download_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <variant>

#include "download/digest.h"
#include "download/file_job.h"
#include "download/target_state.h"
#include "support/digests.h"
#include "support/loopback_server.h"
#include "support/memory_growth.h"
#include "support/planted.h"
#include "support/sandbox.h"

namespace lkl::download {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Framing;
using test::RangeMode;
using test::Reply;

// Fills the body with a pattern that does not repeat every 256 bytes, so a piece stored at the
// wrong offset changes the digest. The factor 7 alone would repeat; i / 251 shifts it: byte 0 is
// 0, while byte 256 is (1792 + 1) % 256 = 1.
std::string sample_body(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        body[i] = static_cast<char>((i * 7 + i / 251) % 256);
    return body;
}

std::string sha1_of(std::string_view bytes) {
    StreamDigest digest(ExpectedDigest::Kind::sha1);
    digest.update(bytes);
    return digest.finish_hex();
}

// Case::size defaults to this length, and literals in the table such as "bytes 1000-2999/3000" and
// "bytes=3000-" are written for it, so they must change together with it.
const std::string kBody = sample_body(3000);

// What one request looked like from both ends: the Range header the server
// got, and what the byte callback was told while its answer arrived.
struct SeenRequest {
    // nullopt: the request carried no Range header and asked for the whole file.
    std::optional<std::string> range;
    // A resumed answer first reports the bytes already in the part file.
    std::optional<std::uint64_t> resumed;
    // Counts only what this answer brought. A part of 1000 bytes resumed to 3000 has resumed =
    // 1000 and body_bytes = 2000, and its reports add up to 3000.
    std::uint64_t body_bytes = 0;
    // body_bytes is only a bound: the piece that passed the item's size was
    // refused, and where pieces begin is up to the transport.
    bool cut_off = false;
};

// One row of the table. What a row leaves out keeps its default: an item of 3000 bytes with the
// digest of kBody, no pauses, no error and no file left behind. The rows use designated
// initializers, which must follow the order of declaration, so moving a field here can break them.
struct Case {
    const char* name;
    std::optional<std::string> part_before{};
    // The answer to the n-th request (0-based).
    std::function<Reply(int)> reply;
    // What the item's SHA-1 is taken of; none: the item has no digest.
    std::optional<std::string> expected_content = kBody;
    // Independent of the body that is served: 1000 against the 3000 bytes of kBody makes that body
    // too long, 4000 makes it too short.
    std::optional<std::uint64_t> size = 3000;
    // The expected requests in order; their number is checked as well. An empty entry means no
    // Range header and no reported bytes.
    std::vector<SeenRequest> requests{};
    // The pauses asked for between attempts. A download that starts over within an attempt sends a
    // second request but adds no pause, which is how the rows tell a restart from a retry.
    std::vector<std::chrono::milliseconds> pauses{};
    std::optional<std::string> target_after{};  // none: no target file
    std::optional<std::string> part_after{};    // none: no part file
    std::optional<Error> error{};               // "{url}" in the message stands for the url
    std::optional<std::chrono::milliseconds> silence{};
    // Replaces the bound of a file without a size.
    std::optional<std::uint64_t> largest_sizeless{};
    // With target_is_directory the body is still fetched and the failure comes at the move, so the
    // part file stays. With parent_is_file the folder for the target cannot be made, and no
    // request is sent.
    enum class Setup { none, target_is_directory, parent_is_file } setup = Setup::none;
    // Where files begin to be hashed beside their transfer.
    std::uint64_t hash_apart_from = kHashApartFrom;
};

// By default the Range header is ignored, so even a request for "bytes=1000-" is answered with all
// 3000 bytes and the download has to replace its part file instead of appending.
Reply whole(RangeMode range = RangeMode::ignore) {
    Reply reply;
    reply.body = kBody;
    reply.range = range;
    return reply;
}

// The body of an error answer must neither reach the byte callback nor stay in a part file: the
// rows that use this expect no bytes and no file.
Reply status(int code) {
    Reply reply;
    reply.status = code;
    reply.body = "nothing here";
    return reply;
}

// The rows share one retry rule: up to three attempts, with 400 ms before the second and 800 ms
// before the third. What a failed attempt leaves decides the next request. A body that broke off
// or went silent keeps its part, so the next attempt asks for the rest; a wrong digest or length
// removes the part, so the next attempt asks for everything without a Range.
std::vector<Case> cases() {
    // The part file of the resuming rows: bytes 0 to 999, so the request asks for "bytes=1000-"
    // and 2000 bytes are left to come.
    const std::string head = kBody.substr(0, 1000);
    // In the 416 rows the part already has 3000 bytes, so "bytes=3000-" starts after the last
    // byte, 2999, and nothing can be sent. If the item has a digest and the part matches it, the
    // part becomes the target without another request. If it does not match, or there is no digest
    // to check it by, it is removed and the next attempt fetches the whole file.
    return {
        {.name = "fresh download",
         .reply = [](int) { return whole(); },
         .requests = {{std::nullopt, std::nullopt, 3000}},
         .target_after = kBody},
        {.name = "range honoured",
         .part_before = head,
         .reply = [](int) { return whole(RangeMode::honour); },
         .requests = {{"bytes=1000-", 1000, 2000}},
         .target_after = kBody},
        {.name = "range ignored",
         .part_before = head,
         .reply = [](int) { return whole(RangeMode::ignore); },
         .requests = {{"bytes=1000-", std::nullopt, 3000}},
         .target_after = kBody},
        {.name = "206 from a wrong offset starts over within the attempt",
         .part_before = head,
         .reply =
             [](int n) {
                 // The first answer starts at 500 while the part ends at 1000, so none of it is
                 // used: zero bytes are reported, and the second request goes out without a Range
                 // and without a pause.
                 Reply reply = whole(n == 0 ? RangeMode::wrong_offset : RangeMode::honour);
                 reply.wrong_offset = 500;
                 return reply;
             },
         .requests = {{"bytes=1000-", std::nullopt, 0}, {std::nullopt, std::nullopt, 3000}},
         .target_after = kBody},
        {.name = "a 206 without a Content-Range starts over within the attempt",
         .part_before = head,
         .reply =
             [](int n) {
                 if (n > 0)
                     return whole();
                 // The bytes are the right ones, but without a Content-Range nothing says where
                 // they start, so they are not appended.
                 Reply reply;
                 reply.status = 206;
                 reply.body = kBody.substr(1000);
                 return reply;
             },
         .requests = {{"bytes=1000-", std::nullopt, 0}, {std::nullopt, std::nullopt, 3000}},
         .target_after = kBody},
        {.name = "a Content-Range with the right start over other bytes fails like a wrong digest",
         .part_before = head,
         .reply =
             [](int n) {
                 if (n > 0)
                     return whole();
                 // The header claims bytes 1000 to 2999 while the body holds 500 to 2499. Start
                 // and length both fit, the 2000 bytes are appended and the size comes to 3000;
                 // only the digest shows the mistake. The part is then removed, so the next
                 // request has no Range.
                 Reply reply;
                 reply.status = 206;
                 reply.headers = {{"Content-Range", "bytes 1000-2999/3000"}};
                 reply.body = kBody.substr(500, 2000);
                 return reply;
             },
         .requests = {{"bytes=1000-", 1000, 2000}, {std::nullopt, std::nullopt, 3000}},
         .pauses = {400ms},
         .target_after = kBody},
        {.name = "a Content-Length shorter than the body fails like a wrong digest",
         .reply =
             [](int n) {
                 Reply reply = whole();
                 // The rest of the body follows as junk on a connection that
                 // then closes: curl 7.88 could otherwise reuse it, and the
                 // next attempt would fail on the junk.
                 if (n == 0) {
                     // The transfer ends as a complete one after 1000 bytes, and the missing 2000
                     // show only against the item's size. That counts as a wrong file, so the next
                     // attempt starts from zero, where a connection that broke off would be
                     // resumed from byte 1000.
                     reply.headers = {{"Content-Length", "1000"}};
                     reply.close = true;
                 }
                 return reply;
             },
         .requests = {{std::nullopt, std::nullopt, 1000}, {std::nullopt, std::nullopt, 3000}},
         .pauses = {400ms},
         .target_after = kBody},
        {.name = "416 to a part of the whole length: the part is checked and kept",
         .part_before = kBody,
         .reply = [](int) { return whole(RangeMode::honour); },
         .requests = {{"bytes=3000-", std::nullopt, 0}},
         .target_after = kBody},
        {.name = "416 to a part of the whole length that is not the file: fetched whole",
         .part_before = std::string(kBody.size(), 'x'),
         .reply = [](int) { return whole(RangeMode::honour); },
         .requests = {{"bytes=3000-", std::nullopt, 0}, {std::nullopt, std::nullopt, 3000}},
         .pauses = {400ms},
         .target_after = kBody},
        {.name = "416 to a part of the whole length without a digest: removed and fetched whole",
         .part_before = std::string(kBody.size(), 'x'),
         .reply = [](int) { return whole(RangeMode::honour); },
         .expected_content = std::nullopt,
         .requests = {{"bytes=3000-", std::nullopt, 0}, {std::nullopt, std::nullopt, 3000}},
         .pauses = {400ms},
         .target_after = kBody},
        {.name = "404 three times",
         .reply = [](int) { return status(404); },
         .requests = {{}, {}, {}},
         .pauses = {400ms, 800ms},
         .error = new_error(ErrorCode::download, "HTTP 404 Not Found: {url}")},
        {.name = "a status without a standard phrase",
         .reply = [](int) { return status(599); },
         .requests = {{}, {}, {}},
         .pauses = {400ms, 800ms},
         .error = new_error(ErrorCode::download, "HTTP 599 <unknown status code>: {url}")},
        {.name = "wrong body three times",
         .reply = [](int) { return whole(); },
         .expected_content = "something else",
         .requests = {{std::nullopt, std::nullopt, 3000},
                      {std::nullopt, std::nullopt, 3000},
                      {std::nullopt, std::nullopt, 3000}},
         .pauses = {400ms, 800ms},
         .error = new_error(ErrorCode::checksum, "{url}")},
        {.name = "dropped mid-body, resumed by the next attempt",
         .reply =
             [](int n) {
                 // The first connection breaks after 1200 bytes, which stay in the part file. The
                 // second request asks for "bytes=1200-" and gets the other 1800.
                 Reply reply = whole(RangeMode::honour);
                 if (n == 0)
                     reply.drop_after = 1200;
                 return reply;
             },
         .requests = {{std::nullopt, std::nullopt, 1200}, {"bytes=1200-", 1200, 1800}},
         .pauses = {400ms},
         .target_after = kBody},
        {.name = "silent past the limit on every attempt",
         .reply =
             [](int) {
                 // With the range ignored each attempt is alike: the body starts again from byte 0
                 // and stalls after 1000 bytes until the 200 ms limit ends it. The later requests
                 // do ask for "bytes=1000-", but no resumed bytes are reported, and the part ends
                 // as the first 1000 bytes.
                 Reply reply = whole(RangeMode::ignore);
                 reply.stalls = {test::Stall{1000, 10s}};
                 return reply;
             },
         .requests = {{std::nullopt, std::nullopt, 1000},
                      {"bytes=1000-", std::nullopt, 1000},
                      {"bytes=1000-", std::nullopt, 1000}},
         .pauses = {400ms, 800ms},
         .part_after = head,
         .error = new_error(ErrorCode::network, "request or response body error"),
         .silence = 200ms},
        {.name = "silent once, resumed",
         .reply =
             [](int n) {
                 // The stall of 10 s far outlasts the 200 ms limit, so the first attempt ends by
                 // the limit with 1000 bytes kept, and the second fetches the remaining 2000.
                 Reply reply = whole(RangeMode::honour);
                 if (n == 0)
                     reply.stalls = {test::Stall{1000, 10s}};
                 return reply;
             },
         .requests = {{std::nullopt, std::nullopt, 1000}, {"bytes=1000-", 1000, 2000}},
         .pauses = {400ms},
         .target_after = kBody,
         .silence = 200ms},
        {.name = "a body longer than the size is cut off and fails like a wrong digest",
         .reply =
             [](int) {
                 // Without the cut the stall would end the attempt instead.
                 Reply reply = whole();
                 // Byte 1500 lies past the size of 1000, which keeps the two endings apart: the
                 // cut gives the checksum error, while the silence would give the network error
                 // and leave a part file.
                 reply.stalls = {test::Stall{1500, 10s}};
                 return reply;
             },
         .expected_content = std::nullopt,
         .size = 1000,
         .requests = {{std::nullopt, std::nullopt, 1000, true},
                      {std::nullopt, std::nullopt, 1000, true},
                      {std::nullopt, std::nullopt, 1000, true}},
         .pauses = {400ms, 800ms},
         .error = new_error(ErrorCode::checksum, "{url}"),
         .silence = 200ms},
        {.name = "a resumed body passes the size with the part file's bytes",
         .part_before = head,
         .reply = [](int) { return whole(RangeMode::honour); },
         .size = 2500,
         .requests = {{"bytes=1000-", 1000, 1500, true},
                      {std::nullopt, std::nullopt, 2500, true},
                      {std::nullopt, std::nullopt, 2500, true}},
         .pauses = {400ms, 800ms},
         .error = new_error(ErrorCode::checksum, "{url}")},
        {.name = "a shorter body fails like a wrong digest, also without a digest",
         .reply = [](int) { return whole(); },
         .expected_content = std::nullopt,
         .size = 4000,
         .requests = {{std::nullopt, std::nullopt, 3000},
                      {std::nullopt, std::nullopt, 3000},
                      {std::nullopt, std::nullopt, 3000}},
         .pauses = {400ms, 800ms},
         .error = new_error(ErrorCode::checksum, "{url}")},
        {.name = "without a size or a digest any complete body is taken",
         .reply = [](int) { return whole(); },
         .expected_content = std::nullopt,
         .size = std::nullopt,
         .requests = {{std::nullopt, std::nullopt, 3000}},
         .target_after = kBody},
        {.name = "an endless body without a size stops at the bound and fails like a wrong digest",
         .reply =
             [](int) {
                 // Chunked framing announces no length, and the item has neither size nor digest,
                 // so the bound of 10'000 bytes is all that ends an attempt here.
                 Reply reply = whole();
                 reply.framing = Framing::chunked;
                 reply.endless = true;
                 return reply;
             },
         .expected_content = std::nullopt,
         .size = std::nullopt,
         .requests = {{std::nullopt, std::nullopt, 10'000, true},
                      {std::nullopt, std::nullopt, 10'000, true},
                      {std::nullopt, std::nullopt, 10'000, true}},
         .pauses = {400ms, 800ms},
         .error = new_error(ErrorCode::checksum, "{url}"),
         .largest_sizeless = 10'000},
        {.name = "a body of the bound without a size is taken",
         .reply = [](int) { return whole(); },
         .expected_content = std::nullopt,
         .size = std::nullopt,
         .requests = {{std::nullopt, std::nullopt, 3000}},
         .target_after = kBody,
         .largest_sizeless = 3000},
        {.name = "body without a length",
         .reply =
             [](int) {
                 // The end of this body is the closing of the connection. It counts as whole
                 // because its 3000 bytes match the item's size and digest.
                 Reply reply = whole();
                 reply.framing = Framing::close_delimited;
                 reply.chunk_size = 512;
                 return reply;
             },
         .requests = {{std::nullopt, std::nullopt, 3000}},
         .target_after = kBody},
        {.name = "a target that is a directory fails at the move",
         .reply = [](int) { return whole(); },
         .requests = {{std::nullopt, std::nullopt, 3000}},
         .part_after = kBody,
         .error = new_error(ErrorCode::io, "Is a directory (os error 21)"),
         .setup = Case::Setup::target_is_directory},
        {.name = "a parent that cannot be made sends nothing",
         .reply = [](int) { return whole(); },
         .error = new_error(ErrorCode::io, "Not a directory (os error 20)"),
         .setup = Case::Setup::parent_is_file},
    };
}

// Every case once more with each file that has a size hashed beside its
// transfer, on the digest's own thread: nothing the server, the byte callback
// or the disk sees may differ.
std::vector<Case> each_way_of_hashing(std::vector<Case> cases) {
    // Taken before the loop, because push_back makes the vector longer: a loop up to cases.size()
    // would copy its own copies without end.
    std::size_t count = cases.size();
    for (std::size_t i = 0; i < count; ++i) {
        // A copy, so that the row it comes from keeps its own threshold and both ways of hashing
        // are run.
        Case apart = cases[i];
        apart.hash_apart_from = 0;
        cases.push_back(std::move(apart));
    }
    return cases;
}

// The server's address is known only once it runs, so the table writes "{url}", 5 characters long,
// and the first one is replaced here. A message without the mark, such as a network error, comes
// back unchanged.
std::string replace_url(std::string text, const std::string& url) {
    auto at = text.find("{url}");
    if (at != std::string::npos)
        text.replace(at, 5, url);
    return text;
}

TEST(DownloadFile, AgainstEachWayAServerCanAnswer) {
    // One client serves all the rows, while server and sandbox are new for each, so a connection
    // kept from an earlier row must not disturb a later one.
    auto client = http::make_client(http::download_config());
    ASSERT_TRUE(client.ok());

    for (const auto& c : each_way_of_hashing(cases())) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(c.hash_apart_from == 0 ? "hashed beside the transfer"
                                            : "hashed as it arrives");
        test::Sandbox sandbox;
        // Requests and byte reports go into one log, so each report can be
        // told apart by the request it belongs to. The server comes after
        // them: it is stopped, and its threads joined, before they go.
        std::mutex mutex;
        // The first alternative is the Range header of a request, nullopt if it had none; the
        // second is one call of the byte callback.
        std::vector<std::variant<std::optional<std::string>, std::uint64_t>> log;
        int served = 0;
        test::LoopbackServer server;
        server.route("GET", "/file", [&](const test::RecordedRequest& request) {
            std::lock_guard lock(mutex);
            // Logged before the reply is made, so every report about this answer comes after its
            // request in the log. The same lock guards served, which numbers the requests 0, 1, 2
            // for the row's reply function.
            log.emplace_back(request.header("Range"));
            return c.reply(served++);
        });

        auto target = sandbox.root() / "game" / "libraries" / "file.jar";
        // "libraries" should be the folder that holds the target. As a plain file it makes
        // creating that folder fail with error 20, ENOTDIR.
        if (c.setup == Case::Setup::parent_is_file) {
            sandbox.write_file("game/libraries", "a file where a folder should be");
        }
        if (c.setup == Case::Setup::target_is_directory)
            std::filesystem::create_directories(target);
        // Has to be in place before the download starts, as if an earlier run had been
        // interrupted.
        if (c.part_before)
            sandbox.write_file(part_path(target), *c.part_before);

        std::optional<ExpectedDigest> digest;
        // The digest is taken of expected_content and not of the served body, so a row with
        // "something else" turns every complete body into a wrong one.
        if (c.expected_content)
            digest = ExpectedDigest{ExpectedDigest::Kind::sha1, sha1_of(*c.expected_content)};
        DownloadItem item{server.url("/file"), target, c.size, digest};
        std::vector<std::chrono::milliseconds> pauses;
        DownloadOptions options;
        // Records the pause and returns at once, so the 400 ms and 800 ms are checked without
        // being waited for.
        options.sleep = [&](std::chrono::milliseconds pause) { pauses.push_back(pause); };
        options.read_idle_timeout = c.silence;
        options.hash_apart_from = c.hash_apart_from;
        // Set only when the row has a bound of its own; otherwise the default of DownloadOptions
        // stays in force.
        if (c.largest_sizeless)
            options.largest_sizeless_file = *c.largest_sizeless;
        ByteCallback on_bytes = [&](std::uint64_t bytes) {
            std::lock_guard lock(mutex);
            log.emplace_back(bytes);
        };

        auto result = download_file(item, **client, on_bytes, options);

        if (c.error) {
            ASSERT_FALSE(result.ok());
            // Copied because the table row is const; the whole error is then compared, code and
            // message together.
            Error expected = *c.error;
            expected.message = replace_url(expected.message, item.url);
            EXPECT_EQ(result.error(), expected);
        } else {
            // gtest evaluates the streamed text only when the check fails, so error() is not
            // called on a successful result.
            EXPECT_TRUE(result.ok()) << debug_error(result.error());
        }
        EXPECT_EQ(pauses, c.pauses);

        std::vector<SeenRequest> seen;
        std::vector<std::vector<std::uint64_t>> reports;
        std::vector<std::uint64_t> before_any_request;
        // Splits the log by request: a Range entry opens a new request, and a byte count goes to
        // the one opened last. For example nullopt, 1200, "bytes=1200-", 1200, 1800 becomes two
        // requests with the reports {1200} and {1200, 1800}. A count that comes before any request
        // is kept apart, and there must be none.
        for (auto& entry : log) {
            if (auto* range = std::get_if<0>(&entry)) {
                seen.push_back({*range, std::nullopt, 0});
                reports.emplace_back();
            } else {
                (reports.empty() ? before_any_request : reports.back())
                    .push_back(std::get<1>(entry));
            }
        }
        EXPECT_TRUE(before_any_request.empty());
        // Ends the test on a mismatch, because the loop below indexes both lists with the same i.
        ASSERT_EQ(seen.size(), c.requests.size());
        for (std::size_t i = 0; i < seen.size(); ++i) {
            SCOPED_TRACE("request " + std::to_string(i));
            EXPECT_EQ(seen[i].range, c.requests[i].range);
            std::uint64_t sum = 0;
            for (auto bytes : reports[i])
                sum += bytes;
            // The reports of a request add up to the resumed bytes plus the new ones. For a body
            // that was cut off this is an upper limit: with a part of 1000 bytes and a size of
            // 2500 at most 1000 + 1500 may be reported, and less if the refused piece began
            // earlier.
            std::uint64_t resumed = c.requests[i].resumed.value_or(0);
            if (c.requests[i].cut_off)
                EXPECT_LE(sum, resumed + c.requests[i].body_bytes);
            else
                EXPECT_EQ(sum, resumed + c.requests[i].body_bytes);
            if (c.requests[i].resumed) {
                // front() needs at least one report. The resumed bytes must come first and as a
                // report of their own, not added to the first new piece.
                ASSERT_FALSE(reports[i].empty());
                EXPECT_EQ(reports[i].front(), resumed);
            }
        }

        // In that setup a directory stands at the target from the start, so neither comparing its
        // content nor expecting it to be absent would fit.
        if (c.setup != Case::Setup::target_is_directory) {
            if (c.target_after) {
                EXPECT_EQ(sandbox.read_file(target), *c.target_after);
            } else {
                EXPECT_FALSE(std::filesystem::exists(target));
            }
        }
        // A part file stays in two kinds of row: after a silent last attempt, and when the move
        // onto the target failed. Otherwise it was moved, removed or never made.
        if (c.part_after) {
            EXPECT_EQ(sandbox.read_file(part_path(target)), *c.part_after);
        } else {
            EXPECT_FALSE(std::filesystem::exists(part_path(target)));
        }
    }
}

// The start a 206 answer claims; anything that does not read as a byte range
// gives none, and the download starts over instead of appending.
TEST(ContentRangeStart, ReadsTheStartOfAByteRangeAndNothingElse) {
    struct Row {
        const char* value;
        std::optional<std::uint64_t> start;
    };
    for (const Row& row : {
             Row{"bytes 1000-2999/3000", 1000},
             Row{"bytes 0-0/*", 0},
             Row{"BYTES 5-9/10", 5},
             Row{"ByTeS 6-9/10", 6},
             Row{" bytes\t 7-8/9 ", 7},
             Row{"bytes */3000", std::nullopt},
             Row{"bytes 1000", std::nullopt},
             Row{"bytes -5/10", std::nullopt},
             Row{"bytes1000-2999/3000", std::nullopt},
             Row{"items 1-2/3", std::nullopt},
             Row{"bytes", std::nullopt},
             Row{"", std::nullopt},
             Row{"bytes 18446744073709551616-1/2", std::nullopt},
         }) {
        EXPECT_EQ(content_range_start(row.value), row.start) << row.value;
    }
}

// Whatever the player or a mod left at the part name is never written
// through, waited on or installed: a link or a FIFO there is removed, the
// name alone, and the file fetched whole; a folder fails the item before
// anything is asked for.
TEST(DownloadFile, WhatIsFoundAtThePartNameIsRemovedNeverWrittenThroughOrWaitedFor) {
    auto client = http::make_client(http::download_config());
    ASSERT_TRUE(client.ok());
    for (const test::Planting& planting : test::every_planting()) {
        SCOPED_TRACE(planting.name);
        test::Sandbox sandbox;
        // Shorter than the body: as a part file it would be resumed.
        const std::string victim_bytes = "the player's own file";
        const fs::path victim = sandbox.write_file("outside/victim", victim_bytes);
        std::mutex mutex;
        std::vector<std::optional<std::string>> ranges;
        test::LoopbackServer server;
        server.route("GET", "/file", [&](const test::RecordedRequest& request) {
            std::lock_guard lock(mutex);
            ranges.push_back(request.header("Range"));
            // Honouring ranges makes a wrongly used part visible: the victim's 21 bytes, taken for
            // a part file, would show up as "bytes=21-" in ranges.
            return whole(RangeMode::honour);
        });
        const fs::path target = sandbox.root() / "game" / "mods" / "a.jar";
        const fs::path part = part_path(target);
        test::plant(planting.planted, part, victim);
        DownloadItem item{server.url("/file"), target, kBody.size(),
                          ExpectedDigest{ExpectedDigest::Kind::sha1, sha1_of(kBody)}};
        DownloadOptions options;
        options.sleep = [](std::chrono::milliseconds) {};

        const ByteCallback on_bytes = [](std::uint64_t) {};
        Result<void> result;
        // Opening a FIFO can block until its other end is opened, so the download runs under a
        // limit that turns a hang into a failed check. The result is declared outside because the
        // lambda assigns it.
        test::BoundedRun run = test::run_bounded(
            [&] { result = download_file(item, **client, on_bytes, options); }, part);

        EXPECT_TRUE(run.within_limit) << "held up at the part name";
        EXPECT_EQ(test::sha256_hex(sandbox.read_file(victim)), test::sha256_hex(victim_bytes));
        // Another hard link to the victim, at the part name or at the target, would make this
        // count 2 even with the bytes unchanged.
        EXPECT_EQ(fs::hard_link_count(victim), 1u);
        // symlink_status does not follow links, so a file as well as a dangling link under this
        // name would be noticed.
        EXPECT_FALSE(fs::exists(fs::symlink_status(victim.parent_path() / "nothing-here")));
        if (planting.planted == test::Planted::folder) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), error_from_io(EISDIR));
            EXPECT_TRUE(ranges.empty());
            EXPECT_EQ(sandbox.read_file(part / "inside"), "kept");
            EXPECT_EQ(test::regular_file_bytes(target), "<missing>");
            continue;
        }
        ASSERT_TRUE(result.ok()) << debug_error(result.error());
        // Exactly one request without a Range: what was planted was neither resumed nor the cause
        // of a failed attempt.
        EXPECT_EQ(ranges, std::vector<std::optional<std::string>>{std::nullopt});
        // Compared inside EXPECT_TRUE so that a failure prints 16 bytes and not two binary bodies
        // of 3000.
        EXPECT_TRUE(test::regular_file_bytes(target) == kBody)
            << test::regular_file_bytes(target).substr(0, 16);
        EXPECT_EQ(test::regular_file_bytes(part), "<missing>");
    }
}

// The part file is swapped for something else between the end of its body
// and the move onto the target: only the file the job wrote is moved.
TEST(FileJob, CommitsOnlyThePartFileItWrote) {
    auto client = http::make_client(http::download_config());
    ASSERT_TRUE(client.ok());
    test::LoopbackServer server;
    server.route("GET", "/file", [](const test::RecordedRequest&) { return whole(); });
    struct Swap {
        const char* name;
        std::function<void(const fs::path& part, const fs::path& victim)> put;
    };
    // In both swaps the part name leads to the right bytes, as the victim holds kBody too. Size
    // and digest therefore cannot tell the swapped file from the job's own; only the identity of
    // the file can.
    const Swap swaps[] = {
        {"a link",
         [](const fs::path& part, const fs::path& victim) { fs::create_symlink(victim, part); }},
        {"another file with the same bytes",
         [](const fs::path& part, const fs::path&) { std::ofstream(part) << kBody; }},
    };
    for (const Swap& swap : swaps) {
        SCOPED_TRACE(swap.name);
        test::Sandbox sandbox;
        const fs::path victim = sandbox.write_file("outside/victim", kBody);
        const fs::path target = sandbox.root() / "game" / "a.jar";
        const fs::path part = part_path(target);
        DownloadItem item{server.url("/file"), target, kBody.size(),
                          ExpectedDigest{ExpectedDigest::Kind::sha1, sha1_of(kBody)}};
        ByteCallback on_bytes = [](std::uint64_t) {};
        FileJob job(item, on_bytes);
        // The steps of a download taken one at a time: prepare, begin_attempt, a transfer made by
        // the job and run by the client, finish to judge the outcome, commit to move the part.
        // Taken singly, they leave room for the swap between finish and commit.
        ASSERT_TRUE(job.prepare().ok());
        job.begin_attempt();
        auto transfer = job.make_transfer((*client)->config(), DownloadOptions{});
        ASSERT_TRUE(transfer.ok());
        ASSERT_EQ(job.finish((*client)->run(**transfer)), FileJob::Outcome::succeeded);

        const fs::path aside = sandbox.root() / "game" / "aside";
        // A rename keeps the file itself under another name, so the same file, not a copy of it,
        // can be put back below.
        fs::rename(part, aside);
        swap.put(part, victim);
        auto committed = job.commit();
        ASSERT_FALSE(committed.ok());
        // A foreign file at the part name is reported as if the job's own file were missing.
        EXPECT_EQ(committed.error(), error_from_io(ENOENT));
        EXPECT_EQ(test::regular_file_bytes(target), "<missing>");
        EXPECT_EQ(sandbox.read_file(victim), kBody);

        // Its own file back at the name, the job moves it.
        fs::remove(part);
        // The refused commit leaves the job usable: with its file back in place a second commit()
        // succeeds without another transfer.
        fs::rename(aside, part);
        ASSERT_TRUE(job.commit().ok());
        EXPECT_TRUE(test::regular_file_bytes(target) == kBody)
            << test::regular_file_bytes(target).substr(0, 16);
    }
}

TEST(DownloadFile, UnreachableServerIsANetworkError) {
    auto client = http::make_client(http::download_config());
    ASSERT_TRUE(client.ok());
    test::Sandbox sandbox;
    auto target = sandbox.root() / "file";
    // Uses a port on which nothing listens, so the connection fails before any answer. The item
    // has neither size nor digest, which leaves the connection as the only thing that can fail.
    DownloadItem item{"http://127.0.0.1:" + std::to_string(test::closed_port()) + "/x", target,
                      std::nullopt, std::nullopt};
    DownloadOptions options;
    int pauses = 0;
    options.sleep = [&](std::chrono::milliseconds) { ++pauses; };
    auto result = download_file(
        item, **client, [](std::uint64_t) {}, options);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), new_error(ErrorCode::network, "error sending request"));
    // Two pauses stand for three attempts: a failed connection is retried as often as a failed
    // body.
    EXPECT_EQ(pauses, 2);
    EXPECT_FALSE(std::filesystem::exists(part_path(target)));
}

// An attempt that receives fewer than the client's 1,024 bytes within the
// silence limit ends as a silent one does, with the same error and the same
// retries, however steadily the bytes trickle; a few kilobytes a second keep
// going. The limit is shortened here to a second (the client's 30 s are
// tried in the http tests).
TEST(DownloadFile, ATrickleIsSilenceAndAFewKilobytesASecondAreNot) {
    auto client = http::make_client(http::download_config());
    ASSERT_TRUE(client.ok());
    struct Row {
        const char* name;
        std::size_t size;
        std::size_t piece;
        std::chrono::milliseconds gap;
        std::size_t requests;
        std::optional<Error> error;
    };
    // The first row brings about 10 bytes a second, far below 1,024, so each of its three attempts
    // ends at the limit of one second. The second brings 8 pieces of 512, or 4096 bytes, a second.
    // Its 12 KiB make 24 pieces and take about 3 s, longer than the limit itself, yet one request
    // is enough.
    for (const Row& row : {
             // Whole within 4 s where only silence counts.
             Row{"a byte every 100 ms", 40, 1, 100ms, 3,
                 new_error(ErrorCode::network, "request or response body error")},
             Row{"512 bytes every 125 ms", 12 * 1024, 512, 125ms, 1, std::nullopt},
         }) {
        SCOPED_TRACE(row.name);
        test::Sandbox sandbox;
        test::LoopbackServer server;
        const std::string body = sample_body(row.size);
        Reply reply;
        reply.body = body;
        reply.chunk_size = row.piece;
        reply.write_gap = row.gap;
        server.route("GET", "/file", reply);
        auto target = sandbox.root() / "file";
        DownloadItem item{server.url("/file"), target, body.size(),
                          ExpectedDigest{ExpectedDigest::Kind::sha1, sha1_of(body)}};
        std::vector<std::chrono::milliseconds> pauses;
        DownloadOptions options;
        options.sleep = [&](std::chrono::milliseconds pause) { pauses.push_back(pause); };
        options.read_idle_timeout = 1s;

        auto result = download_file(
            item, **client, [](std::uint64_t) {}, options);

        EXPECT_EQ(server.request_count(), row.requests);
        if (row.error) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), *row.error);
            EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{400ms, 800ms}));
            EXPECT_FALSE(std::filesystem::exists(target));
        } else {
            ASSERT_TRUE(result.ok()) << debug_error(result.error());
            EXPECT_EQ(sandbox.read_file(target), body);
        }
    }
}

// Trailers without end after a whole body end each attempt with the network
// error, as a body that breaks off does, with the same retries; the download
// holds no more than the trailers' bound meanwhile. Measured in a child of
// the test's own, with a client of its own.
TEST(DownloadFile, EndlessTrailersEndEachAttemptWithinBoundedMemory) {
    constexpr std::uint64_t bound = std::uint64_t{64} * 1024 * 1024;
    test::Sandbox sandbox;
    test::LoopbackServer server;
    // Trailers follow the last chunk, so all 3000 bytes have arrived before the endless part
    // begins. The failure lies in an answer that does not end, not in missing content.
    Reply reply = whole();
    reply.framing = Framing::chunked;
    reply.endless_trailers = true;
    server.route("GET", "/file", reply);
    auto target = sandbox.root() / "file.jar";
    DownloadItem item{server.url("/file"), target, kBody.size(),
                      ExpectedDigest{ExpectedDigest::Kind::sha1, sha1_of(kBody)}};

    auto growth = test::peak_growth_in_child(
        [&] {
            auto client = http::make_client(http::download_config());
            if (!client.ok())
                return std::string("no client");
            DownloadOptions options;
            // Collected as text because the child's memory is its own: the returned string is what
            // carries the pauses and the outcome back to the test.
            std::string pauses;
            options.sleep = [&](std::chrono::milliseconds pause) {
                pauses += std::to_string(pause.count()) + " ";
            };
            auto result = download_file(
                item, **client, [](std::uint64_t) {}, options);
            return pauses + (result.ok() ? std::string("ok") : debug_error(result.error()));
        },
        bound);
    std::cout << "peak growth against endless trailers: " << growth.peak / 1024 << " KiB\n";
    // Without a result there is nothing to compare, so the test ends here before the dereference
    // below.
    ASSERT_TRUE(growth.result) << "grew past " << bound << " bytes";
    EXPECT_EQ(
        *growth.result,
        "400 800 " + debug_error(new_error(ErrorCode::network, "request or response body error")));
    EXPECT_LT(growth.peak, bound);
    // The server runs in the test's own process, so its count covers the requests the child sent,
    // one for each attempt.
    EXPECT_EQ(server.request_count(), 3u);
    // The body was whole each time: it stays for the next run to check.
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_EQ(sandbox.read_file(part_path(target)), kBody);
}

}  // namespace
}  // namespace lkl::download
