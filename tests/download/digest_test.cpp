/*
 * Checks the hashing of whole files, of a range read through an open descriptor and of bytes fed
 * in directly, and then the comparison of a file with an expected digest. The digests of the three
 * bytes "abc" are the fixed points; other results are compared with a StreamDigest fed by hand.
 * The comparison runs both on the test's thread and in a job of the blocking pool, which must
 * agree.
 */
#include "download/digest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/fd.h"
#include "core/tasks.h"
#include "support/sandbox.h"

namespace lkl::download {
namespace {

constexpr const char* kAbcSha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
constexpr const char* kAbcSha256 =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(Digest, FilesAreHashedAsLowerCaseHex) {
    test::Sandbox sandbox;
    auto abc = sandbox.write_file("abc", "abc");
    EXPECT_EQ(*digest_file(abc, ExpectedDigest::Kind::sha1), kAbcSha1);
    EXPECT_EQ(*digest_file(abc, ExpectedDigest::Kind::sha256), kAbcSha256);

    // Larger than one read block, so the blocks must chain.
    std::string big(1'500'000, 'x');
    auto large = sandbox.write_file("large", big);
    // The expected value comes from a single update() over the whole buffer, so a block that
    // digest_file skipped, repeated or took out of order would give another digest.
    StreamDigest whole(ExpectedDigest::Kind::sha1);
    whole.update(big);
    EXPECT_EQ(*digest_file(large, ExpectedDigest::Kind::sha1), whole.finish_hex());

    auto missing = digest_file(sandbox.root() / "missing", ExpectedDigest::Kind::sha1);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code(), "io");
    EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

TEST(Digest, PrefixOfAFileChainsWithStreamedBytes) {
    test::Sandbox sandbox;
    auto file = sandbox.write_file("ab", "ab-and-more");
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    // The prefix is the file's, wherever its descriptor stands.
    char skipped = 0;
    // Moves the descriptor to offset 1. Two bytes read from there would be "b-", so only a read at
    // the given offset 0 finds "ab".
    ASSERT_EQ(::read(fd.get(), &skipped, 1), 1);
    StreamDigest digest(ExpectedDigest::Kind::sha1);
    ASSERT_TRUE(digest_file_range(fd.get(), 0, 2, digest).ok());
    // "ab" from the file and "c" from memory make "abc", as when a download goes on after the
    // bytes already on disk.
    digest.update("c");
    EXPECT_EQ(digest.finish_hex(), kAbcSha1);
    // The file has 11 bytes, so a range of 100 runs past its end: that is an error, not a digest
    // of what was there.
    EXPECT_FALSE(digest_file_range(fd.get(), 0, 100, digest).ok());
}

TEST(Digest, ExpectedTextMatchesIgnoringCaseButNotBlanksOrLength) {
    test::Sandbox sandbox;
    auto abc = sandbox.write_file("abc", "abc");
    using Kind = ExpectedDigest::Kind;
    struct Case {
        std::optional<ExpectedDigest> digest;
        bool matches;
    } cases[] = {
        {std::nullopt, true},
        {ExpectedDigest{Kind::sha1, kAbcSha1}, true},
        {ExpectedDigest{Kind::sha1, "A9993E364706816ABA3E25717850C26C9CD0D89D"}, true},
        {ExpectedDigest{Kind::sha1, std::string(kAbcSha1) + " "}, false},
        {ExpectedDigest{Kind::sha1, std::string(kAbcSha1).substr(0, 39)}, false},
        {ExpectedDigest{Kind::sha1, ""}, false},
        {ExpectedDigest{Kind::sha256, kAbcSha256}, true},
        {ExpectedDigest{Kind::sha256, kAbcSha1}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digest ? c.digest->hex : "no digest");
        EXPECT_EQ(hash_matches(abc, c.digest), c.matches);
        // From a pool job the file is read in place, with the same answer.
        auto from_pool = BlockingPool::global().submit([&] { return hash_matches(abc, c.digest); });
        // get() returns only once the job has ended, so the path and the row it captured by
        // reference outlive it.
        EXPECT_EQ(from_pool.get(), c.matches);
    }
    // Unreadable means no match, but no digest never reads the file at all.
    auto missing = sandbox.root() / "missing";
    EXPECT_FALSE(hash_matches(missing, ExpectedDigest{Kind::sha1, kAbcSha1}));
    EXPECT_TRUE(hash_matches(missing, std::nullopt));
}

}  // namespace
}  // namespace lkl::download
