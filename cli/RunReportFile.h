// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

// The reports of the runs a file holds: one run's JSON, the {"runs": [...]}
// of brindle run --repeat, or JSON lines, whose summaries are the runs.
// Nothing, with why in `failure` (the path named), when it is not a
// regular file, is too large to be a report or cannot be read.
std::optional<std::vector<QByteArray>> ReadRunReports(const QString& path, QString& failure);
