// SPDX-License-Identifier: GPL-3.0-or-later
// --percentiles as a user or a script could give it, and the report it
// names: a list is read or refused with a reason; one read is rising, its
// names distinct, read again from its own text the same; and the
// quantiles of a histogram that it names rise with it, each within the
// histogram's least and largest value, each its own key in latency_us.
#include "FuzzSupport.h"
#include "cli/JsonFigures.h"
#include "cli/PercentileList.h"
#include "measure/LatencyHistogram.h"

#include <QJsonObject>
#include <QRegularExpression>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The list's text up to the first NUL; then the times recorded, 4
    // bytes each (ns).
    FuzzInput input{data, size};
    QByteArray text;
    while (input.more()) {
        const char c = static_cast<char>(input.byte());
        if (c == '\0')
            break;
        text.append(c);
    }
    const auto parsed = PercentileList::Parse(QString::fromUtf8(text));
    if (std::holds_alternative<QString>(parsed)) {
        FUZZ_REQUIRE(!std::get<QString>(parsed).isEmpty());
        return 0;
    }
    const PercentileList& list = std::get<PercentileList>(parsed);
    const std::vector<Percentile>& items = list.items();
    FUZZ_REQUIRE(!items.empty() && items.size() <= PercentileList::MostPercentiles);
    static const QRegularExpression key(QStringLiteral("^p[0-9]{1,5}$"));
    static const QRegularExpression label(QStringLiteral("^p[0-9]{1,2}(\\.[0-9]{1,3})?$"));
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Percentile& p = items[i];
        FUZZ_REQUIRE(p.fraction > 0 && p.fraction < 1);
        FUZZ_REQUIRE(i == 0 || p.fraction > items[i - 1].fraction);
        FUZZ_REQUIRE(key.match(p.key).hasMatch() && label.match(p.label).hasMatch());
        FUZZ_REQUIRE(p.fraction == p.label.mid(1).toDouble() / 100.0);
        for (std::size_t j = 0; j < i; ++j)
            FUZZ_REQUIRE(items[j].key != p.key);
    }
    // As the option takes it, the same list.
    const auto again = PercentileList::Parse(list.text());
    FUZZ_REQUIRE(std::holds_alternative<PercentileList>(again) &&
                 std::get<PercentileList>(again) == list &&
                 std::get<PercentileList>(again).items().size() == items.size());

    LatencyHistogram histogram;
    while (input.more())
        histogram.record(input.u32());
    std::uint64_t previous = 0;
    for (const Percentile& p : list) {
        const std::uint64_t value = histogram.percentile(p.fraction);
        FUZZ_REQUIRE(value >= previous);
        if (histogram.count())
            FUZZ_REQUIRE(value >= histogram.min() && value <= histogram.max());
        previous = value;
    }
    // Each quantile its own key, beside min, mean, max, stddev and count.
    QJsonObject report;
    LatencyJson(histogram, list, report);
    const QJsonObject times = report.value(u"latency_us").toObject();
    FUZZ_REQUIRE(times.size() == static_cast<qsizetype>(items.size()) + 5);
    for (const Percentile& p : list)
        FUZZ_REQUIRE(times.contains(p.key));
    return 0;
}
