// SPDX-License-Identifier: GPL-3.0-or-later
#include "FaultMode.h"

// Turns a fault's name into its mode by an exact, case-sensitive search of a small table. An
// unknown name gives an empty result, which is not the same as "none", a mode itself.
std::optional<FaultMode> ParseFaultMode(const std::string& name) {
    static const struct {
        const char* name;
        FaultMode mode;
    } modes[] = {{"none", FaultMode::None},       {"silent", FaultMode::Silent},
                 {"short", FaultMode::Short},     {"double", FaultMode::Double},
                 {"garbage", FaultMode::Garbage}, {"split", FaultMode::Split},
                 {"hangup", FaultMode::Hangup},   {"slow", FaultMode::Slow}};
    for (const auto& m : modes) {
        if (name == m.name)
            return m.mode;
    }
    return std::nullopt;
}
