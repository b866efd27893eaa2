// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringView>
#include <variant>
#include <vector>

// A quantile a report gives: its name in the JSON ("p999"), in the text
// ("p99.9") and as the fraction it stands for (0.999).
struct Percentile {
    QString key;
    QString label;
    double fraction = 0;
};

// The quantiles of the response times a report gives, rising: by default
// p50, p90, p99 and p99.9; --percentiles names others, with up to three
// decimals (99.999).
class PercentileList {
public:
    static constexpr int MostPercentiles = 16;
    static constexpr int MostDecimals = 3;

    // p50, p90, p99 and p99.9.
    PercentileList();
    // A list as the option gives it: "50,99,99.99". The list, or why it is
    // not one.
    static std::variant<PercentileList, QString> Parse(QStringView text);

    const std::vector<Percentile>& items() const { return m_items; }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }
    // As the option takes it: "50,90,99,99.9".
    QString text() const;
    bool operator==(const PercentileList& other) const { return text() == other.text(); }

private:
    std::vector<Percentile> m_items;
};
