// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Standard input, output and error that the program was started without
// (closed by the caller) are held by a file that takes no writes, so that
// no device or connection the program opens takes their place and receives
// what was meant for them, and writing the figures fails as it should.
void HoldClosedStandardStreams();

// The figures are the point of a command: a script must see when they
// could not be written (a full disk, a closed output, a broken pipe).
// Flushes and closes standard output; on any failure says so on standard
// error and returns the status of a run cut short, else `status`.
int FinishStandardOutput(int status);
