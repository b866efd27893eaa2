// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunOptions.h"

#include <QJsonObject>
#include <QString>
#include <cstdio>
#include <memory>
#include <vector>

class ExchangeRecorder;
class HeadlessRun;
class IntervalSinks;
class SampleQueue;
class ServedFigures;
class WireTaps;
struct RunOutcome;

// What a run is given to tell as it goes.
struct RunWiring {
    IntervalSinks& intervals;
    SampleQueue* samples = nullptr; // each response time, for an output that writes them
    WireTaps* capture = nullptr;    // what the connections send and receive
};

// One run's figures as the program reports them.
struct ReportedRun {
    int status = 0;
    QJsonObject json; // its JSON report
    QString text;     // its text report; empty for a run that never began
};

// One of the outputs of `brindle run` (text, JSON, JSON lines, metrics,
// samples, plot, the output file), picked from the options once. The runs
// tell each output in turn: before any run, before and during each run,
// once it is over and reported, and once all are. A hook returns false
// when what it writes could not be written, with `failure` saying why;
// that cuts the runs short, and the failure is told on standard error.
class RunOutput {
public:
    virtual ~RunOutput() = default;
    // Before the first run: a file for all the runs is opened.
    virtual bool prepare(QString& /*failure*/) { return true; }
    // Before each run, so that a path that cannot be written is known
    // before anything is measured.
    virtual bool open(QString& /*failure*/) { return true; }
    // What the run tells it as it goes.
    virtual void wire(RunWiring& /*wiring*/) {}
    virtual void started(const HeadlessRun& /*run*/) {}
    // The run is over; its report is made after this.
    virtual bool finish(const RunOutcome& /*outcome*/, const ExchangeRecorder& /*recorder*/,
                        QString& /*failure*/) {
        return true;
    }
    // The run's report is made; `runNumber` 0 for a run that is not repeated.
    virtual void reported(const ReportedRun& /*run*/, int /*runNumber*/) {}
    // Every run is reported: `document` is the JSON of all of them.
    virtual bool allReported(const std::vector<QJsonObject>& /*reports*/,
                             const QJsonObject& /*document*/, QString& /*failure*/) {
        return true;
    }
};

// The outputs `options` ask for, in the order they are told; `out` is
// where the reports go (standard output, or standard error when the
// samples take it); `served`, if any, what `brindle serve` serves.
std::vector<std::unique_ptr<RunOutput>> RunOutputsOf(const RunOptions& options, std::FILE* out,
                                                     ServedFigures* served = nullptr);
