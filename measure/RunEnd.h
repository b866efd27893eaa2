// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunResult.h"

#include <QString>
#include <cstdint>
#include <optional>

// How a run ended, as one value: every run, in the window or on the command
// line, ends through its view with one of these. The window turns it into
// its texts; the command line into an exit status and its reports, without
// reading any text back.
struct RunEnd {
    enum class Kind {
        // Ends with a report.
        Finished,    // the measurement window has passed
        CountLimit,  // the count limit was reached before the window passed
        ErrorLimit,  // as many time-outs and bad replies as the run allowed
        Silent,      // as many time-outs in a row as a run that reconnects allows
        Interrupted, // stopped from outside, with the figures so far
        // Ends without one.
        NotOpened,    // the line, device, library or connection could not be opened or set up
        Refused,      // the connection was refused
        NotAnswered,  // the connection attempt was not answered in time
        HostNotFound, // the host is not known
        ClosedByPeer, // the module closed the connection in an orderly way
        Reset,        // the connection was reset
        Failed,       // the line, device, connection, library or driver failed
    };

    Kind kind = Kind::Finished;
    // What the window shows for an end without a report.
    QString message;
    // The report of a run that ended with one; the figures so far of a run
    // that failed on the way; none for a run that never began.
    std::optional<RunResult> result;
    // The control's, library's or system's number for a failure, where it
    // has one (10061, the line's event code); 0 where not.
    std::int32_t code = 0;
    // What went wrong, in words, where the message gives only a number or
    // a name; may be empty.
    QString reason;
    // A device that reconnecting gave up: after so many tries in a row in
    // vain; 0 where it was not given up.
    std::int32_t givenUpAfterTries = 0;

    // Whether the run ends with its report.
    bool reported() const { return kind <= Kind::Interrupted && result.has_value(); }

    static RunEnd report(Kind kind, const RunResult& result) {
        RunEnd end;
        end.kind = kind;
        end.result = result;
        return end;
    }
    static RunEnd failure(Kind kind, const QString& message,
                          std::optional<RunResult> soFar = std::nullopt) {
        RunEnd end;
        end.kind = kind;
        end.message = message;
        end.result = soFar;
        return end;
    }
};
