// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

// Response times in a fixed number of log-linear buckets: exact below 256
// ns, and above it 128 buckets to each doubling, so that a bucket is never
// wider than 1/128 of its lower edge (a value read back is within 0.4% of
// one recorded). Memory does not grow with the run; recording is a few
// integer steps and no allocation: the mean and the deviation come from
// exact sums, worked out when they are asked for.
class LatencyHistogram {
public:
    static constexpr int ExactBelow = 256;  // values below are kept as they are
    static constexpr int PerDoubling = 128; // buckets in each doubling above
    static constexpr int Doublings = 32;    // up to 2^40 ns, about 18 minutes
    // The last bucket holds whatever is longer still.
    static constexpr int BucketCount = ExactBelow + Doublings * PerDoubling + 1;

    void record(std::uint64_t ns);
    void clear();
    // Adds what `other` recorded, bucket by bucket: the exact sum of both
    // (its percentiles are those of one histogram that recorded both).
    void add(const LatencyHistogram& other);
    // A histogram as a report gave it: each bucket that held anything, by
    // the last value it holds (or, the last bucket, by the largest value),
    // with the count, the least and largest value, the mean and the
    // deviation, which stand for the sums.
    struct Reported {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> buckets; // (last value, count)
        std::uint64_t min = 0;
        std::uint64_t max = 0;
        double mean = 0;
        double stddev = 0;
    };
    static LatencyHistogram Restored(const Reported& reported);

    std::uint64_t count() const { return m_count; }
    std::uint64_t min() const { return m_count ? m_min : 0; }
    std::uint64_t max() const { return m_max; }
    double mean() const;
    // The sum of what was recorded.
    double sum() const { return static_cast<double>(static_cast<long double>(m_sum)); }
    // Population standard deviation of what was recorded.
    double stddev() const;
    // The smallest recorded value that at least `fraction` (0 to 1) of all
    // recorded values do not exceed, to the bucket's resolution and never
    // outside min and max; 0 when nothing was recorded.
    std::uint64_t percentile(double fraction) const;

    // What a stretch of a run recorded (an interval): the buckets that hold
    // anything, by their index, rising, and how many values they hold.
    struct Sparse {
        std::vector<std::pair<int, std::uint64_t>> buckets;
        std::uint64_t count = 0;
        // As percentile() gives it, at most `max`, the stretch's largest
        // value; 0 when it holds nothing.
        std::uint64_t percentile(double fraction, std::uint64_t max) const;
    };
    // What was recorded after `earlier`, an earlier copy of this histogram.
    Sparse since(const LatencyHistogram& earlier) const;

    // The buckets, for a picture of the distribution.
    static int bucketOf(std::uint64_t ns);
    static std::uint64_t bucketLow(int bucket);
    static std::uint64_t bucketHigh(int bucket); // the last value the bucket holds
    std::uint64_t bucketCount(int bucket) const { return m_buckets[bucket]; }

private:
    std::array<std::uint64_t, BucketCount> m_buckets{};
    std::uint64_t m_count = 0;
    std::uint64_t m_min = 0;
    std::uint64_t m_max = 0;
    unsigned __int128 m_sum = 0;        // of what was recorded
    unsigned __int128 m_sumSquares = 0; // of the squares of what was recorded
};
