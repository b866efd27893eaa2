// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunOptions.h"

// Reads the runs, adds them up and prints the total on standard output, as
// JSON or as text; why not on standard error. Returns the exit status.
int RunMergeReport(const MergeOptions& options);
