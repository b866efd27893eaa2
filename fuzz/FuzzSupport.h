// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "measure/RunView.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

// A broken invariant is a finding: report it and abort, so the fuzzer
// keeps the input.
#define FUZZ_REQUIRE(condition)                                                                    \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", #condition, __FILE__,           \
                         __LINE__);                                                                \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

// What a test reports, kept short: boxes close at once; `whileOpen` runs as
// if the user took a while to close one.
class FuzzView final : public RunView {
public:
    void showMessage(const QString& text) override { current = text; }
    void showBox(const QString&, const QString&) override {
        ++boxes;
        // The hook runs once; taken out first so that it may set the next one.
        const std::function<void()> hook = std::exchange(whileOpen, nullptr);
        if (hook)
            hook();
    }
    void beep() override {}
    void paintNow() override {}
    void runEnded(const RunEnd& end) override {
        if (end.reported()) {
            results.push_back(*end.result);
            current = ReportText(*end.result);
        } else if (!end.message.isEmpty()) {
            current = end.message;
        }
    }
    int boxes = 0;
    std::vector<RunResult> results;
    QString current;
    std::function<void()> whileOpen;
};

// One core application for the whole fuzzing run.
inline QCoreApplication& FuzzApplication() {
    static int argc = 1;
    static char name[] = "brindle-fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Reads the fuzzer's bytes in order.
struct FuzzInput {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;

    bool more() const { return pos < size; }
    std::uint8_t byte() { return pos < size ? data[pos++] : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
    std::uint32_t u32() { return u16() | (std::uint32_t(u16()) << 16); }
    QByteArray bytes(std::size_t n) {
        n = std::min(n, size - pos);
        QByteArray out(reinterpret_cast<const char*>(data + pos), static_cast<qsizetype>(n));
        pos += n;
        return out;
    }
};
