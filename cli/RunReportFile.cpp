// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunReportFile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The most a run's report is read of: a run of days with intervals of a
// second writes some tens of megabytes.
constexpr qint64 LargestReport = qint64(256) << 20;

} // namespace

std::optional<std::vector<QByteArray>> ReadRunReports(const QString& path, QString& failure) {
    QFile file(path);
    // A FIFO or a device could hold the command, or feed it without end.
    if (const QFileInfo info(path); info.exists() && !info.isFile()) {
        failure = QStringLiteral("cannot read %1: not a regular file").arg(path);
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        failure = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    QByteArray json = file.read(LargestReport + 1);
    if (json.size() > LargestReport) {
        failure = QStringLiteral("cannot read %1: larger than %2 MiB, no run's report")
                      .arg(path)
                      .arg(LargestReport >> 20);
        return std::nullopt;
    }
    json = json.trimmed();
    std::vector<QByteArray> reports;
    const QJsonDocument whole = QJsonDocument::fromJson(json);
    if (whole.isObject() && whole.object().value(u"runs").isArray()) {
        for (const QJsonValue& run : whole.object().value(u"runs").toArray())
            reports.push_back(QJsonDocument(run.toObject()).toJson(QJsonDocument::Compact));
    } else if (whole.isNull() && json.contains('\n')) {
        // JSON lines: each summary is a run (the last line, or each run's
        // of --repeat).
        for (const QByteArray& line : json.split('\n'))
            if (const QJsonDocument one = QJsonDocument::fromJson(line);
                one.object().value(u"type").toString() == QLatin1String("summary"))
                reports.push_back(line);
        if (reports.empty())
            reports.push_back(json.mid(json.lastIndexOf('\n') + 1));
    } else {
        reports.push_back(json);
    }
    return reports;
}
