// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The program with no window: `brindle run TEST [options]`, `brindle list
// driver` and `brindle doctor DEVICE`. Needs no display; returns the exit
// status.
int RunCliProgram(int& argc, char** argv);
