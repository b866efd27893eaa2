// SPDX-License-Identifier: GPL-3.0-or-later
#include "Doctor.h"

#include "LinkReport.h"
#include "ReportLine.h"
#include "platform/SerialControl.h"
#include "platform/SerialLink.h"
#include "serial/LineLimit.h"
#include "settings/ExitStatus.h"

#include <cstdio>

// Everything that needs the open line is gathered first and the line is closed; the report, the
// advice and the exit status are then worked out from those copies.
int RunDoctor(const DoctorOptions& options) {
    SerialControl line;
    SerialLineSettings settings;
    settings.baud = options.serial.baud;
    settings.keepLatency = options.serial.keepLatency;
    settings.rs485 = options.serial.rs485;
    if (!line.open(options.serial.device, options.serial.device, settings)) {
        std::fprintf(stderr, "brindle: %s\n", qPrintable(line.openError()));
        return ExitCutShort;
    }
    // Read while the line is open: what a run on it would get.
    const LinkFindings link{ReadSerialLinkFacts(options.serial.device, options.sysRoot),
                            line.latencyRequest()};
    const Rs485State rs485 = line.rs485State();
    line.close();
    const SerialRun& run = options.serial;
    // The system name is added where the path does not already end with it: for "ttyUSB0", the
    // path /dev/ttyUSB0 gets nothing, while /dev/modem is followed by " (ttyUSB0)".
    const QString name =
        link.facts.systemName.isEmpty() || run.device.endsWith(link.facts.systemName)
            ? QString()
            : QStringLiteral(" (%1)").arg(link.facts.systemName);
    const QString limit =
        QStringLiteral("%1 msg/sec at %2 bit/s %3, %4")
            .arg(SerialLineLimit(run), 0, 'f', 1)
            .arg(run.baud)
            .arg(run.framing.text())
            .arg(run.protocol == SerialProtocol::ModbusRtu ? QStringLiteral("Modbus/RTU")
                                                           : QStringLiteral("ASCII"));
    // Written with fputs, not as a printf format, so a "%" in a device path is printed as it
    // stands.
    std::fputs(qPrintable(ReportLine(QStringLiteral("device"), run.device + name) +
                          ReportLine(QStringLiteral("line limit"), limit) + LinkText(link, run) +
                          ReportLine(QStringLiteral("rs-485"), rs485.text())),
               stdout);
    const QString advice = LatencyAdvice(link);
    if (!advice.isEmpty())
        std::fputs(qPrintable(QStringLiteral("\n") + advice), stdout);
    if (IsPseudoTerminal(run.device))
        std::fputs(qPrintable(QStringLiteral("\nA pseudo-terminal passes bytes at once, whatever "
                                             "its speed: a run on it\nis not paced by the line, "
                                             "and its rate can be far above the\nline limit "
                                             "(the window's Speed too).\n")),
                   stdout);
    std::fputs(qPrintable(QStringLiteral("\n") + rs485.advice() + QLatin1Char('\n')), stdout);
    // Something holds the loop below what the line allows: the timer.
    const auto cap = link.facts.latencyCapPerSecond();
    // With no cap known the result is a pass. Otherwise the cap must be strictly below the limit
    // to count: a cap of 60 messages a second against a limit of 100 gives ExitThreshold, while a
    // cap of 100 or more passes. The other advice printed above does not change the status.
    return cap && *cap < SerialLineLimit(run) ? ExitThreshold : ExitPassed;
}
