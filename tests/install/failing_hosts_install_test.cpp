/*
 * Makes one group of downloads fail in a chosen way, runs the installation in a child process,
 * then restores the host and runs it again. What each file had stored is measured between the two
 * runs, and the bytes sent in the second must be exactly the rest. That sum holds only if the logs
 * are cleared after the first run and before the second.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "install_process.h"

namespace lkl::install {
namespace {

using testing::Download;

// A host that fails every download whose file begins so, in one way, for
// every attempt of the installation.
struct HostFault {
    const char* name;
    // A prefix of Download::file; every download that matches gets the failing answer.
    std::string files;
    std::function<test::Reply(const std::string& body)> answer;
    std::string error;  // the start of the error's display form

    // GoogleTest finds this by argument lookup and prints the name in place of the object's raw
    // bytes.
    friend void PrintTo(const HostFault& fault, std::ostream* os) { *os << fault.name; }
};

const HostFault host_faults[] = {
    {.name = "the assets host goes down after the libraries",
     .files = "game/assets/objects/",
     .answer = [](const std::string&) { return test::Reply{.hang_up = true}; },
     .error = "network: "},
    {.name = "the runtime archive's body is cut",
     .files = "runtime/",
     .answer =
         [](const std::string& body) {
             return test::Reply{.body = body, .drop_after = body.size() / 2};
         },
     .error = "network: "},
    {.name = "a loader library's host says it is shorter than it is",
     .files = "game/libraries/net/neoforged/fancymodloader/",
     .answer =
         [](const std::string& body) {
             // For a body of 1000 bytes the header says 900: the transfer looks complete at 900,
             // so only the digest reveals the loss.
             return test::Reply{.headers = {{"Content-Length", std::to_string(body.size() - 100)}},
                                .body = body,
                                .close = true};
         },
     .error = "checksum: "},
    {.name = "a pack file's host says it is longer than it is",
     .files = "game/instances/survival/mods/",
     .answer =
         [](const std::string& body) {
             // Here 1000 bytes are sent where 1100 were announced, so the connection closes too
             // early and the failure is the network's.
             return test::Reply{.headers = {{"Content-Length", std::to_string(body.size() + 100)}},
                                .body = body,
                                .close = true};
         },
     .error = "network: "},
};

class FailingHosts : public testing::InstallProcess,
                     public ::testing::WithParamInterface<HostFault> {};

// The installation stops with the failure's own error and nothing counted as
// installed past it; once the host answers again, the next one finishes and
// moves only what the failed one had not stored.
TEST_P(FailingHosts, AClearErrorThenACleanRetryOfWhatIsMissing) {
    const HostFault& fault = GetParam();
    std::vector<Download> all = downloads();
    std::vector<const Download*> failing;
    for (const Download& download : all) {
        if (download.file.starts_with(fault.files)) {
            failing.push_back(&download);
            download.server->route("GET", download.path, fault.answer(download.bytes));
        }
    }
    // A prefix that matched nothing would leave every host honest and the case without meaning.
    ASSERT_FALSE(failing.empty());

    test::ChildEnd failed = run();
    EXPECT_TRUE(failed.exited_with(1)) << failed.output;
    EXPECT_EQ(failed.output.find("installed"), std::string::npos) << failed.output;
    EXPECT_TRUE(testing::reports(failed, fault.error)) << failed.output;
    expect_nothing_torn({""});
    EXPECT_FALSE(std::filesystem::exists(instance() / sync::state_file_name));
    std::vector<std::size_t> before;
    for (const Download& download : all)
        before.push_back(stored(download));

    for (const Download* download : failing)
        serve_honestly(*download);
    world.clear_logs();
    test::ChildEnd again = run();
    ASSERT_TRUE(again.exited_with(0)) << again.output;
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].file);
        // With 400 of 1000 bytes stored, 600 must be sent; for a file stored whole, none.
        EXPECT_EQ(sent(all[i]), all[i].bytes.size() - before[i]);
    }
    expect_installed("5");
}

INSTANTIATE_TEST_SUITE_P(EachWay, FailingHosts, ::testing::ValuesIn(host_faults),
                         [](const auto& info) { return testing::test_name(info.param.name); });

}  // namespace
}  // namespace lkl::install
