// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>
#include <vector>

// One run's report to add, with the name its file goes by.
struct MergedRun {
    QString name;
    QJsonObject report;
};

// Runs of one test with the same settings but for their targets (the
// shards of one targets file, measured side by side) added up exactly, as
// one run of them all would have counted: counts, time-outs, bad replies by
// kind and exception codes add; rates add; the response times come from
// the histograms added bucket by bucket; each target keeps its row; the
// ticks are the longest run's. Intervals and 100 ms steps add where they
// fall at the same time, placed by each run's start. Nothing, with the
// first difference named in `failure`, for runs that do not belong
// together (another test, version or setting) or a report that is none.
std::optional<QJsonObject> MergeRuns(const std::vector<MergedRun>& runs, QString& failure);
