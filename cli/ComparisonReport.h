// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunOptions.h"

// Reads the two runs, prints their comparison as a table on standard
// output, and the limits broken on standard error. Returns the exit status.
int RunComparisonReport(const CompareOptions& options);
