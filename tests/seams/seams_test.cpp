// The seam of the launcher the tests build: the outside services' bases from
// LKL_TEST_ENDPOINTS and the browser that follows Google's page back to the
// loopback redirect.
#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>

#include "core/fd.h"
#include "core/process.h"
#include "seams/endpoints_json.h"
#include "seams/program_services.h"
#include "seams/test_browser.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/sandbox.h"

namespace lkl::test {
namespace {

using ::testing::HasSubstr;

// One text for read_endpoints and the outcome it must have. A null refusal means the text has to
// be accepted; otherwise it holds a part of the expected error message.
struct EndpointsCase {
    const char* name;
    const char* text;
    // The message of the refusal; none when the text is read.
    const char* refusal;

    // GoogleTest finds this friend by argument-dependent lookup and prints the case's name instead
    // of the raw bytes of its pointers.
    friend void PrintTo(const EndpointsCase& c, std::ostream* os) { *os << c.name; }
};

class EndpointsText : public ::testing::TestWithParam<EndpointsCase> {};

TEST_P(EndpointsText, IsReadOrRefused) {
    const auto& param = GetParam();
    auto read = read_endpoints(param.text);
    // The early return keeps the accepted cases away from the checks below, which read an error
    // that a successful result doesn't have.
    if (!param.refusal) {
        ASSERT_TRUE(read.ok()) << read.error().message;
        return;
    }
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().code(), "bad_data");
    // Only a part of the message is compared, so a case passes whatever the reader puts around it,
    // while the error code has to match exactly.
    EXPECT_THAT(read.error().message, HasSubstr(param.refusal));
}

// The values in every_key are single letters and are still accepted, so reading checks the keys
// and the value types but not whether a value is an address. A repeated key is refused rather than
// letting the last one win, and a number such as 8080 is not turned into text.
INSTANTIATE_TEST_SUITE_P(
    Cases, EndpointsText,
    ::testing::Values(
        EndpointsCase{"empty_object", "{}", nullptr},
        EndpointsCase{"every_key",
                      R"({"minecraftMeta":"a","minecraftResources":"b","minecraftLibraries":"c",)"
                      R"("javaRuntimeApi":"d","neoforgeMaven":"e","googleAuthorization":"f",)"
                      R"("googleToken":"g"})",
                      nullptr},
        EndpointsCase{"misspelt_key", R"({"minecraftMta":"http://127.0.0.1:1"})",
                      "unknown field `minecraftMta`"},
        EndpointsCase{"twice", R"({"neoforgeMaven":"a","neoforgeMaven":"b"})",
                      "duplicate field `neoforgeMaven`"},
        EndpointsCase{"not_text", R"({"javaRuntimeApi":8080})", "invalid type"},
        EndpointsCase{"not_an_object", R"(["http://127.0.0.1:1"])", "invalid type"},
        EndpointsCase{"not_json", "minecraftMeta=http://127.0.0.1:1", "expected value"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EndpointsJson, GivesTheReplacedBasesOnlyAndReadsBackTheSameValue) {
    Endpoints endpoints;
    endpoints.minecraft_meta = "http://127.0.0.1:40001";
    endpoints.neoforge_maven = "http://127.0.0.1:40003";
    std::string text = endpoints_json(endpoints);
    // The whole text is compared, so the order of the keys and the lack of spaces count too. The
    // five bases left unset don't appear, and with none set the result is an empty object.
    EXPECT_EQ(
        text,
        R"({"minecraftMeta":"http://127.0.0.1:40001","neoforgeMaven":"http://127.0.0.1:40003"})");
    auto read = read_endpoints(text);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, endpoints);
    EXPECT_EQ(endpoints_json(Endpoints{}), "{}");
}

TEST(TestBrowser, VisitsLoopbackAddressesOnly) {
    EXPECT_TRUE(is_loopback_address("http://127.0.0.1:8080"));
    EXPECT_TRUE(is_loopback_address("http://127.0.0.1:8080/o/auth?x=1"));
    EXPECT_TRUE(is_loopback_address("http://127.0.0.1:8080?x=1"));
    EXPECT_FALSE(is_loopback_address("https://accounts.google.com/o/oauth2/v2/auth"));
    EXPECT_FALSE(is_loopback_address("http://127.0.0.1.example.org:80/"));
    EXPECT_FALSE(is_loopback_address("http://127.0.0.1:/"));
    EXPECT_FALSE(is_loopback_address("http://127.0.0.1:80@example.org/"));
    EXPECT_FALSE(is_loopback_address("http://localhost:8080/"));
}

TEST(TestBrowser, FollowsTheRedirectsAndRefusesOtherHosts) {
    Sandbox sandbox;
    const auto log = sandbox.root() / "browser.log";
    // Two servers play the two sides: page stands for the authorization page and answers 302,
    // redirect stands for the address that the program listens on. No route is set on redirect,
    // which is why the visit ends in the "answer 404" expected in the log.
    LoopbackServer page, redirect;
    page.route("GET", "/auth",
               Reply{.status = 302, .headers = {{"Location", redirect.url("/?code=c&state=s")}}});
    auto open = following_browser(log);

    ASSERT_TRUE(open(page.url("/auth?state=s")).ok());
    // A successful open is not taken as the end of the visit, so the test waits for the request to
    // reach the second server before it looks at the target.
    ASSERT_TRUE(redirect.wait_for_requests(1, std::chrono::seconds(30)));
    EXPECT_EQ(redirect.requests().front().target, "/?code=c&state=s");
    // The answer is logged after the request arrived.
    eventually([&] { return sandbox.read_file(log).find("answer") != std::string::npos; });

    auto refused = open("https://accounts.google.com/o/oauth2/v2/auth");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), "io");
    // The log is compared whole. The refused address gets its "open" line but no "answer" line
    // after it, so an address is written down even when it is not visited.
    EXPECT_EQ(sandbox.read_file(log), "open " + page.url("/auth?state=s") +
                                          "\nanswer 404\nopen "
                                          "https://accounts.google.com/o/oauth2/v2/auth\n");
}

// As a browser's speculative connections may be: open before the visit,
// silent, and still open while the visit goes on.
TEST(TestBrowser, HoldsSilentSpareConnectionsToTheRedirectWhileItVisits) {
    Sandbox sandbox;
    const auto log = sandbox.root() / "browser.log";
    LoopbackServer page, redirect;
    page.route("GET", "/auth",
               Reply{.status = 302, .headers = {{"Location", redirect.url("/?code=c&state=s")}}});
    std::atomic<std::size_t> open_at_visit = 0;
    redirect.route("GET", "/", [&](const RecordedRequest&) {
        // Counted inside the handler because that is the moment of the visit; a count taken after
        // the reply could miss connections that have closed by then.
        open_at_visit = redirect.connection_count();
        return Reply{};
    });
    auto open = following_browser(log, 2);
    const std::string url = page.url("/auth?redirect_uri=http%3A%2F%2F127.0.0.1%3A" +
                                     std::to_string(redirect.port()) + "&state=s");

    ASSERT_TRUE(open(url).ok());
    ASSERT_TRUE(
        eventually([&] { return sandbox.read_file(log).find("answer") != std::string::npos; }));
    // Two spare connections and the one that carries the visit make 3. The spares send nothing, so
    // the server still records a single request.
    EXPECT_EQ(open_at_visit, 3u);
    EXPECT_EQ(redirect.request_count(), 1u);
    EXPECT_EQ(sandbox.read_file(log), "open " + url + "\nspare 2\nanswer 200\n");
}

TEST(ProgramServices, AVariableThatCannotBeReadIsNamed) {
    Sandbox sandbox;
    // A number where text is expected makes the reader fail, and the error must then begin with
    // the variable's name, so that whoever set it knows which one to correct.
    sandbox.env().set("LKL_TEST_ENDPOINTS", R"({"googleToken":1})");
    auto services = services_from_environment();
    ASSERT_FALSE(services.ok());
    EXPECT_EQ(services.error().code(), "bad_data");
    EXPECT_THAT(services.error().message,
                ::testing::StartsWith("LKL_TEST_ENDPOINTS: invalid type"));

    // The endpoints have to be readable again before the spare counts are tried, or the failures
    // below could come from this variable instead. A key that isn't given keeps its default base,
    // as minecraft_meta shows.
    sandbox.env().set("LKL_TEST_ENDPOINTS", R"({"googleToken":"http://127.0.0.1:9/token"})");
    services = services_from_environment();
    ASSERT_TRUE(services.ok());
    EXPECT_EQ(services->endpoints.google_token, "http://127.0.0.1:9/token");
    EXPECT_EQ(services->endpoints.minecraft_meta, Endpoints{}.minecraft_meta);

    // One count for each way to fail: a word, a number below the range, the first number above it,
    // and a valid number with a trailing space. The last shows that the whole text must be the
    // number.
    for (const char* count : {"two", "-1", "65", "2 "}) {
        sandbox.env().set("LKL_TEST_BROWSER_SPARE", count);
        services = services_from_environment();
        ASSERT_FALSE(services.ok()) << count;
        EXPECT_EQ(services.error(), new_error(ErrorCode::bad_data,
                                              "LKL_TEST_BROWSER_SPARE: not a count from 0 to 64"))
            << count;
    }
    sandbox.env().set("LKL_TEST_BROWSER_SPARE", "64");
    EXPECT_TRUE(services_from_environment().ok());
}

// The launcher under test reads its variables before anything else, display
// included; the program built for players holds neither name.
TEST(ProgramServices, OnlyTheLauncherUnderTestHasTheSeam) {
    Sandbox sandbox;
    const auto output = sandbox.root() / "launcher.out";
    UniqueFd file(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_GE(file.get(), 0);
    // The JSON breaks off after its first key, so reading it has to fail. With no display offered
    // either, a launcher that turned to the display first would end with some other message than
    // the one expected below.
    auto child = process::spawn({.program = LKL_LAUNCHER_UNDER_TEST,
                                 .stdout_to = process::Output::to_fd(file.get()),
                                 .stderr_to = process::Output::to_fd(file.get()),
                                 .env = {{"LKL_TEST_ENDPOINTS", "{\"googleToken\""},
                                         {"DISPLAY", std::nullopt},
                                         {"WAYLAND_DISPLAY", std::nullopt}}});
    ASSERT_TRUE(child.ok());
    auto status = child->wait(std::chrono::steady_clock::now() + std::chrono::seconds(60));
    // Both layers are checked before the status is dereferenced: the wait itself may fail, or it
    // may succeed and hold no exit status.
    ASSERT_TRUE(status.ok() && status->has_value());
    EXPECT_EQ((*status)->code, 1);
    EXPECT_THAT(sandbox.read_file(output),
                HasSubstr("failed to set up the launcher: bad_data: LKL_TEST_ENDPOINTS: "));

    std::string bytes = read_all(LKL_PROGRAM);
    // A search in an empty string finds nothing, so without this check an unread program file
    // would pass both tests below.
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.find("LKL_TEST_ENDPOINTS"), std::string::npos);
    // This shorter name is also the beginning of LKL_TEST_BROWSER_SPARE, so one search rules out
    // both.
    EXPECT_EQ(bytes.find("LKL_TEST_BROWSER"), std::string::npos);
}

}  // namespace
}  // namespace lkl::test
