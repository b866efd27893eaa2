// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "settings/TestSettings.h"

#include <QByteArray>

class Measurement;
class NetDioApi;
class ReplyRule;
class RunView;

// The Ethernet library test: opens the module library, connects, and reads
// in a closed loop for the measurement window, all within start(). Each
// read is an exchange taken by the rule, which may end the run early.
class LibraryEngine {
public:
    LibraryEngine(NetDioApi& library, Measurement& measurement, ReplyRule& rule, RunView& view);

    void start(const LibraryRun& run);

private:
    NetDioApi& m_library;
    Measurement& m_measurement;
    ReplyRule& m_rule;
    RunView& m_view;
    QByteArray m_host; // the host text in the system's 8-bit encoding, NUL-terminated
};
