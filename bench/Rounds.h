// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "measure/Ticks.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <utility>
#include <vector>

// Processor time, user and system, of this process and of the children it
// has waited for, in microseconds. A figure's own share is the difference
// across it: the client's work per exchange, whatever the peer spends.
inline double ProcessorUs() {
    double us = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        ::getrusage(who, &usage);
        for (const timeval& t : {usage.ru_utime, usage.ru_stime})
            us += double(t.tv_sec) * 1e6 + double(t.tv_usec);
    }
    return us;
}

inline double MedianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty())
        return 0;
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One figure measured in several rounds.
struct Figure {
    Figure(std::string figureName, std::function<double()> measureOnce)
        : name(std::move(figureName)), measure(std::move(measureOnce)) {}

    std::string name;
    std::function<double()> measure;
    std::vector<double> values;
    // For a rate: processor microseconds per exchange, this side only,
    // taken as the processor time of the round over the exchanges of one
    // measurement window at the measured rate.
    std::vector<double> processorPerExchange;

    double median() const { return MedianOf(values); }
    double min() const {
        return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
    }
    double max() const {
        return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
    }
};

// Measures every figure once a round, in alternating order: forward in
// even rounds, backward in odd ones, so that no side always goes first.
inline void RunRounds(std::vector<Figure*> figures, int rounds) {
    for (int round = 0; round < rounds; ++round) {
        std::printf(" round %d:", round + 1);
        for (std::size_t i = 0; i < figures.size(); ++i) {
            Figure& f = *figures[round % 2 ? figures.size() - 1 - i : i];
            const double before = ProcessorUs();
            f.values.push_back(f.measure());
            const double exchanges = f.values.back() * MeasureWindowMs / 1000.0;
            if (exchanges > 0)
                f.processorPerExchange.push_back((ProcessorUs() - before) / exchanges);
            std::printf("  %s %.1f", f.name.c_str(), f.values.back());
            std::fflush(stdout);
        }
        std::printf("\n");
    }
}

// A rate (unit "/s") also shows the median processor time per exchange.
inline void PrintFigure(const Figure& f, const char* unit) {
    std::printf("  %-34s median %12.1f %s   min %12.1f   max %12.1f", f.name.c_str(), f.median(),
                unit, f.min(), f.max());
    if (std::string(unit) == "/s" && !f.processorPerExchange.empty())
        std::printf("   %6.2f us CPU/exchange", MedianOf(f.processorPerExchange));
    std::printf("\n");
}

inline void PrintRatio(const Figure& a, const Figure& b) {
    std::printf("  %-34s %.3f (medians)\n", (a.name + " / " + b.name).c_str(),
                b.median() > 0 ? a.median() / b.median() : 0.0);
}
