// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class ExchangeRecorder;

// Draws a run into a PNG picture: the response-time histogram (both axes
// logarithmic) above the rate over the run in 100 ms steps, under `title`.
// Needs a GUI application object (the offscreen platform does); no display.
// False with the reason in `failure` when the file cannot be written.
bool DrawRunPlot(const QString& path, const QString& title, const ExchangeRecorder& recorder,
                 QString& failure);
