// SPDX-License-Identifier: GPL-3.0-or-later
// merge's addition of runs' JSON, fed two reports of whatever a file may
// hold: it merges them or says why not, and what it merged adds up.
#include "FuzzSupport.h"
#include "cli/RunMerge.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // Two reports, split at the first NUL; the second may be the first again.
    const qsizetype split = input.indexOf('\0');
    const QByteArray a = split < 0 ? input : input.left(split);
    const QByteArray b = split < 0 ? input : input.mid(split + 1);
    std::vector<MergedRun> runs;
    for (const QByteArray& json : {a, b})
        runs.push_back({QStringLiteral("run.json"), QJsonDocument::fromJson(json).object()});
    QString failure;
    const auto merged = MergeRuns(runs, failure);
    if (!merged) {
        FUZZ_REQUIRE(!failure.isEmpty());
        return 0;
    }
    // The histogram written holds what its figures count.
    double held = 0;
    for (const QJsonValue& bucket : merged->value(u"latency_histogram_us").toArray())
        held += bucket.toArray().at(1).toDouble();
    FUZZ_REQUIRE(held == merged->value(u"latency_us").toObject().value(u"count").toDouble());
    for (const char* key : {"count", "rate", "timeouts"})
        FUZZ_REQUIRE(std::isfinite(merged->value(QLatin1String(key)).toDouble()));
    return 0;
}
