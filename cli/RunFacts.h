// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QJsonObject>
#include <QString>

struct RunReportInput;

// What a test found out about what it measured beyond the figures (a
// serial run's line, a driver run's board), each kind its own: its entry in
// the table of tests makes them while the run goes, and the reports tell
// them.
class RunFacts {
public:
    virtual ~RunFacts() = default;
    // Lines of the text report, after the common figures.
    virtual QString text(const RunReportInput& input) const = 0;
    // Members of the JSON report.
    virtual void json(const RunReportInput& input, QJsonObject& report) const = 0;
};
