#pragma once

#include <string_view>

namespace lkl {

// What the launcher assumes about the system it runs on. Code that depends on
// one of these takes it as a parameter defaulting to the value here, so the
// values of the Windows build stay one argument away.
struct Platform {
    std::string_view os_name;              // version-file rules
    std::string_view arch_name;            // version-file rules
    std::string_view java_executable;      // bin/<this>
    std::string_view classpath_separator;  // ${classpath_separator}
    std::string_view adoptium_os;          // Java runtime API query
    std::string_view platform_key;         // self-update
    std::string_view natives_folder;       // versions/<id>/<this>
};

inline constexpr Platform linux_platform{
    .os_name = "linux",
    .arch_name = "x86_64",
    .java_executable = "java",
    .classpath_separator = ":",
    .adoptium_os = "linux",
    .platform_key = "linux-x86_64",
    .natives_folder = "natives",
};

inline constexpr Platform windows_platform{
    .os_name = "windows",
    .arch_name = "x86_64",
    .java_executable = "java.exe",
    .classpath_separator = ";",
    .adoptium_os = "windows",
    .platform_key = "windows-x86_64",
    .natives_folder = "natives",
};

inline constexpr const Platform& this_platform = linux_platform;

}  // namespace lkl
