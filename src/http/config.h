#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/program.h"

namespace lkl::http {

using Duration = std::chrono::milliseconds;

inline const std::string kUserAgent =
    std::string(launcher_name) + "/" + std::string(launcher_version);
// Redirects followed before a request fails with a redirect error.
inline constexpr long kMaxRedirects = 10;
// The most of one answer's body the launcher holds in memory (the backend's
// records, the server list, the documents of the outside services). The
// largest of them are a few megabytes; past this an answer can only come from
// a broken or hostile peer, and reading it on would grow the program without
// end.
inline constexpr std::size_t kLargestBodyInMemory = std::size_t{32} * 1024 * 1024;
// The most trailer lines after a chunked body may hold. Nothing the launcher
// reads uses them, but the transport keeps each one until the request ends;
// a few kilobytes would be many, and a peer that never ends them would grow
// the program without end.
inline constexpr std::size_t kLargestTrailers = std::size_t{256} * 1024;

// The settings a client applies to every request it sends.
struct ClientConfig {
    // Establishing the connection (resolve, TCP, TLS).
    Duration connect_timeout{std::chrono::seconds(30)};
    // The whole request, body included; none means no limit.
    std::optional<Duration> total_timeout{};
    // The longest silence while waiting for or reading the answer, once
    // connected; none means no limit. Fewer than read_idle_bytes arriving
    // within any stretch this long count as silence.
    std::optional<Duration> read_idle_timeout{};
    // 1 makes read_idle_timeout a plain silence limit. More also ends a
    // request that a peer keeps alive with a byte now and then, which a
    // silence limit alone never ends.
    std::size_t read_idle_bytes = 1;
    // Empty sends no User-Agent header.
    std::string user_agent{};
};

// The launcher's User-Agent, "<program name>/<version>".
ClientConfig with_user_agent(ClientConfig config);

// The backend client: 5 s to connect, 10 s for a whole request.
ClientConfig api_config();

// The download client: 10 s to connect, 30 s of silence at most (fewer than
// 1,024 bytes in 30 s count as silence), no whole limit, so a large file takes
// as long as it needs while data keeps coming.
ClientConfig download_config();

}  // namespace lkl::http
