// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <cmath>
#include <cstdint>

// The largest count a report holds exactly, and the largest time or rate
// a run can report: values beyond them were not written by a run.
inline constexpr double MostCount = 9007199254740992.0; // 2^53
inline constexpr double MostFigure = 1e12;

// A value as its JSON, on one line; "missing" where there is none.
inline QString CompactJson(const QJsonValue& value) {
    return value.isUndefined()
               ? QStringLiteral("missing")
               : QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact))
                     .mid(1)
                     .chopped(1);
}

// Reads the figures of a report, each checked to be a number a run could
// have written: finite, not negative, within its bound. A null (a figure
// that does not exist, as the response times of a run with no reply) reads
// as 0. The first that is not is the failure, and the rest read as 0.
class FigureReader {
public:
    double read(const QJsonValue& value, const QString& name, double most) {
        if (!m_failure.isEmpty() || value.isNull() || value.isUndefined())
            return 0;
        const double x = value.toDouble(-1);
        if (!value.isDouble() || !std::isfinite(x) || x < 0 || x > most) {
            m_failure = QStringLiteral("has %1 %2: not a figure of a run (0 to %3)")
                            .arg(name,
                                 value.isDouble() ? QString::number(x, 'g', 6)
                                                  : CompactJson(value).left(40),
                                 QString::number(most, 'g', 6));
            return 0;
        }
        return x;
    }
    double read(const QJsonObject& o, const char* name, double most) {
        return read(o.value(QLatin1String(name)), QLatin1String(name), most);
    }
    std::uint64_t count(const QJsonObject& o, const char* name) {
        return static_cast<std::uint64_t>(read(o, name, MostCount));
    }
    // A fault that is no one figure's (a histogram that is not a run's),
    // kept as the failure when it is the first.
    void refuse(const QString& why) {
        if (m_failure.isEmpty())
            m_failure = why;
    }
    const QString& failure() const { return m_failure; }

private:
    QString m_failure;
};
