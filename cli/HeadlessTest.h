// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "OptionReading.h"
#include "RunOptions.h"
#include "measure/RunEnd.h"
#include "platform/WireTap.h"

#include <QCommandLineParser>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>
#include <vector>

class HeadlessContext;
class HeadlessRun;
struct RunPart;
struct RunReportInput;

// One test that `brindle run` knows, with all that is particular to it:
// adding a test, or another kind of target, adds an entry here.
struct HeadlessTestEntry {
    const char* name = nullptr;    // the command's word and the reports' "test": "serial"
    const char* summary = nullptr; // its line in `brindle run --help`
    // Its own options, and their reading into the run's settings.
    QList<QCommandLineOption> (*options)() = nullptr;
    OptionCheck (*read)(const QCommandLineParser& parser, RunOptions& options) = nullptr;
    // Its settings under the names the JSON's `settings` gives them.
    void (*settingsJson)(const RunOptions& options, QJsonObject& settings) = nullptr;
    // What the run measures, for a title: "127.0.0.1:1502".
    QString (*where)(const RunOptions& options) = nullptr;
    // Starts its engine with the engine's controls and returns the run's end.
    RunEnd (*run)(HeadlessContext& context) = nullptr;
    // The most exchanges a second its link allows, where it has a limit.
    std::optional<double> (*rateLimit)(const RunOptions& options) = nullptr;
    // The parts of a run that measured several at once, each with its
    // figures; none for a test that measures one.
    std::vector<RunPart> (*parts)(const RunOptions& options, const HeadlessRun& run) = nullptr;
    // Its engine makes what was lost again by itself with --reconnect, and
    // counts time-outs in a row for each connection: the run is not
    // started over, and the recorder counts none in a row.
    bool reconnectsItself = false;
    // It can wait for every reply as long as it takes (--timeout 0) and
    // still end at its time when nothing comes.
    bool waitsWithoutTimeout = false;
    // What its connections or its line send and receive can be captured
    // (--capture), and as what.
    CaptureLink capture = CaptureLink::None;
    // The kernel stamps its connections, and its reports give the kernel's
    // response times; else, where its reports say why they give none,
    // the reason.
    bool kernelStamped = false;
    const char* noKernelTimesWhy = nullptr;
    // Its lines or connections, over which a paced or open-loop run is
    // shared; none: it runs neither.
    std::size_t (*links)(const RunOptions& options) = nullptr;
};
