/*
 * Turns a version file's arguments into finished strings for the command line. expand_arguments
 * drops the ruled ones that do not apply and sends each remaining text through
 * substitute_placeholders, which copies it piece by piece into a new string. Results are appended,
 * so several lists can share one vector.
 */
#include "install/placeholders.h"

#include "minecraft/rules.h"

namespace lkl::install {

std::string substitute_placeholders(std::string_view text, const Placeholders& values) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        std::size_t dollar = text.find('$', pos);
        if (dollar == std::string_view::npos) {
            out.append(text.substr(pos));
            return out;
        }
        out.append(text.substr(pos, dollar - pos));
        if (dollar + 1 < text.size() && text[dollar + 1] == '{') {
            std::size_t close = text.find('}', dollar + 2);
            if (close != std::string_view::npos) {
                // In "a${k}b" the "$" is at 1 and the "}" at 4, so the key is the one character at
                // 3 and the scan resumes at 5.
                auto known = values.find(text.substr(dollar + 2, close - dollar - 2));
                if (known != values.end()) {
                    out.append(known->second);
                    pos = close + 1;
                    continue;
                }
            }
        }
        out.push_back('$');
        pos = dollar + 1;
    }
}

void expand_arguments(const std::vector<minecraft::Arg>& arguments, const Placeholders& values,
                      std::vector<std::string>& out, const Platform& platform) {
    for (const minecraft::Arg& argument : arguments) {
        if (const auto* plain = std::get_if<minecraft::Plain>(&argument)) {
            out.push_back(substitute_placeholders(plain->text, values));
            continue;
        }
        const auto& ruled = std::get<minecraft::Ruled>(argument);
        if (!minecraft::rules_allow(ruled.rules, platform))
            continue;
        // Each value becomes one argument, even when it holds spaces.
        for (const std::string& text : minecraft::value_texts(ruled.value))
            out.push_back(substitute_placeholders(text, values));
    }
}

}  // namespace lkl::install
