#pragma once

#include <string_view>

namespace lkl {

// The launcher's own error codes, each named once. The page keeps a text for
// each under the code itself, so an error made with any other code would
// reach the player as a bare code: only the constants below can be made, and
// a misspelt one does not compile. Codes the backend sends are its own texts
// and are not made here.
class ErrorCode {
  public:
    static const ErrorCode network;
    static const ErrorCode unauthorized;
    static const ErrorCode already_running;
    static const ErrorCode bad_data;
    static const ErrorCode io;
    static const ErrorCode internal;
    static const ErrorCode google_unavailable;
    static const ErrorCode google_cancelled;
    static const ErrorCode bad_manifest;
    static const ErrorCode java_invalid;
    static const ErrorCode java_missing;
    static const ErrorCode installer_failed;
    static const ErrorCode download;
    static const ErrorCode checksum;
    static const ErrorCode install_incomplete;
    static const ErrorCode launch_failed;
    static const ErrorCode update_failed;

    constexpr std::string_view text() const { return text_; }

  private:
    constexpr explicit ErrorCode(std::string_view text) : text_(text) {}
    std::string_view text_;
};

inline constexpr ErrorCode ErrorCode::network{"network"};
inline constexpr ErrorCode ErrorCode::unauthorized{"unauthorized"};
inline constexpr ErrorCode ErrorCode::already_running{"already_running"};
inline constexpr ErrorCode ErrorCode::bad_data{"bad_data"};
inline constexpr ErrorCode ErrorCode::io{"io"};
inline constexpr ErrorCode ErrorCode::internal{"internal"};
inline constexpr ErrorCode ErrorCode::google_unavailable{"google_unavailable"};
inline constexpr ErrorCode ErrorCode::google_cancelled{"google_cancelled"};
inline constexpr ErrorCode ErrorCode::bad_manifest{"bad_manifest"};
inline constexpr ErrorCode ErrorCode::java_invalid{"java_invalid"};
inline constexpr ErrorCode ErrorCode::java_missing{"java_missing"};
inline constexpr ErrorCode ErrorCode::installer_failed{"installer_failed"};
inline constexpr ErrorCode ErrorCode::download{"download"};
inline constexpr ErrorCode ErrorCode::checksum{"checksum"};
inline constexpr ErrorCode ErrorCode::install_incomplete{"install_incomplete"};
inline constexpr ErrorCode ErrorCode::launch_failed{"launch_failed"};
inline constexpr ErrorCode ErrorCode::update_failed{"update_failed"};

}  // namespace lkl
