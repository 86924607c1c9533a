/*
 * Gives a test a private directory, points the process's environment into it and undoes both at
 * the end. Changes to variables go through EnvGuard, which saves a value the first time its name
 * is touched, so later changes to the same name still end at the original. The environment belongs
 * to the whole process, so nested sandboxes have to end in the reverse order of their creation.
 */
#include "support/sandbox.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>
#include <system_error>

#include "support/files.h"

namespace lkl::test {

EnvGuard::~EnvGuard() {
    restore();
}

void EnvGuard::remember(const std::string& name) {
    // Only the first value counts: after setting a name to "a" and then "b", the saved one is
    // still what stood before "a".
    for (const auto& entry : saved_)
        if (entry.first == name)
            return;
    const char* old = ::getenv(name.c_str());
    // Copied, since a later setenv may invalidate the pointer. An unset variable is kept apart
    // from an empty one, so restore can remove it again.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
}

void EnvGuard::set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void EnvGuard::unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
}

void EnvGuard::restore() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second)
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            ::unsetenv(it->first.c_str());
    }
    // Makes a second restore, such as the one in the destructor, do nothing, and lets the guard
    // start afresh with new values.
    saved_.clear();
}

Sandbox::Sandbox() {
    std::string pattern = "/tmp/lkl-test-XXXXXX";
    // mkdtemp replaces the X's in place, so the string has to be writable and holds the real path
    // afterwards.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create the sandbox");
    root_ = pattern;
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(data_dir());
    // Set outright, because the mode of a newly made folder depends on the umask.
    std::filesystem::permissions(data_dir(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);

    env_.set("HOME", home().string());
    env_.set("LKL_DATA_DIR", data_dir().string());
    env_.unset("XDG_DATA_HOME");
    env_.set("XDG_CONFIG_HOME", (home() / ".config").string());
    env_.set("XDG_CACHE_HOME", (home() / ".cache").string());
    // A Java of the machine must not answer for the launcher's candidates.
    env_.unset("LKL_JAVA");
    env_.unset("JAVA_HOME");
    for (const char* proxy : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                              "ALL_PROXY", "no_proxy", "NO_PROXY"})
        env_.unset(proxy);
}

Sandbox::~Sandbox() {
    // Done before the removal, so that no variable points into a tree that is being deleted.
    env_.restore();
    std::error_code error;
    // The error_code form is used because an exception leaving a destructor would terminate the
    // program.
    std::filesystem::remove_all(root_, error);
    if (error) {
        // A test may have taken permissions away to provoke a failure; give them
        // back and try again.
        for (auto it = std::filesystem::recursive_directory_iterator(
                 root_, std::filesystem::directory_options::skip_permission_denied, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            std::error_code ignored;
            // Changing permissions follows links, so links are skipped to leave their targets
            // outside the sandbox alone. A folder gets its permissions back before the iterator
            // steps into it.
            if (!it->is_symlink(ignored))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ignored);
        }
        std::filesystem::remove_all(root_, error);
    }
}

std::filesystem::path Sandbox::write_file(const std::filesystem::path& relative,
                                          std::string_view content) {
    // An absolute `relative` replaces the root in this join.
    std::filesystem::path path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
    return path;
}

std::string Sandbox::read_file(const std::filesystem::path& relative) const {
    return read_all(root_ / relative);
}

void Sandbox::hide_desktop_handlers() {
    std::filesystem::create_directories(root_ / "empty-share");
    // Pointed at an empty folder instead of unset, because an unset XDG_DATA_DIRS falls back to
    // the system's own folders.
    env_.set("XDG_DATA_DIRS", (root_ / "empty-share").string());
    env_.set("XDG_DATA_HOME", (home() / ".local" / "share").string());
    // This folder is not created; a missing one offers no settings either.
    env_.set("XDG_CONFIG_DIRS", (root_ / "empty-config").string());
    env_.set("XDG_CONFIG_HOME", (home() / ".config").string());
    // Keeps GIO to its built-in local file access in place of a VFS that works over the session
    // bus.
    env_.set("GIO_USE_VFS", "local");
    env_.unset("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace lkl::test
