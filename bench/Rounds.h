#pragma once

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// One figure measured in several rounds.
struct Figure {
    Figure(std::string figureName, std::function<double()> measureOnce)
        : name(std::move(figureName)), measure(std::move(measureOnce)) {}

    std::string name;
    std::function<double()> measure;
    std::vector<double> values;

    double median() const {
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        if (v.empty())
            return 0;
        const std::size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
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
            f.values.push_back(f.measure());
            std::printf("  %s %.1f", f.name.c_str(), f.values.back());
            std::fflush(stdout);
        }
        std::printf("\n");
    }
}

inline void PrintFigure(const Figure& f, const char* unit) {
    std::printf("  %-34s median %12.1f %s   min %12.1f   max %12.1f\n", f.name.c_str(), f.median(),
                unit, f.min(), f.max());
}

inline void PrintRatio(const Figure& a, const Figure& b) {
    std::printf("  %-34s %.3f (medians)\n", (a.name + " / " + b.name).c_str(),
                b.median() > 0 ? a.median() / b.median() : 0.0);
}
