/*
 * Exercises streamed transfers, where the client passes the final response head to on_head and
 * then the body, piece by piece, to on_chunk. Most tests script an answer on the fixture's server,
 * call client->stream with handlers that record into local variables, and compare that record with
 * the returned result. A handler that returns Next::stop ends the transfer with an aborted error,
 * and one that throws ends it with an internal error; both errors keep the HTTP status. The last
 * test builds a Transfer itself and hands it to client->run instead.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "http_fixture.h"

namespace lkl::http::testing {
namespace {

using test::Reply;

TEST_F(HttpTest, StreamGivesTheHeadBeforeTheBodyInPieces) {
    std::string body(50'000, 'b');
    // With chunk_size 1000 the server cuts these 50,000 bytes into 50 chunks, so the body is far
    // from a single write.
    server.route("GET", "/file",
                 Reply{.headers = {{"X-Size", "50000"}},
                       .body = body,
                       .framing = test::Framing::chunked,
                       .chunk_size = 1000});
    std::vector<std::string> events;
    std::string received;
    StreamHandlers handlers{
        .on_head =
            [&](const ResponseHead& head) {
                // A missing header becomes an empty string, so it shows up as a mismatch in the
                // event list below.
                events.push_back("head " + std::to_string(head.status) + " " +
                                 std::string(head.headers.get("x-size").value_or("")));
                return Next::proceed;
            },
        .on_chunk =
            [&](std::string_view chunk) {
                // A run of pieces collapses into one "body" entry, so the expected list does not
                // depend on how the bytes are split on the way. Calling back() needs a non-empty
                // vector, which relies on the head handler having pushed its entry first.
                if (events.back() != "body")
                    events.push_back("body");
                received.append(chunk);
                return Next::proceed;
            }};
    auto head = client->stream(Request{.url = server.url("/file")}, handlers);
    ASSERT_TRUE(head.ok()) << head.error().detail;
    EXPECT_EQ(head->status, 200);
    // A second head, or a head after the first piece, would add an entry and break this
    // comparison.
    EXPECT_EQ(events, (std::vector<std::string>{"head 200 50000", "body"}));
    EXPECT_EQ(received, body);
}

TEST_F(HttpTest, HeadHandlerSeesOnlyTheFinalAnswerOfARedirect) {
    server.route("GET", "/old",
                 Reply{.status = 301, .headers = {{"Location", "/new"}}, .body = "moved"});
    server.route("GET", "/new", Reply{.status = 206, .body = "rest"});
    // A list rather than one number, so that a call for the 301 would be seen as an extra entry
    // before the 206.
    std::vector<int> heads;
    std::string received;
    auto head =
        client->stream(Request{.url = server.url("/old")}, {.on_head =
                                                                [&](const ResponseHead& h) {
                                                                    heads.push_back(h.status);
                                                                    return Next::proceed;
                                                                },
                                                            .on_chunk =
                                                                [&](std::string_view chunk) {
                                                                    received.append(chunk);
                                                                    return Next::proceed;
                                                                }});
    ASSERT_TRUE(head.ok());
    EXPECT_EQ(heads, std::vector<int>{206});
    // Had the redirect's own body reached the handler, this would read "movedrest".
    EXPECT_EQ(received, "rest");
}

TEST_F(HttpTest, ChunkHandlerCanStopTheTransfer) {
    // A size limit: stop once more than 4 KiB have come.
    server.route("GET", "/big", Reply{.body = std::string(1 << 20, 'x'), .chunk_size = 1024});
    std::size_t received = 0;
    auto head = client->stream(Request{.url = server.url("/big")},
                               {.on_chunk = [&](std::string_view chunk) {
                                   received += chunk.size();
                                   // Four pieces of 1,024 bytes make exactly 4,096, which is not
                                   // yet over the limit; a fifth makes 5,120 and stops. The client
                                   // may deliver pieces of other sizes, so the test only requires
                                   // that less than the full 1 MiB came.
                                   return received > 4096 ? Next::stop : Next::proceed;
                               }});
    ASSERT_FALSE(head.ok());
    EXPECT_EQ(head.error().kind, HttpErrorKind::aborted);
    // The head had arrived before the handler stopped the transfer, so the error still carries its
    // status.
    EXPECT_EQ(head.error().status, 200);
    EXPECT_LT(received, std::size_t{1} << 20);
}

TEST_F(HttpTest, HeadHandlerCanRefuseTheBody) {
    // A resume that asked for byte 10 on but got an answer from another offset.
    server.route("GET", "/part",
                 Reply{.body = "0123456789abcdef", .range = test::RangeMode::wrong_offset});
    bool any_chunk = false;
    Request request{.url = server.url("/part")};
    // The scripted answer is a 206 as a resume would expect, so the status alone cannot reveal the
    // wrong offset; only Content-Range can.
    request.headers.add("Range", "bytes=10-");
    auto head = client->stream(request, {.on_head =
                                             [](const ResponseHead& h) {
                                                 auto range = h.headers.get("Content-Range");
                                                 // The optional is tested before it is dereferenced,
                                                 // so an answer without Content-Range is refused too.
                                                 // The trailing dash matters: without it the prefix
                                                 // would also accept an offset such as 100.
                                                 return range && range->starts_with("bytes 10-")
                                                            ? Next::proceed
                                                            : Next::stop;
                                             },
                                         .on_chunk =
                                             [&](std::string_view) {
                                                 any_chunk = true;
                                                 return Next::proceed;
                                             }});
    ASSERT_FALSE(head.ok());
    EXPECT_EQ(head.error().kind, HttpErrorKind::aborted);
    EXPECT_EQ(head.error().status, 206);
    // Refusing in the head handler has to take effect before the first piece, or a resumed file
    // would get bytes from the wrong place.
    EXPECT_FALSE(any_chunk);
}

TEST_F(HttpTest, AHandlerThatThrowsEndsTheTransferWithAnErrorValue) {
    server.route("GET", "/x", Reply{.body = "abc"});
    struct Case {
        const char* name;
        StreamHandlers handlers;
    };
    // Each case sets one handler and leaves the other empty, so the exception can only come from
    // the stage named in the case.
    for (const Case& c : {
             Case{"head", {.on_head = [](const ResponseHead&) -> Next {
                      throw std::runtime_error("disk full");
                  }}},
             Case{"chunk", {.on_chunk = [](std::string_view) -> Next {
                      throw std::runtime_error("disk full");
                  }}},
         }) {
        auto head = client->stream(Request{.url = server.url("/x")}, c.handlers);
        ASSERT_FALSE(head.ok()) << c.name;
        EXPECT_EQ(head.error().kind, HttpErrorKind::internal) << c.name;
        // Both handlers run after the status line has been read, so 200 is known even when the
        // head handler throws.
        EXPECT_EQ(head.error().status, 200) << c.name;
        // What a command that threw would have answered.
        EXPECT_EQ(error_from_http(head.error()),
                  new_error(ErrorCode::internal, "task panicked: disk full"))
            << c.name;
        // The client is still usable afterwards.
        EXPECT_TRUE(get("/x").ok()) << c.name;
    }
}

TEST_F(HttpTest, PreparedTransferCarriesTheSameSetUp) {
    server.route("GET", "/ftp",
                 Reply{.status = 302, .headers = {{"Location", "ftp://127.0.0.1/"}}});
    // The transfer takes its settings from the client's config and has no handlers. The Result
    // keeps ownership through its pointer, and run() only borrows the transfer.
    auto transfer = Transfer::create(client->config(), Request{.url = server.url("/ftp")}, {});
    ASSERT_TRUE(transfer.ok());
    auto head = client->run(**transfer);
    ASSERT_FALSE(head.ok());
    // The client follows the redirect rules in this path too: a Location with the ftp scheme ends
    // in a redirect error.
    EXPECT_EQ(head.error().kind, HttpErrorKind::redirect);
    auto log = server.requests();
    // Only the first request may reach the server, and its header shows that the configured
    // User-Agent was applied.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].header("User-Agent"), "zo-zazerede/0.2.3");
}

}  // namespace
}  // namespace lkl::http::testing
