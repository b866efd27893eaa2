// SPDX-License-Identifier: GPL-3.0-or-later
#include "NumberReading.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

double ReadBoxNumber(const QString& text) {
    std::string number;
    bool negative = false;
    bool signSeen = false;
    bool pointSeen = false;
    bool digitSeen = false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u' ' || u == u'\t' || u == u'\n')
            continue;
        if ((u == u'-' || u == u'+') && !signSeen && !digitSeen && !pointSeen) {
            signSeen = true;
            negative = (u == u'-');
        } else if (u >= u'0' && u <= u'9') {
            digitSeen = true;
            number.push_back(static_cast<char>(u));
        } else if (u == u'.' && !pointSeen) {
            pointSeen = true;
            number.push_back('.');
        } else {
            break;
        }
    }
    if (!digitSeen)
        return 0.0;
    double value = 0.0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        // Too large for a double when a digit other than 0 stands before the
        // point; else too close to 0 for one, which rounds to 0 all the same.
        const auto point = number.find('.');
        const bool large = number.find_first_not_of('0') < std::min(point, number.size());
        value = large ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return negative ? -value : value;
}

namespace {

template <typename Int> std::optional<Int> readWhole(const QString& text) {
    // nearbyint under the default rounding mode sends halves to the even neighbour.
    const double whole = std::nearbyint(ReadBoxNumber(text));
    if (!(whole >= static_cast<double>(std::numeric_limits<Int>::min()) &&
          whole <= static_cast<double>(std::numeric_limits<Int>::max())))
        return std::nullopt;
    return static_cast<Int>(whole);
}

} // namespace

std::optional<std::int16_t> ReadBoxInt16(const QString& text) {
    return readWhole<std::int16_t>(text);
}

std::optional<std::int32_t> ReadBoxInt32(const QString& text) {
    return readWhole<std::int32_t>(text);
}
