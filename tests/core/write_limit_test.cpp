#include "core/write_limit.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "core/atomic_file.h"
#include "core/json_write.h"
#include "support/forked_child.h"
#include "support/sandbox.h"

namespace lkl {
namespace {

// A save that passes the file size limit, in a child under one: left alone,
// SIGXFSZ ends the process in the middle of the save; once the launcher has
// ignored it, the save fails with "io" and the process goes on. The old file
// stays either way.
TEST(WriteLimit, APassedLimitIsAnIoErrorOnceTheSignalIsIgnored) {
    test::Sandbox sandbox;
    const auto target = sandbox.write_file("settings.json", "old");
    for (bool ignored : {false, true}) {
        SCOPED_TRACE(ignored ? "ignored" : "left alone");
        test::ChildEnd end = test::run_in_child({.file_size_limit = 8}, [&] {
            if (ignored)
                ignore_write_limit_signal();
            auto written = write_file_atomic(target, std::string(64, 'x'));
            return written.ok() ? std::string("saved") : json::dump_compact(written.error());
        });
        if (ignored) {
            EXPECT_TRUE(end.exited_with(0)) << end.output;
            EXPECT_EQ(end.output,
                      json::dump_compact(new_error(ErrorCode::io, "File too large (os error 27)")));
        } else {
            EXPECT_TRUE(end.killed_by(SIGXFSZ)) << end.output;
        }
        EXPECT_EQ(sandbox.read_file("settings.json"), "old");
    }
}

}  // namespace
}  // namespace lkl
