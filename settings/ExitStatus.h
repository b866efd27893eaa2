// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The program's exit statuses, the window's and the command line's alike.
inline constexpr int ExitPassed = 0;    // the run finished, or was stopped, and every threshold
                                        // held; help shown
inline constexpr int ExitThreshold = 1; // a threshold failed
inline constexpr int ExitCutShort = 2;  // the run could not start or was cut short
inline constexpr int ExitBadUsage = 64; // a bad option or value
