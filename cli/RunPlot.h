// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <optional>

class ExchangeRecorder;
class OutputFile;

// Draws a run into a PNG picture: the response-time histogram (both axes
// logarithmic) with its median and tail marked by value, above the rate
// over the run in 100 ms steps, the last partial step marked, and where the
// run has one, the line's limit; under `title`.
// Needs a GUI application object (the offscreen platform does); no display.
// Commits the file; false with the reason in `failure` when it cannot be
// written.
bool DrawRunPlot(OutputFile& file, const QString& title, const ExchangeRecorder& recorder,
                 std::optional<double> lineLimit, QString& failure);
