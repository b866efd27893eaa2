// SPDX-License-Identifier: GPL-3.0-or-later
#include "ComparisonReport.h"

#include "RunComparison.h"
#include "settings/ExitStatus.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStringList>
#include <cstdio>

namespace {

// The most a run's report is read of: a run of days with intervals of a
// second writes some tens of megabytes.
constexpr qint64 LargestReport = qint64(256) << 20;

std::optional<ComparedRun> readRun(const QString& path) {
    QFile file(path);
    QString failure;
    // A FIFO or a device could hold the command, or feed it without end.
    if (const QFileInfo info(path); info.exists() && !info.isFile()) {
        std::fprintf(stderr, "brindle: cannot read %s: not a regular file\n", qPrintable(path));
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "brindle: cannot read %s: %s\n", qPrintable(path),
                     qPrintable(file.errorString()));
        return std::nullopt;
    }
    QByteArray json = file.read(LargestReport + 1);
    if (json.size() > LargestReport) {
        std::fprintf(stderr, "brindle: cannot read %s: larger than %lld MiB, no run's report\n",
                     qPrintable(path), static_cast<long long>(LargestReport >> 20));
        return std::nullopt;
    }
    json = json.trimmed();
    // Of JSON lines, the summary: the last line.
    if (QJsonDocument::fromJson(json).isNull() && json.contains('\n'))
        json = json.mid(json.lastIndexOf('\n') + 1);
    auto run = ReadComparedRun(json, failure);
    if (!run)
        std::fprintf(stderr, "brindle: %s %s\n", qPrintable(path), qPrintable(failure));
    return run;
}

QString figure(double value, bool whole) {
    return QString::number(value, 'f', whole ? 0 : 1);
}

} // namespace

int RunComparisonReport(const CompareOptions& options) {
    const auto base = readRun(options.basePath);
    const auto now = readRun(options.newPath);
    if (!base || !now)
        return ExitCutShort;
    if (base->test != now->test) {
        std::fprintf(stderr, "brindle: cannot compare a %s run with a %s run\n",
                     qPrintable(base->test), qPrintable(now->test));
        return ExitCutShort;
    }
    if (base->version != now->version) {
        std::fprintf(stderr,
                     "brindle: cannot compare runs of brindle %s and %s: their figures may not "
                     "be measured alike\n",
                     qPrintable(base->version), qPrintable(now->version));
        return ExitCutShort;
    }

    const std::vector<FigureChange> figures = CompareRuns(*base, *now);
    std::printf("%-12s %14s %14s %9s  %s\n", "figure", "base", "new", "change", "beyond noise");
    QStringList beyond;
    for (const FigureChange& f : figures) {
        const bool whole = !f.name.contains(QLatin1Char('('));
        const QString change = f.base == f.now ? QStringLiteral("0%")
                               : f.base != 0   ? QStringLiteral("%1%2%")
                                                   .arg(f.now > f.base ? "+" : "")
                                                   .arg(f.changePercent(), 0, 'f', 1)
                                             : QStringLiteral("new");
        std::printf("%-12s %14s %14s %9s  %s\n", qPrintable(f.name),
                    qPrintable(figure(f.base, whole)), qPrintable(figure(f.now, whole)),
                    qPrintable(change),
                    !f.beyondNoise   ? ""
                    : *f.beyondNoise ? "yes"
                                     : "no");
        if (f.beyondNoise.value_or(false))
            beyond << QStringLiteral("%1 %2").arg(f.name, change);
    }
    if (base->where != now->where)
        std::printf("settings differ: %s and %s\n", qPrintable(base->where),
                    qPrintable(now->where));
    std::printf("%s\n", beyond.isEmpty() ? "no change beyond noise"
                                         : qPrintable(QStringLiteral("changed beyond noise: ") +
                                                      beyond.join(QStringLiteral(", "))));

    int status = ExitPassed;
    const FigureChange& rate = figures[static_cast<int>(Figure::Rate)];
    const FigureChange& p99 = figures[static_cast<int>(Figure::P99)];
    if (options.maxRateDropPercent && rate.beyondNoise.value_or(false) &&
        -rate.changePercent() > *options.maxRateDropPercent) {
        std::fprintf(stderr, "brindle: limit broken: the rate dropped %.1f%%, more than %g%%\n",
                     -rate.changePercent(), *options.maxRateDropPercent);
        status = ExitThreshold;
    }
    if (options.maxP99RisePercent && p99.beyondNoise.value_or(false) &&
        p99.changePercent() > *options.maxP99RisePercent) {
        std::fprintf(stderr, "brindle: limit broken: p99 rose %.1f%%, more than %g%%\n",
                     p99.changePercent(), *options.maxP99RisePercent);
        status = ExitThreshold;
    }
    return status;
}
