// The launcher under test against a backend that never ends its answers: each
// command that reads one fails with the network error, and the program holds
// no more than a bounded body while it does.

#include <sys/types.h>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http/config.h"
#include "launcher_window.h"
#include "support/loopback_server.h"

namespace lkl::test {
namespace {

// The peak resident size of a process (VmHWM), in bytes.
std::optional<std::uint64_t> peak_memory(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:"))
            return std::stoull(line.substr(6)) * 1024;
    }
    return std::nullopt;
}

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

    // The outside services point at the same peer, so nothing of this run
    // leaves the machine.
    nlohmann::json endpoints;
    for (const char* key : {"minecraftMeta", "minecraftResources", "minecraftLibraries",
                            "javaRuntimeApi", "neoforgeMaven"})
        endpoints[key] = backend.base_url();
    DriverSession session(log("driver"), LKL_LAUNCHER_UNDER_TEST,
                          {{"LKL_TEST_ENDPOINTS", endpoints.dump()}});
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

    auto peak = peak_memory(session.program_pid());
    ASSERT_TRUE(peak.has_value());
    std::cout << "peak memory of the launcher: " << *peak / (1024 * 1024) << " MiB\n";
    // Generous: the window and its web view alone take a few hundred
    // megabytes; an unbounded answer took gigabytes within its time-out.
    EXPECT_LT(*peak, std::uint64_t{1} << 30);
}

}  // namespace
}  // namespace lkl::test
