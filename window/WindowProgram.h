// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "frmPerf.h"

// Runs the window program: the application, the real clock, libraries and
// message boxes, and the window with `options`, until it is closed. Returns
// the exit status.
int RunWindowProgram(int& argc, char** argv, const FormOptions& options);
