// The launcher under test against a backend that never ends its answers, in
// their body or in the trailers after it: each command that reads one fails
// with the network error, and the program holds no more than a bounded body,
// or the trailers' bound, while it does.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/session.h"
#include "http/config.h"
#include "launcher_window.h"
#include "support/eventually.h"
#include "support/loopback_server.h"
#include "support/memory_growth.h"

namespace lkl::test {
namespace {

using namespace std::chrono_literals;

// Far above what the trailers' bound costs, far below what trailers without
// end took before they were bounded (gigabytes).
constexpr std::uint64_t growth_bound = std::uint64_t{64} * 1024 * 1024;

// The error of a command the page's bridge rejected; null for any other answer.
nlohmann::json rejection(const std::string& answer) {
    const std::string prefix = "rejected ";
    if (!answer.starts_with(prefix))
        return nullptr;
    return nlohmann::json::parse(answer.substr(prefix.size()), nullptr, false);
}

TEST_F(ProgramTest, AnEndlessBackendAnswerFailsWithTheNetworkErrorAndMemoryStaysBounded) {
    LoopbackServer backend;
    Reply endless{.body = std::string(64 * 1024, ' '), .framing = Framing::chunked};
    endless.endless = true;
    endless.headers = {{"Content-Type", "application/json"}};
    for (const char* path : {"/v1/launcher/config", "/v1/launcher/me", "/v1/status"})
        backend.route("GET", path, endless);
    backend.route("POST", "/v1/launcher/login", endless);
    sandbox.write_file("data/settings.json",
                       nlohmann::json{{"backendUrl", backend.base_url()}}.dump());

    DriverSession session(log("driver"), LKL_LAUNCHER_UNDER_TEST, endpoints_at(backend.base_url()));
    ASSERT_TRUE(session.ready()) << read_all(log("driver"));

    const nlohmann::json network_error{
        {"code", "network"}, {"message", "request or response body error"}, {"backend", false}};
    EXPECT_EQ(rejection(session.invoke("backend_config")), network_error);
    EXPECT_EQ(rejection(session.invoke("login", {{"login", "Steve"}, {"password", "secret"}})),
              network_error);
    // The server list is read tolerantly: an answer past the bound is no list.
    EXPECT_EQ(session.invoke("server_status"), "[]");
    // The launcher hangs up on each answer soon after the bound: each
    // request costs the peer the bound and what the sockets held, not the
    // whole time the client allows a request.
    std::map<std::string, std::uint64_t> requests;
    for (const auto& request : backend.requests())
        ++requests[request.path];
    auto sent = backend.body_bytes_sent();
    for (const char* path : {"/v1/launcher/config", "/v1/launcher/login", "/v1/status"}) {
        EXPECT_GE(requests[path], 1u) << path;
        EXPECT_LT(sent[path], requests[path] * 2 * http::kLargestBodyInMemory) << path;
    }

    auto peak = status_size(session.program_pid(), "VmHWM");
    ASSERT_TRUE(peak.has_value());
    std::cout << "peak memory of the launcher: " << *peak / (1024 * 1024) << " MiB\n";
    // Generous: the window and its web view alone take a few hundred
    // megabytes; an unbounded answer took gigabytes within its time-out.
    EXPECT_LT(*peak, std::uint64_t{1} << 30);
}

// An answer whose body is whole and whose trailers never end.
Reply endless_trailers(std::string body) {
    Reply reply{.body = std::move(body), .framing = Framing::chunked};
    reply.endless_trailers = true;
    reply.headers = {{"Content-Type", "application/json"}};
    return reply;
}

// The page's own requests at start are held until the launcher's size has
// been taken, and then get trailers without end as every later request does.
TEST_F(ProgramTest, EndlessTrailersAtStartFailWithTheNetworkErrorWithinBoundedMemory) {
    std::atomic<bool> released{false};
    LoopbackServer backend;
    // Lets a held request go when the test ends early, before the server
    // joins its threads.
    struct Release {
        std::atomic<bool>& released;
        ~Release() { released = true; }
    } release{released};
    backend.fallback([&](const RecordedRequest&) {
        eventually([&] { return released.load(); }, 120s, 20ms);
        return endless_trailers("{}");
    });
    sandbox.write_file("data/settings.json",
                       nlohmann::json{{"backendUrl", backend.base_url()}}.dump());
    DriverSession session(log("driver"), LKL_LAUNCHER_UNDER_TEST, endpoints_at(backend.base_url()));
    ASSERT_TRUE(session.ready()) << read_all(log("driver"));
    ASSERT_TRUE(backend.wait_for_requests(1, 60s)) << "the page asked the backend nothing";

    std::map<std::string, std::string> answers;
    Growth growth = peak_growth_of(
        session.program_pid(),
        [&] {
            released = true;
            answers["backend_config"] = session.invoke("backend_config");
            answers["login"] =
                session.invoke("login", {{"login", "Steve"}, {"password", "secret"}});
            answers["server_status"] = session.invoke("server_status");
            return std::string("done");
        },
        growth_bound);
    std::cout << "launcher's growth against endless trailers from the start: " << growth.peak / 1024
              << " KiB\n";
    ASSERT_TRUE(growth.result) << "grew past " << growth_bound << " bytes";
    EXPECT_LT(growth.peak, growth_bound);

    const nlohmann::json network_error{
        {"code", "network"}, {"message", "request or response body error"}, {"backend", false}};
    EXPECT_EQ(rejection(answers["backend_config"]), network_error);
    EXPECT_EQ(rejection(answers["login"]), network_error);
    // The server list is read tolerantly: an answer that breaks off is no list.
    EXPECT_EQ(answers["server_status"], "[]");
    std::map<std::string, std::uint64_t> requests;
    for (const auto& request : backend.requests())
        ++requests[request.path];
    EXPECT_GE(requests["/v1/launcher/config"], 2u) << "the page's and the command's";
}

// During play the Java runtime API answers a list whose trailers never end:
// play fails with the network error, within bounded memory. The download
// client that asks it has no limit on a whole request; only the bound ends it.
TEST_F(ProgramTest, EndlessTrailersOfTheRuntimeApiEndPlayWithinBoundedMemory) {
    LoopbackServer backend;
    backend.route("GET", "/v1/launcher/config", Reply{.body = R"({"allowRegister":true})"});
    backend.route("GET", "/v1/launcher/me", Reply{.body = R"({"name":"Steve"})"});
    // A Java no machine has, so the runtime API is asked whatever is installed.
    backend.route("GET", "/v1/launcher/manifest",
                  Reply{.body = R"({"game":{"minecraft":"1.21.1","neoforge":"21.1.77",)"
                                R"("java":99},"version":"5","files":[]})"});
    backend.route_prefix("GET", "/v3/assets/",
                         [](const RecordedRequest&) { return endless_trailers("[]"); });
    sandbox.write_file("data/settings.json",
                       nlohmann::json{{"backendUrl", backend.base_url()}}.dump());
    ASSERT_TRUE(app::save_session(app::Session{"token", 4102444800, "Steve", backend.base_url()},
                                  sandbox.data_dir())
                    .ok());
    EnvChanges env = endpoints_at(backend.base_url());
    env["JAVA_HOME"] = std::nullopt;
    env["LKL_JAVA"] = std::nullopt;
    DriverSession session(log("driver"), LKL_LAUNCHER_UNDER_TEST, env);
    ASSERT_TRUE(session.ready()) << read_all(log("driver"));
    // Signed in from the stored session.
    ASSERT_EQ(session.wait_for("!document.querySelector('#main').hidden"), "ok");

    std::string answer;
    Growth growth = peak_growth_of(
        session.program_pid(),
        [&] {
            answer = session.invoke("play", {{"repair", false}});
            return std::string("done");
        },
        growth_bound);
    std::cout << "launcher's growth against endless trailers of the runtime API: "
              << growth.peak / 1024 << " KiB\n";
    ASSERT_TRUE(growth.result) << "grew past " << growth_bound << " bytes";
    EXPECT_LT(growth.peak, growth_bound);
    EXPECT_EQ(rejection(answer), (nlohmann::json{{"code", "network"},
                                                 {"message", "request or response body error"},
                                                 {"backend", false}}));
    std::size_t asked = 0;
    for (const auto& request : backend.requests())
        asked += request.path.starts_with("/v3/assets/latest/99/") ? 1 : 0;
    EXPECT_EQ(asked, 1u);
}

}  // namespace
}  // namespace lkl::test
