// SPDX-License-Identifier: GPL-3.0-or-later
#include "Scan.h"

#include "StopSignal.h"
#include "platform/HostLookup.h"
#include "platform/SerialControl.h"
#include "platform/SocketControl.h"
#include "platform/TcpTransport.h"
#include "platform/TickCounter.h"
#include "scan/GatewayScanner.h"
#include "scan/LineScanner.h"
#include "settings/Constants.h"
#include "settings/ExitStatus.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <atomic>
#include <cstdio>
#include <unistd.h>

namespace {

// Runs one scan for the command line and reports it as a text table or a JSON object. RunScan
// starts the scanner that the options ask for and runs an event loop until ScanProgress is told
// that the scan has ended. The result it kept then gives the exit status and feeds ScanText or
// ScanJson, which share the helpers for names, times and answers. Progress and failures go to
// stderr, so that stdout holds the report alone.
QString protocolName(SerialProtocol protocol) {
    return protocol == SerialProtocol::ModbusRtu ? QStringLiteral("rtu") : QStringLiteral("ascii");
}

QString parityName(SerialParity parity) {
    return parity == SerialParity::Even  ? QStringLiteral("even")
           : parity == SerialParity::Odd ? QStringLiteral("odd")
                                         : QStringLiteral("none");
}

// The progress line on a terminal, and the loop's end when the scan ends.
class ScanProgress final : public ScanView {
public:
    ScanProgress(QEventLoop& loop, bool shown, bool serial)
        : m_loop(loop), m_shown(shown), m_serial(serial) {}

    void progress(const ScanTry& trying, std::uint64_t done, std::uint64_t total,
                  std::size_t found) override {
        if (!m_shown)
            return;
        // A socket scan has no speed or framing to show, so its line starts at the unit.
        const QString where = m_serial
                                  ? QStringLiteral("%1 bit/s %2 %3, ")
                                        .arg(trying.baud)
                                        .arg(trying.framing.text(), protocolName(trying.protocol))
                                  : QString();
        // The carriage return goes back to the start of the line and the escape clears what
        // follows the new text, so a shorter line leaves no tail of a longer one.
        std::fprintf(stderr, "\r%sunit %d: %llu of %llu asked, %zu found\033[K", qPrintable(where),
                     trying.unit, static_cast<unsigned long long>(done),
                     static_cast<unsigned long long>(total), found);
        // No newline ends the line, so it is pushed out by hand.
        std::fflush(stderr);
        m_written = true;
    }
    void scanEnded(const ScanResult& result) override {
        // Clears the line only if one was drawn: a redirected or quiet stderr gets no escape
        // codes.
        if (m_written)
            std::fputs("\r\033[K", stderr);
        // A copy, so the result stays readable through result() after the scanner's callback has
        // returned.
        m_result = result;
        // Quitting a loop that is not running yet has no effect. The flag lets RunScan see an end
        // that came during start() and not enter the loop, which nothing would then leave.
        m_ended = true;
        m_loop.quit();
    }
    const ScanResult& result() const { return m_result; }
    bool ended() const { return m_ended; }

private:
    QEventLoop& m_loop;
    bool m_shown;
    bool m_serial;
    bool m_written = false;
    bool m_ended = false;
    ScanResult m_result;
};

double microseconds(std::uint64_t ns) {
    // Rounds to a tenth of a microsecond: 1234567 ns is 12345.67 tenths, rounded to 12346, so
    // 1234.6.
    return std::round(static_cast<double>(ns) / 100.0) / 10.0;
}

// `garbled` chooses the last keys: bytes, fault and line_fault for a garbled answer, exception for
// a proper one. The speed and framing keys appear for a serial scan only.
QJsonObject answerJson(const ScanOptions& options, const ScanAnswer& answer, bool garbled) {
    QJsonObject object{{QStringLiteral("unit"), answer.tried.unit}};
    if (options.kind == ScanOptions::Kind::Serial) {
        object[QStringLiteral("baud")] = answer.tried.baud;
        object[QStringLiteral("parity")] = parityName(answer.tried.framing.parity);
        object[QStringLiteral("stop_bits")] = answer.tried.framing.stopBits;
        object[QStringLiteral("data_bits")] = answer.tried.framing.dataBits;
        object[QStringLiteral("protocol")] = protocolName(answer.tried.protocol);
    }
    object[QStringLiteral("response_us")] = microseconds(answer.responseNs);
    if (garbled) {
        object[QStringLiteral("bytes")] = answer.bytes;
        // With no bytes there is no reply for a fault to describe, so the fault is null and
        // line_fault has to tell the rest.
        object[QStringLiteral("fault")] =
            answer.bytes ? QJsonValue(ReplyFaultName(answer.fault)) : QJsonValue(QJsonValue::Null);
        object[QStringLiteral("line_fault")] = answer.lineFault;
    } else {
        // A unit that replies with an exception is still listed as found; null marks a reply
        // without one.
        object[QStringLiteral("exception")] = answer.exceptionCode
                                                  ? QJsonValue(int(*answer.exceptionCode))
                                                  : QJsonValue(QJsonValue::Null);
    }
    return object;
}

QString answerRow(const ScanOptions& options, const ScanAnswer& answer, const QString& note) {
    // The widths match the headers in ScanText: 4 for the unit, then a space and 7, 7 and 8 for
    // the serial columns, and a space and 12 for the time. A change to one needs the same change
    // to the other.
    QString row = QStringLiteral("%1").arg(answer.tried.unit, 4);
    if (options.kind == ScanOptions::Kind::Serial)
        row += QStringLiteral(" %1 %2 %3")
                   .arg(answer.tried.baud, 7)
                   .arg(answer.tried.framing.text(), 7)
                   .arg(protocolName(answer.tried.protocol), 8);
    row += QStringLiteral(" %1  %2").arg(microseconds(answer.responseNs), 12, 'f', 1).arg(note);
    // An empty note leaves the two spaces that stood before it, which are trimmed here.
    while (row.endsWith(QLatin1Char(' ')))
        row.chop(1);
    return row + QLatin1Char('\n');
}

} // namespace

int ScanExitStatus(const ScanResult& result) {
    // Tested first: a scan that failed midway counts as cut short even if some units had answered
    // by then.
    if (result.failure)
        return ExitCutShort;
    return result.found.empty() ? ExitThreshold : ExitPassed;
}

QString ScanText(const ScanOptions& options, const ScanResult& result) {
    const bool serial = options.kind == ScanOptions::Kind::Serial;
    const QString header = serial ? QStringLiteral("unit    baud framing protocol  response us\n")
                                  : QStringLiteral("unit  response us\n");
    QString text;
    // The header is written only above rows; with nothing found, one sentence takes the place of
    // the table.
    if (result.found.empty()) {
        text += QStringLiteral("no unit answered (%1 asked)\n").arg(result.tries);
    } else {
        text += header;
        for (const ScanAnswer& answer : result.found)
            text += answerRow(options, answer,
                              answer.exceptionCode
                                  ? QStringLiteral("exception %1").arg(*answer.exceptionCode)
                                  : QString());
    }
    // The second table repeats the header and uses the note for what arrived, such as the count of
    // bytes and the fault, or "line error" when no byte did.
    if (!result.garbled.empty()) {
        text +=
            QStringLiteral("\ngarbled answers (another framing or speed, most often):\n") + header;
        for (const ScanAnswer& answer : result.garbled)
            text += answerRow(options, answer,
                              answer.bytes ? QStringLiteral("%1 bytes, %2")
                                                 .arg(answer.bytes)
                                                 .arg(ReplyFaultName(answer.fault))
                                           : QStringLiteral("line error"));
    }
    if (!result.closedOn.empty()) {
        QStringList units;
        for (const std::uint8_t unit : result.closedOn)
            units << QString::number(unit);
        text += QStringLiteral("\nnot known: the server closed the connection on units %1, "
                               "asked twice\n")
                    .arg(units.join(QStringLiteral(", ")));
    }
    // Each entry begins with a newline and ends without one, so the line after the loop closes the
    // last. The totals begin with a newline too, which makes the blank line between.
    for (const QString& refused : result.refused)
        text += QStringLiteral("\nnot tried: %1").arg(refused);
    if (!result.refused.empty())
        text += QLatin1Char('\n');
    text += QStringLiteral("\n%1 requests in %2 s%3\n")
                .arg(result.tries)
                .arg(static_cast<double>(result.elapsedNs) / 1e9, 0, 'f', 2)
                .arg(result.interrupted ? QStringLiteral(", interrupted") : QString());
    return text;
}

// The exit status is passed in rather than worked out again, so the report names the one that the
// process returns.
QJsonObject ScanJson(const ScanOptions& options, const ScanResult& result, int exitStatus) {
    QJsonObject report;
    const bool serial = options.kind == ScanOptions::Kind::Serial;
    report[QStringLiteral("scan")] = serial ? QStringLiteral("serial") : QStringLiteral("socket");
    if (serial) {
        report[QStringLiteral("device")] = options.serial.device;
    } else {
        report[QStringLiteral("host")] = options.socket.host;
        report[QStringLiteral("port")] = options.socket.port;
    }
    QJsonArray found;
    for (const ScanAnswer& answer : result.found)
        found.append(answerJson(options, answer, false));
    QJsonArray garbled;
    for (const ScanAnswer& answer : result.garbled)
        garbled.append(answerJson(options, answer, true));
    QJsonArray refused;
    for (const QString& why : result.refused)
        refused.append(why);
    report[QStringLiteral("found")] = found;
    report[QStringLiteral("refused")] = refused;
    report[QStringLiteral("garbled")] = garbled;
    QJsonArray closedOn;
    for (const std::uint8_t unit : result.closedOn)
        closedOn.append(unit);
    // Only a socket scan has a connection for a server to close, so a serial report leaves the key
    // out instead of giving an empty list.
    if (!serial)
        report[QStringLiteral("closed_on")] = closedOn;
    // QJsonValue has no constructor for an unsigned 64-bit number, so the count is made signed.
    report[QStringLiteral("requests")] = static_cast<qint64>(result.tries);
    // Tenths of a millisecond: 1234567890 ns is 12345.68 tenths, rounded to 12346, so 1234.6.
    report[QStringLiteral("elapsed_ms")] =
        std::round(static_cast<double>(result.elapsedNs) / 1e5) / 10.0;
    // Zero or less means that no fixed timeout was set, and is reported as null rather than as a
    // time.
    const std::int32_t timeoutMs = serial ? options.serial.timeoutMs : options.socket.timeoutMs;
    report[QStringLiteral("timeout_ms")] =
        timeoutMs > 0 ? QJsonValue(timeoutMs) : QJsonValue(QJsonValue::Null);
    report[QStringLiteral("interrupted")] = result.interrupted;
    report[QStringLiteral("error")] =
        result.failure ? QJsonValue(*result.failure) : QJsonValue(QJsonValue::Null);
    report[QStringLiteral("exit_status")] = exitStatus;
    return report;
}

int RunScan(const ScanOptions& options) {
    // The clock, loop and view are declared before the scanners that are given references to them,
    // so they are destroyed after them. Keep that order.
    MonotonicNanoClock clock;
    QEventLoop loop;
    const bool serial = options.kind == ScanOptions::Kind::Serial;
    // The progress line needs a terminal on stderr; whether stdout is redirected makes no
    // difference.
    ScanProgress view(loop, ::isatty(STDERR_FILENO) == 1 && !options.quiet, serial);
    std::atomic<bool> stopFlag{false};
    StopSignal stopSignal(stopFlag);

    SerialControl line;
    LineScanner lineScanner(line, clock, view);
    SystemHostLookup hostLookup;
    Readiness readiness;
    // The socket owns its transport, while the lookup and readiness are only lent to it and so are
    // declared above.
    SocketControl socket(std::make_unique<TcpTransport>(hostLookup, readiness, ConnectTimeoutMs));
    GatewayScanner gatewayScanner(socket, clock, view);
    if (serial) {
        // A stop only interrupts the scanner. The loop is left through scanEnded(), so the report
        // still covers what was found until then.
        QObject::connect(&stopSignal, &StopSignal::stopAsked, &loop,
                         [&lineScanner] { lineScanner.interrupt(); });
        lineScanner.start(options.serial);
    } else {
        QObject::connect(&stopSignal, &StopSignal::stopAsked, &loop,
                         [&gatewayScanner] { gatewayScanner.interrupt(); });
        gatewayScanner.start(options.socket);
    }
    if (!view.ended()) // a scan that could not start has ended already
        loop.exec();

    // Refers to the copy inside `view`, which lives until the function returns.
    const ScanResult& result = view.result();
    const int status = ScanExitStatus(result);
    if (result.failure)
        std::fprintf(stderr, "brindle: %s\n", qPrintable(*result.failure));
    // JSON is written after a failure as well, with the reason under "error". The text report is
    // left out then, as stderr has already named the reason.
    if (options.json)
        std::fputs(QJsonDocument(ScanJson(options, result, status))
                       .toJson(QJsonDocument::Indented)
                       .constData(),
                   stdout);
    else if (!result.failure)
        std::fputs(ScanText(options, result).toUtf8().constData(), stdout);
    return status;
}
