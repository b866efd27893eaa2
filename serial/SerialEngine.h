// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "LineLink.h"
#include "SerialExchange.h"
#include "measure/LineRequests.h"
#include "measure/PartsRun.h"
#include "settings/TestSettings.h"

#include <QObject>
#include <vector>

class Measurement;
class ReplyRule;
class RunView;
class SerialControl;

// The serial test: a run of one line, its parts the units of a bus (one
// where there is no bus), one request in flight. start() opens the line and
// writes the first request; from then on each receive event of the serial
// control, raised once a whole reply's length is waiting (the window's
// rule) or at any byte (the checked one), hands the bytes to the run, which
// counts the exchange by the rule it was given and writes the next request,
// until the measurement window has passed. Any other event of the line ends
// the run.
class SerialEngine final : public QObject {
    Q_OBJECT
public:
    SerialEngine(SerialControl& line, Measurement& measurement, ReplyRule& rule, RunView& view,
                 QObject* parent = nullptr);

    void start(const SerialRun& run);
    // Ends a run under way: the line is closed and nothing is reported.
    void stop();
    // Ends a run under way with its figures so far.
    void interrupt() { m_run.interrupt(); }

private:
    SerialControl& m_line;
    RunView& m_view;
    ReplyRule& m_rule;
    LineLink m_link;
    SerialExchange m_protocol;
    LineRequests m_requests;
    std::vector<RunDevice> m_devices;
    PartsRun m_run;
};
