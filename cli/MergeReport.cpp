// SPDX-License-Identifier: GPL-3.0-or-later
#include "MergeReport.h"

#include "RunMerge.h"
#include "RunReportFile.h"
#include "settings/ExitStatus.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <cstdio>

namespace {

// Loads one run from each path, hands them all to MergeRuns and prints the total. The first step
// that fails ends it with a reason on standard error and ExitCutShort, and as standard output is
// written last, a failed merge leaves it empty. The text form is made from the same merged object
// that the JSON form prints, so both give the same figures. In the text, a time that is null
// prints as "-", while a key that is absent is not null to Qt and prints as 0.0.
QString us(const QJsonValue& value) {
    return value.isNull() ? QStringLiteral("-") : QString::number(value.toDouble(), 'f', 1);
}

// The total as a few lines of text.
QString mergedText(const QJsonObject& merged) {
    const QJsonObject times = merged.value(u"latency_us").toObject();
    const QJsonObject settings = merged.value(u"settings").toObject();
    QStringList lines;
    lines << QStringLiteral("merged      %1 runs of %2, %3 target(s)")
                 .arg(merged.value(u"merged").toObject().value(u"runs").toInt())
                 .arg(merged.value(u"test").toString())
                 .arg(settings.value(u"targets").toArray().size());
    lines << QStringLiteral("exchanges   %1 in %2 ms (the longest run), %3 msg/sec in all")
                 .arg(static_cast<qint64>(merged.value(u"count").toDouble()))
                 .arg(static_cast<qint64>(merged.value(u"ticks").toDouble()))
                 .arg(merged.value(u"rate").toDouble(), 0, 'f', 3);
    lines << QStringLiteral("response (us) min %1, mean %2, max %3, stddev %4")
                 .arg(us(times.value(u"min")), us(times.value(u"mean")), us(times.value(u"max")),
                      us(times.value(u"stddev")));
    lines << QStringLiteral("            p50 %1, p90 %2, p99 %3, p99.9 %4")
                 .arg(us(times.value(u"p50")), us(times.value(u"p90")), us(times.value(u"p99")),
                      us(times.value(u"p999")));
    lines << QStringLiteral("errors      %1 time-outs, %2 bad replies, %3 lost requests")
                 .arg(static_cast<qint64>(merged.value(u"timeouts").toDouble()))
                 .arg(static_cast<qint64>(merged.value(u"bad_replies").toDouble()))
                 .arg(static_cast<qint64>(merged.value(u"lost_requests").toDouble()));
    lines << QStringLiteral("runs        %1")
                 .arg(merged.value(u"error").toString(QStringLiteral("all completed")));
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace

int RunMergeReport(const MergeOptions& options) {
    std::vector<MergedRun> runs;
    for (const QString& path : options.paths) {
        QString failure;
        const auto reports = ReadRunReports(path, failure);
        if (!reports) {
            std::fprintf(stderr, "brindle: %s\n", qPrintable(failure));
            return ExitCutShort;
        }
        if (reports->size() != 1) {
            std::fprintf(stderr,
                         "brindle: %s holds %zu runs (--repeat): merge adds runs measured side by "
                         "side, one a file\n",
                         qPrintable(path), reports->size());
            return ExitCutShort;
        }
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(reports->front(), &error);
        if (!document.isObject()) {
            std::fprintf(stderr, "brindle: %s is not a JSON object (%s)\n", qPrintable(path),
                         qPrintable(error.errorString()));
            return ExitCutShort;
        }
        runs.push_back({path, document.object()});
    }
    QString failure;
    const auto merged = MergeRuns(runs, failure);
    if (!merged) {
        std::fprintf(stderr, "brindle: %s\n", qPrintable(failure));
        return ExitCutShort;
    }
    const QByteArray text = options.json ? QJsonDocument(*merged).toJson(QJsonDocument::Indented)
                                         : mergedText(*merged).toUtf8();
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
    // Parts that did not all complete: said, and the worst one's status.
    if (merged->contains(u"error"))
        std::fprintf(stderr, "brindle: %s\n", qPrintable(merged->value(u"error").toString()));
    return merged->value(u"exit_status").toInt();
}
