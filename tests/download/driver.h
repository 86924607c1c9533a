#pragma once

// The download pass as a process of its own, for the tests that kill it or run
// it on a disk that refuses writes.

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "download/digest.h"
#include "download/item.h"
#include "support/forked_child.h"

namespace lkl::download::testing {

inline std::string sha1_hex(std::string_view bytes) {
    StreamDigest digest(ExpectedDigest::Kind::sha1);
    digest.update(bytes);
    return digest.finish_hex();
}

// Bytes that differ from one offset to the next and between files.
inline std::string patterned(std::size_t size, int seed) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        body[i] = static_cast<char>((i * 7 + i / 251 + static_cast<std::size_t>(seed) * 31) % 256);
    return body;
}

// Runs the benchmark's driver ("download-driver dl <manifest> <dest>": one
// download pass with the launcher's options) under `refusal`, over items
// whose targets lie in `dest`. Its output holds the pass's error in its
// display form ("io: …") on a line of its own when the pass fails. It starts
// with `held` descriptors open beyond 0, 1 and 2, as the launcher holds those
// of its window, its web view and their helpers.
inline std::unique_ptr<test::ForkedChild> start_driver(const std::vector<DownloadItem>& items,
                                                       const std::filesystem::path& dest,
                                                       const test::DiskRefusal& refusal = {},
                                                       int held = 0) {
    nlohmann::json manifest = nlohmann::json::array();
    for (const auto& item : items) {
        nlohmann::json entry{
            {"url", item.url},
            {"path", std::filesystem::path(item.target).lexically_relative(dest).string()}};
        if (item.size)
            entry["size"] = *item.size;
        if (item.digest)
            entry["sha1"] = item.digest->hex;
        manifest.push_back(std::move(entry));
    }
    std::filesystem::path file = dest / "manifest.json";
    {
        std::ofstream out(file, std::ios::binary);
        out << manifest.dump();
    }
    std::vector<std::string> args{"dl", file.string(), dest.string()};
    return std::make_unique<test::ForkedChild>(refusal, [args, held] {
        // Numbers 3 and up, open through the exec; whatever of the test's
        // own the child had there closes with it.
        int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        for (int fd = 3; fd < 3 + held; ++fd) {
            if (null < 0 || (fd == null ? ::fcntl(fd, F_SETFD, 0) : ::dup2(null, fd)) < 0)
                return std::string("cannot hold a descriptor");
        }
        return test::execute(LKL_DOWNLOAD_DRIVER, args);
    });
}

inline test::ChildEnd run_driver(const std::vector<DownloadItem>& items,
                                 const std::filesystem::path& dest,
                                 const test::DiskRefusal& refusal = {}, int held = 0) {
    return start_driver(items, dest, refusal, held)->wait();
}

// Whether the driver's output reports that error.
inline bool reports(const test::ChildEnd& end, const std::string& display_error) {
    return end.output.find(display_error + "\n") != std::string::npos;
}

}  // namespace lkl::download::testing
