// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunIdentity.h"

#include "ReportFigures.h"

#include <QJsonDocument>

// Compares run reports by chosen members. One function packs the members that identify a run into
// compact JSON bytes, so equal members give equal bytes that can serve as a hash key. The other
// walks two sets of settings and stops at the first that differs.
QByteArray RunIdentity(const QJsonObject& report) {
    QJsonObject identity;
    for (const char* key :
         {"test", "version", "settings", "started", "count", "rate", "ticks", "timeouts",
          "bad_replies", "latency_us", "latency_histogram_us", "timeline_100ms"})
        identity[QLatin1String(key)] = report.value(QLatin1String(key));
    // (An object's keys are written in order: one text for one run.)
    return QJsonDocument(identity).toJson(QJsonDocument::Compact);
}

std::optional<QString> SettingDifference(const QJsonObject& first, const QString& firstName,
                                         const QJsonObject& other, const QStringList& ignored) {
    // The names of both sides, since a setting that only one report has reads as undefined in the
    // other and so counts as a difference.
    QStringList keys = first.keys() + other.keys();
    keys.sort();
    keys.removeDuplicates();
    for (const QString& key : keys)
        if (!ignored.contains(key) && first.value(key) != other.value(key))
            return QStringLiteral("settings.%1 is %2, where %3's is %4")
                .arg(key, CompactJson(other.value(key)), firstName, CompactJson(first.value(key)));
    return std::nullopt;
}
