/*
 * Starts a Java program, collects its standard error up to a bound and hands the text to the
 * version parser, with one deadline spanning the steps.
 */
#include "java/probe.h"

#include <string>

#include "core/process.h"
#include "core/text.h"
#include "java/version.h"

namespace lkl::java {

std::optional<std::uint32_t> probe_java(const std::filesystem::path& java,
                                        std::chrono::milliseconds limit) {
    // One deadline for the start, the output and the exit together.
    process::Deadline deadline = std::chrono::steady_clock::now() + limit;
    auto child = process::spawn(process::Command{
        .program = java.string(),
        .args = {"-version"},
        .stdout_to = process::Output::null_device(),
        .stderr_to = process::Output::pipe(),
        .own_process_group = true,
    });
    if (!child.ok())
        return std::nullopt;

    UniqueFd errors = child->take_stderr();
    std::string kept;
    process::ReadEnd end =
        process::read_until_end(errors.get(), deadline, [&](std::string_view chunk) {
            // Once kept is full, room is 0 and later chunks add nothing; kept never outgrows the
            // bound, so the subtraction cannot wrap.
            std::size_t room = probe_output_kept - kept.size();
            kept.append(chunk.substr(0, room));
        });
    if (end != process::ReadEnd::end_of_file) {
        (void)child->kill();
        return std::nullopt;
    }
    auto status = child->wait(deadline);
    // End of file on standard error does not prove that the program has exited, so this wait can
    // still fail or come back empty.
    if (!status.ok() || !status.value()) {
        (void)child->kill();
        return std::nullopt;
    }
    return parse_java_version(utf8_lossy(kept));
}

}  // namespace lkl::java
