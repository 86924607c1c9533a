/*
 * Decides whether a rule list admits something on a platform by testing its rules from the last
 * one backwards.
 */
#include "minecraft/rules.h"

namespace lkl::minecraft {

bool rule_matches(const Rule& rule, const Platform& platform) {
    if (rule.features) {
        // A feature listed as false does not stop a match; one listed as true does.
        for (const auto& [name, enabled] : *rule.features) {
            if (enabled)
                return false;
        }
    }
    if (rule.os) {
        if (rule.os->name && *rule.os->name != platform.os_name)
            return false;
        if (rule.os->arch && *rule.os->arch != platform.arch_name)
            return false;
    }
    return true;
}

bool rules_allow(const std::vector<Rule>& rules, const Platform& platform) {
    if (rules.empty())
        return true;
    // With "allow" for all, then "disallow" for osx, osx stops at the second rule and is refused,
    // while linux passes on to the first and is allowed.
    for (auto rule = rules.rbegin(); rule != rules.rend(); ++rule) {
        if (rule_matches(*rule, platform))
            return rule->action == "allow";
    }
    return false;
}

}  // namespace lkl::minecraft
