#pragma once

// The program with no window: `brindle run TEST [options]` and `brindle list
// driver`. Needs no display; returns the exit status.
int RunCliProgram(int& argc, char** argv);
