// SPDX-License-Identifier: GPL-3.0-or-later
#include "LatencyHistogram.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

constexpr int ExactBits = 8; // log2 of ExactBelow
constexpr int SubBits = 7;   // log2 of PerDoubling

} // namespace

int LatencyHistogram::bucketOf(std::uint64_t ns) {
    if (ns < ExactBelow)
        return static_cast<int>(ns);
    const int top = std::bit_width(ns) - 1; // 8 or more
    const int doubling = top - ExactBits;
    if (doubling >= Doublings)
        return BucketCount - 1;
    const int shift = top - SubBits;
    const int sub = static_cast<int>(ns >> shift) - PerDoubling;
    return ExactBelow + doubling * PerDoubling + sub;
}

std::uint64_t LatencyHistogram::bucketLow(int bucket) {
    if (bucket < ExactBelow)
        return static_cast<std::uint64_t>(bucket);
    const int doubling = (bucket - ExactBelow) / PerDoubling;
    const int sub = (bucket - ExactBelow) % PerDoubling;
    const int shift = doubling + ExactBits - SubBits;
    return static_cast<std::uint64_t>(PerDoubling + sub) << shift;
}

std::uint64_t LatencyHistogram::bucketHigh(int bucket) {
    if (bucket < ExactBelow)
        return static_cast<std::uint64_t>(bucket);
    if (bucket == BucketCount - 1)
        return UINT64_MAX;
    return bucketLow(bucket + 1) - 1;
}

void LatencyHistogram::record(std::uint64_t ns) {
    ++m_buckets[bucketOf(ns)];
    ++m_count;
    if (m_count == 1 || ns < m_min)
        m_min = ns;
    m_max = std::max(m_max, ns);
    m_sum += ns;
    m_sumSquares += static_cast<unsigned __int128>(ns) * ns;
}

void LatencyHistogram::add(const LatencyHistogram& other) {
    if (other.m_count == 0)
        return;
    for (int b = 0; b < BucketCount; ++b)
        m_buckets[b] += other.m_buckets[b];
    m_min = m_count ? std::min(m_min, other.m_min) : other.m_min;
    m_max = std::max(m_max, other.m_max);
    m_count += other.m_count;
    m_sum += other.m_sum;
    m_sumSquares += other.m_sumSquares;
}

LatencyHistogram LatencyHistogram::Restored(const Reported& reported) {
    LatencyHistogram h;
    for (const auto& [last, n] : reported.buckets) {
        h.m_buckets[bucketOf(last)] += n;
        h.m_count += n;
    }
    if (h.m_count == 0)
        return h;
    h.m_min = reported.min;
    h.m_max = reported.max;
    // The sums the mean and the deviation were worked out from, as near as
    // the
    // report's rounding keeps them; figures no run could have reported are
    // held within what the sums can hold.
    const auto sum = [](long double x) {
        constexpr long double Most = 1.0e38L; // below 2^128
        return static_cast<unsigned __int128>(std::isfinite(x) ? std::clamp(x, 0.0L, Most) : 0.0L);
    };
    const long double n = static_cast<long double>(h.m_count);
    const long double mean = reported.mean;
    const long double spread = static_cast<long double>(reported.stddev) * reported.stddev;
    h.m_sum = sum(mean * n + 0.5L);
    h.m_sumSquares = sum((spread + mean * mean) * n);
    return h;
}

double LatencyHistogram::mean() const {
    return m_count ? static_cast<double>(static_cast<long double>(m_sum) /
                                         static_cast<long double>(m_count))
                   : 0.0;
}

void LatencyHistogram::clear() {
    *this = LatencyHistogram();
}

double LatencyHistogram::stddev() const {
    if (!m_count)
        return 0.0;
    // The sum of squared differences from the mean, sum(x^2) - sum(x)^2 / n,
    // in 128-bit integers: exact but for the division's remainder, and in
    // range for any run (sum(x) stays below 2^64 ns, 584 years).
    const auto n = static_cast<unsigned __int128>(m_count);
    const unsigned __int128 square = (m_sum * m_sum) / n;
    // (Sums restored from a report's rounded figures may fall short.)
    const unsigned __int128 spread = m_sumSquares > square ? m_sumSquares - square : 0;
    return static_cast<double>(
        std::sqrt(static_cast<long double>(spread) / static_cast<long double>(m_count)));
}

namespace {

// The rank of the `fraction` quantile of `count` values, 1-based: the
// smallest value that this many of them do not exceed.
std::uint64_t rankOf(double fraction, std::uint64_t count) {
    fraction = std::clamp(fraction, 0.0, 1.0);
    return std::max<std::uint64_t>(
        1, static_cast<std::uint64_t>(std::ceil(fraction * static_cast<double>(count) - 1e-9)));
}

// The middle of bucket `b`, within `min` and `max`: what a quantile that
// falls in it is given as.
std::uint64_t middleOf(int b, std::uint64_t min, std::uint64_t max) {
    const std::uint64_t low = LatencyHistogram::bucketLow(b);
    const std::uint64_t high =
        LatencyHistogram::bucketHigh(b) == UINT64_MAX ? max : LatencyHistogram::bucketHigh(b);
    return std::clamp(low + (high - low) / 2, std::min(min, max), max);
}

} // namespace

std::uint64_t LatencyHistogram::percentile(double fraction) const {
    if (m_count == 0)
        return 0;
    const std::uint64_t rank = rankOf(fraction, m_count);
    std::uint64_t seen = 0;
    for (int b = 0; b < BucketCount; ++b) {
        seen += m_buckets[b];
        if (seen >= rank)
            return middleOf(b, m_min, m_max);
    }
    return m_max;
}

LatencyHistogram::Sparse LatencyHistogram::since(const LatencyHistogram& earlier) const {
    Sparse stretch;
    if (m_count == earlier.m_count)
        return stretch;
    for (int b = 0; b < BucketCount; ++b)
        if (const std::uint64_t n = m_buckets[b] - earlier.m_buckets[b])
            stretch.buckets.emplace_back(b, n);
    stretch.count = m_count - earlier.m_count;
    return stretch;
}

std::uint64_t LatencyHistogram::Sparse::percentile(double fraction, std::uint64_t max) const {
    if (count == 0)
        return 0;
    const std::uint64_t rank = rankOf(fraction, count);
    std::uint64_t seen = 0;
    for (const auto& [b, n] : buckets) {
        seen += n;
        if (seen >= rank)
            return middleOf(b, 0, max);
    }
    return max;
}
