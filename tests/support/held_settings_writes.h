#pragma once

// A settings writer that a test holds, as a slow disk holds a flush: put its
// writer() in Services::write_settings.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "app/settings.h"
#include "core/error.h"
#include "core/result.h"

namespace lkl::test {

class HeldSettingsWrites {
  public:
    using Writer = std::function<Result<void>(const app::Settings&, const std::filesystem::path&)>;

    // While held, each write waits in the writer until let_go(); with a
    // failure set, a write gives it instead of writing the file.
    void hold() {
        std::lock_guard guard(mutex_);
        held_ = true;
    }
    void let_go() {
        std::lock_guard guard(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    void fail_with(std::optional<Error> failure) {
        std::lock_guard guard(mutex_);
        failure_ = std::move(failure);
    }

    // Waits until `count` writes have begun; false when they have not within
    // the limit, which only keeps a broken command from hanging the test.
    bool begun(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return begun_ >= count; });
    }
    std::size_t begun_now() {
        std::lock_guard guard(mutex_);
        return begun_;
    }

    // Refers to this object, which must outlive the state that writes through it.
    Writer writer() {
        return [this](const app::Settings& settings,
                      const std::filesystem::path& data_dir) -> Result<void> {
            std::optional<Error> failure;
            {
                std::unique_lock lock(mutex_);
                ++begun_;
                changed_.notify_all();
                changed_.wait(lock, [&] { return !held_; });
                failure = failure_;
            }
            if (failure)
                return *failure;
            return app::save_settings_file(settings, data_dir);
        };
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    std::optional<Error> failure_;
    std::size_t begun_ = 0;
};

}  // namespace lkl::test
