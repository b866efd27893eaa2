// SPDX-License-Identifier: GPL-3.0-or-later
#include "PercentileList.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

namespace {

// A percentile written as it is given ("99.9", "50"), as one of the list.
Percentile named(const QString& written) {
    // The point is dropped from the key alone: "99.9" gives the key "p999", the label "p99.9" and
    // the fraction 0.999.
    QString key = written;
    key.remove(QLatin1Char('.'));
    return {QStringLiteral("p") + key, QStringLiteral("p") + written, written.toDouble() / 100.0};
}

} // namespace

PercentileList::PercentileList() {
    for (const char* p : {"50", "90", "99", "99.9"})
        m_items.push_back(named(QLatin1String(p)));
}

std::variant<PercentileList, QString> PercentileList::Parse(QStringView text) {
    // Up to two whole digits and three decimals: from 0.001 to 99.999.
    static const QRegularExpression form(QStringLiteral("^(\\d{1,2})(\\.\\d{1,3})?$"));
    PercentileList list;
    // The constructor has filled in the defaults, which a list that was asked for replaces and
    // does not extend.
    list.m_items.clear();
    for (const QStringView part : text.split(QLatin1Char(','))) {
        const QString given = part.trimmed().toString();
        const QRegularExpressionMatch match = form.match(given);
        // The form alone would let "0" and "0.000" through, hence the second test. Empty parts do
        // not match it, so "50,,99" and an empty text are refused.
        if (!match.hasMatch() || given.toDouble() <= 0)
            return QStringLiteral("'%1' is not a percentile above 0 and below 100 with at most "
                                  "%2 decimals, such as 99.9")
                .arg(given)
                .arg(MostDecimals);
        // Written shortest: "99.90" is "99.9", "07" is "7".
        QString written = QString::number(match.captured(1).toInt());
        // Holds the point as well: ".90" is cut to ".9", while ".00" is cut to "." and then left
        // off, so that "50.00" becomes "50".
        QString decimals = match.captured(2);
        while (decimals.endsWith(QLatin1Char('0')))
            decimals.chop(1);
        if (decimals.size() > 1)
            written += decimals;
        list.m_items.push_back(named(written));
    }
    if (list.m_items.size() > MostPercentiles)
        return QStringLiteral("at most %1 percentiles").arg(MostPercentiles);
    // Besides giving the rising order, sorting puts equal percentiles side by side, so the search
    // for duplicates need only compare neighbours. It works on labels already shortened, so
    // "99.9,99.90" is caught.
    std::sort(list.m_items.begin(), list.m_items.end(),
              [](const Percentile& a, const Percentile& b) { return a.fraction < b.fraction; });
    for (std::size_t i = 1; i < list.m_items.size(); ++i) {
        const Percentile& a = list.m_items[i - 1];
        const Percentile& b = list.m_items[i];
        if (a.label == b.label)
            return QStringLiteral("%1 is given twice").arg(a.label.mid(1));
    }
    // Without their points two may be named alike (9.5 and 95: p95).
    for (std::size_t i = 0; i < list.m_items.size(); ++i)
        for (std::size_t j = i + 1; j < list.m_items.size(); ++j)
            if (list.m_items[i].key == list.m_items[j].key)
                return QStringLiteral("%1 and %2 would both be %3 in the JSON: give one of them")
                    .arg(list.m_items[i].label.mid(1), list.m_items[j].label.mid(1),
                         list.m_items[i].key);
    return list;
}

// Drops the "p" of each label. Parse() reads the result back into the same list, and the
// comparison of two lists rests on this text.
QString PercentileList::text() const {
    QStringList parts;
    for (const Percentile& p : m_items)
        parts << p.label.mid(1);
    return parts.join(QLatin1Char(','));
}
