// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunFacts.h"
#include "RunOptions.h"
#include "measure/ExchangeRecorder.h"
#include "measure/PartsRun.h"
#include "measure/RunEnd.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DioApi;
class HostLookup;
class Measurement;
class NetDioApi;
class QEventLoop;
class ReplyRule;
class RunStop;
class TerminalView;
class WireTaps;

// What a headless run drives: the clock its recorder reads (the run's
// counter is read off it), the window's libraries and host lookup.
struct HeadlessServices {
    NanoClock& clock;
    NetDioApi& library;
    DioApi& driver;
    HostLookup& hostLookup;
    int connectTimeoutMs;
};

// What a test's entry runs its engine with.
class HeadlessContext {
public:
    HeadlessContext(const RunOptions& options, HeadlessServices& services, Measurement& measurement,
                    ReplyRule& rule, TerminalView& view, QEventLoop& loop, RunStop& stop,
                    ExchangeRecorder& recorder, std::vector<RunDevice>& devices, WireTaps& wire);

    const RunOptions& options;
    HeadlessServices& services;
    Measurement& measurement;
    ReplyRule& rule;
    TerminalView& view;
    ExchangeRecorder& recorder;
    // What the test found out beyond the figures, if anything.
    std::unique_ptr<RunFacts> facts;
    // A run of several devices (targets): how each went, as it goes.
    std::vector<RunDevice>& devices;
    // Where each loop's connections tell what they send and receive.
    WireTaps& wire;

    // Runs the event loop for `ms`, or until a stop is asked: false then.
    bool pause(int ms);

    // Runs the event loop until the view has the run's end, and returns it.
    // A stop asked meanwhile calls `interrupt`, which should end the run
    // with its figures so far.
    RunEnd waitForEnd(const std::function<void()>& interrupt = {});

private:
    QEventLoop& m_loop;
    RunStop& m_stop;
};
