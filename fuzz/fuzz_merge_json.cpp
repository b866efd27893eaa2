// SPDX-License-Identifier: GPL-3.0-or-later
// merge's addition of runs' JSON, fed two reports of whatever a file may
// hold: it merges them or says why not, what it merged adds up (its count
// is its histogram's total), and a run is never merged with itself.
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
    const QJsonObject first = QJsonDocument::fromJson(a).object();
    const QJsonObject second = QJsonDocument::fromJson(b).object();
    QString failure;
    const auto merged =
        MergeRuns({{QStringLiteral("a.json"), first}, {QStringLiteral("b.json"), second}}, failure);
    // One run twice, or the same file given twice, would count twice.
    if (first == second)
        FUZZ_REQUIRE(!merged);
    QString again;
    FUZZ_REQUIRE(
        !MergeRuns({{QStringLiteral("a.json"), first}, {QStringLiteral("a.json"), second}}, again));
    FUZZ_REQUIRE(!again.isEmpty());
    if (!merged) {
        FUZZ_REQUIRE(!failure.isEmpty());
        return 0;
    }
    // The histogram written holds what its figures count.
    double held = 0;
    for (const QJsonValue& bucket : merged->value(u"latency_histogram_us").toArray())
        held += bucket.toArray().at(1).toDouble();
    FUZZ_REQUIRE(held == merged->value(u"latency_us").toObject().value(u"count").toDouble());
    FUZZ_REQUIRE(held == merged->value(u"count").toDouble());
    for (const char* key : {"count", "rate", "timeouts"})
        FUZZ_REQUIRE(std::isfinite(merged->value(QLatin1String(key)).toDouble()));
    // Its exit status is the worst of its runs', and it says why when it is
    // not 0 or a run did not complete.
    const int status = merged->value(u"exit_status").toInt(-1);
    FUZZ_REQUIRE(status == std::max(first.value(u"exit_status").toInt(),
                                    second.value(u"exit_status").toInt()));
    const bool whole = first.value(u"completed").toBool() && second.value(u"completed").toBool();
    FUZZ_REQUIRE(merged->value(u"completed").toBool() == whole);
    FUZZ_REQUIRE(merged->contains(u"error") == (!whole || status != 0));
    return 0;
}
