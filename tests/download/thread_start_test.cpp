// A download pass whose helper threads cannot all be started. The failure is
// made by this test program's own pthread_create, which stands in front of
// the C library's (the program's symbols are found first) and fails on demand
// for threads started from the thread that asked for it.
#include <dlfcn.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "core/tasks.h"
#include "download/digest.h"
#include "download/pass.h"
#include "support/loopback_server.h"
#include "support/sandbox.h"

namespace {

// Threads this thread may still start before the next one fails; negative:
// no failure planned.
thread_local int starts_before_failure = -1;

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*routine)(void*), void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (starts_before_failure == 0) {
        starts_before_failure = -1;
        return EAGAIN;
    }
    if (starts_before_failure > 0)
        --starts_before_failure;
    return real(thread, attributes, routine, argument);
}

namespace lkl::download {
namespace {

TEST(PassThreads, AHelperThatCannotStartFailsThePassAndNothingElse) {
    test::Sandbox sandbox;
    test::LoopbackServer server;
    std::vector<DownloadItem> items;
    std::vector<std::string> bodies;
    for (int i = 0; i < 12; ++i) {
        const std::string& body = bodies.emplace_back(5000, static_cast<char>('a' + i));
        StreamDigest digest(ExpectedDigest::Kind::sha1);
        digest.update(body);
        std::string path = "/f" + std::to_string(i);
        server.route("GET", path, test::Reply{.body = body});
        items.push_back({server.url(path), sandbox.root() / ("f" + std::to_string(i)), body.size(),
                         ExpectedDigest{ExpectedDigest::Kind::sha1, digest.finish_hex()}});
    }
    auto client = http::make_client(http::download_config());
    ASSERT_TRUE(client.ok());
    PassOptions options;
    options.threads = 3;

    // The check pass runs on the blocking pool: its threads are started
    // before the failure is planned, so the failure meets a helper.
    (void)BlockingPool::global();
    // The first helper starts and begins its share; the second cannot start.
    starts_before_failure = 1;
    auto failed = download_all(items, **client, Stage::assets, ProgressCallback(), false, options);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code(), "internal");
    EXPECT_NE(failed.error().message.find("download thread"), std::string::npos)
        << failed.error().message;

    auto again = download_all(items, **client, Stage::assets, ProgressCallback(), false, options);
    ASSERT_TRUE(again.ok()) << debug_error(again.error());
    for (std::size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(sandbox.read_file(items[i].target), bodies[i]);
}

}  // namespace
}  // namespace lkl::download
