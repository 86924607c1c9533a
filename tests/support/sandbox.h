#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lkl::test {

// Sets and unsets environment variables and puts every one back as it was when
// it goes out of scope. Not for use while other threads read the environment.
class EnvGuard {
  public:
    EnvGuard() = default;
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);
    // Puts everything back now.
    void restore();

  private:
    void remember(const std::string& name);
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A fresh directory under /tmp for one test, removed afterwards, with the
// launcher's view of the user pointed into it: HOME=<root>/home and
// LKL_DATA_DIR=<root>/data (both created, data with mode 0700), the XDG folders
// inside home, XDG_DATA_HOME unset, no proxy variables, so a request to
// 127.0.0.1 goes straight to the test's server, and neither LKL_JAVA nor
// JAVA_HOME, so no Java of the machine answers for the launcher.
class Sandbox {
  public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path data_dir() const { return root_ / "data"; }
    EnvGuard& env() { return env_; }

    // Writes a file relative to the root (or at an absolute path), making its
    // folders first; returns its path.
    std::filesystem::path write_file(const std::filesystem::path& relative,
                                     std::string_view content);
    // The whole file; empty when it cannot be read.
    std::string read_file(const std::filesystem::path& relative) const;
    // Points GIO's look-up of the desktop's default applications at empty
    // folders of the sandbox and away from the session bus: nothing can open
    // a folder or an address, and nothing of the machine's is ever started.
    void hide_desktop_handlers();

  private:
    std::filesystem::path root_;
    EnvGuard env_;
};

}  // namespace lkl::test
