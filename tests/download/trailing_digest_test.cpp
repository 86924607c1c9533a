#include "download/trailing_digest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "core/fd.h"
#include "support/eventually.h"
#include "support/sandbox.h"

namespace lkl::download {
namespace {

using Kind = ExpectedDigest::Kind;

std::string hex_of(Kind kind, std::string_view bytes) {
    StreamDigest digest(kind);
    digest.update(bytes);
    return digest.finish_hex();
}

std::string patterned(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31 + i / 4093) % 251);
    return bytes;
}

// A file being written, and a descriptor that reads it.
struct GrowingFile {
    explicit GrowingFile(const std::filesystem::path& path)
        : writer(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)),
          reader(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

    void append(std::string_view bytes) { ASSERT_TRUE(write_all(writer.get(), bytes).ok()); }

    UniqueFd writer;
    UniqueFd reader;
};

// The writer's pieces come in every size, told as they are written, some of
// them told twice or late; the digest takes the file's bytes in order, from
// where the bytes already fed to it end.
TEST(TrailingDigest, HashesTheFileInOrderAsItIsWritten) {
    const std::string content = patterned(3 * 1024 * 1024 + 17);
    for (Kind kind : {Kind::sha1, Kind::sha256}) {
        for (std::size_t from : {std::size_t{0}, std::size_t{1000}}) {
            SCOPED_TRACE(std::to_string(from) + (kind == Kind::sha1 ? " sha1" : " sha256"));
            test::Sandbox sandbox;
            GrowingFile file(sandbox.root() / "f.part");
            file.append(std::string_view(content).substr(0, from));
            StreamDigest digest(kind);
            digest.update(std::string_view(content).substr(0, from));

            std::atomic<int> done_calls{0};
            auto trailing =
                TrailingDigest::start(std::move(file.reader), from, digest, [&] { ++done_calls; });
            ASSERT_NE(trailing, nullptr);
            std::size_t at = from;
            for (std::size_t piece = 1; at < content.size(); piece = piece * 3 + 7) {
                std::size_t length = std::min(piece, content.size() - at);
                file.append(std::string_view(content).substr(at, length));
                at += length;
                if (piece % 2)
                    trailing->written(at);
                trailing->written(at - length / 2);  // never goes back
            }
            EXPECT_FALSE(trailing->done());
            trailing->finish(content.size());
            auto hex = trailing->result();
            ASSERT_TRUE(hex.ok()) << debug_error(hex.error());
            EXPECT_EQ(*hex, hex_of(kind, content));
            EXPECT_TRUE(trailing->done());
            EXPECT_TRUE(test::eventually([&] { return done_calls.load() == 1; }));
        }
    }
}

TEST(TrailingDigest, AFileThatCannotBeReadToItsEndGivesAnError) {
    test::Sandbox sandbox;
    GrowingFile file(sandbox.root() / "f.part");
    file.append(patterned(3000));
    StreamDigest digest(Kind::sha256);
    std::atomic<int> done_calls{0};
    auto trailing = TrailingDigest::start(std::move(file.reader), 0, digest, [&] { ++done_calls; });
    ASSERT_NE(trailing, nullptr);
    trailing->finish(5000);  // two thousand bytes more than the file holds
    auto hex = trailing->result();
    ASSERT_FALSE(hex.ok());
    EXPECT_EQ(hex.error(), new_error(ErrorCode::io, "file shorter than expected"));
    EXPECT_TRUE(test::eventually([&] { return done_calls.load() == 1; }));

    // A descriptor that cannot read at all.
    StreamDigest other(Kind::sha1);
    auto unreadable = TrailingDigest::start(UniqueFd(::dup(file.writer.get())), 0, other, [] {});
    ASSERT_NE(unreadable, nullptr);
    unreadable->finish(3000);
    EXPECT_FALSE(unreadable->result().ok());
}

// What the digest's end wakes runs on the digest's own thread: a throw there
// is written down, the process goes on and the result stands.
TEST(TrailingDigest, AnEndHandlerThatThrowsLeavesTheResult) {
    test::Sandbox sandbox;
    GrowingFile file(sandbox.root() / "f.part");
    const std::string content = patterned(3000);
    file.append(content);
    StreamDigest digest(Kind::sha256);
    auto trailing = TrailingDigest::start(std::move(file.reader), 0, digest,
                                          [] { throw std::runtime_error("woken too late"); });
    ASSERT_NE(trailing, nullptr);
    trailing->finish(content.size());
    auto hex = trailing->result();
    ASSERT_TRUE(hex.ok()) << debug_error(hex.error());
    EXPECT_EQ(*hex, hex_of(Kind::sha256, content));
}

// A transfer that ends before the file does drops its digest: the thread
// stops where it stands, waiting for bytes that never come, and never reports.
TEST(TrailingDigest, StopsWhenDroppedBeforeItsEnd) {
    test::Sandbox sandbox;
    GrowingFile file(sandbox.root() / "f.part");
    file.append(patterned(100000));
    StreamDigest digest(Kind::sha256);
    std::atomic<int> done_calls{0};
    auto trailing = TrailingDigest::start(std::move(file.reader), 0, digest, [&] { ++done_calls; });
    ASSERT_NE(trailing, nullptr);
    trailing->written(100000);
    trailing.reset();
    EXPECT_EQ(done_calls.load(), 0);
}

// What the threads of this process have read (read(2), pread(2)), less what
// this count's own looks at /proc/self/io took.
class BytesRead {
  public:
    std::uint64_t now() {
        std::ifstream io("/proc/self/io");
        std::string text((std::istreambuf_iterator<char>(io)), std::istreambuf_iterator<char>());
        std::uint64_t total = 0;
        std::size_t at = text.find("rchar: ");
        if (at == std::string::npos)
            ADD_FAILURE() << "no rchar in /proc/self/io";
        else
            total = std::stoull(text.substr(at + 7));
        // The figure is taken before this read is counted in it.
        std::uint64_t others = total - own_;
        own_ += text.size();
        return others;
    }

  private:
    std::uint64_t own_ = 0;
};

// Dropped far behind the writer (the transfer failed or was cancelled), the
// digest stops within the turn it is in: it does not read the backlog first.
// The backlog is a sparse file, read fast and taking no disk.
TEST(TrailingDigest, StopsWithinATurnWhenDroppedFarBehind) {
    test::Sandbox sandbox;
    GrowingFile file(sandbox.root() / "f.part");
    constexpr std::uint64_t backlog = std::uint64_t{2} << 30;
    ASSERT_EQ(::ftruncate(file.writer.get(), static_cast<off_t>(backlog)), 0);
    StreamDigest digest(Kind::sha256);
    BytesRead read;
    std::uint64_t before = read.now();
    auto trailing = TrailingDigest::start(std::move(file.reader), 0, digest);
    ASSERT_NE(trailing, nullptr);
    trailing->written(backlog);
    // Once it has begun, it is dropped.
    while (read.now() == before)
        std::this_thread::yield();
    trailing.reset();
    EXPECT_LT(read.now() - before, backlog / 2);
}

}  // namespace
}  // namespace lkl::download
