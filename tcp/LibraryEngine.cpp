// SPDX-License-Identifier: GPL-3.0-or-later
#include "LibraryEngine.h"

#include "measure/ClosedLoop.h"
#include "measure/RunView.h"
#include "platform/netdio/NetDioApi.h"
#include "settings/Constants.h"

#include <QStringEncoder>
#include <array>

LibraryEngine::LibraryEngine(NetDioApi& library, Measurement& measurement, ReplyRule& rule,
                             RunView& view)
    : m_library(library), m_measurement(measurement), m_rule(rule), m_view(view) {}

// Blocks its caller until the run has ended. Each way out tells the view of the end exactly once
// through runEnded().
void LibraryEngine::start(const LibraryRun& run) {
    if (m_library.NETDIO_Open() != 0) {
        // The text first, then the beep.
        m_view.runEnded(
            RunEnd::failure(RunEnd::Kind::NotOpened, QStringLiteral("NETDIO_Open() Failure !")));
        m_view.beep();
        return;
    }
    QStringEncoder encoder(QStringConverter::System, QStringConverter::Flag::Stateless);
    // Kept in a member because every library call below is given a pointer into it; it must not
    // change while the run lasts.
    m_host = encoder.encode(run.host);
    // The library takes the port's 16 bits as unsigned.
    if (m_library.NETDIO_Connect(m_host.constData(), static_cast<std::int16_t>(run.port),
                                 run.timeoutMs, run.timeoutMs, run.timeoutMs) != 0) {
        m_view.beep();
        m_library.NETDIO_Close();
        m_view.runEnded(
            RunEnd::failure(RunEnd::Kind::NotOpened, QStringLiteral("Can't connect ") + run.host +
                                                         QStringLiteral(":") + run.portText));
        return;
    }
    m_view.showMessage(PleaseWaitText);
    // The loop below does not return to the event loop between exchanges, so the message has to be
    // painted now to be seen during the run.
    m_view.paintNow();

    std::array<std::uint8_t, NetDioApi::BufferSize> buffer{};
    std::optional<RunEnd> end;
    // A request equal to the default one goes through the library's own coil read; any other goes
    // through the general request call. Changing the defaults of `LibraryRun` therefore also
    // changes which call is measured.
    if (run.modbus == LibraryRun().modbus) {
        // The window's read of 8 coils from unit 1.
        end = MeasureClosedLoop(m_measurement, m_rule, [&] {
            return m_library.NETDIO_ReadCoil(m_host.constData(), 1, 1, 8, buffer.data()) == 0;
        });
    } else {
        const ModbusRequest& request = run.modbus;
        end = MeasureClosedLoop(m_measurement, m_rule, [&] {
            ClosedExchange done;
            const std::int32_t status =
                m_library.NETDIO_Request(m_host.constData(), request, done.exceptionCode);
            // An exception reply is still an exchange that was made, since the module answered; it
            // is passed on with its fault for the rule to judge. Any other status but Ok leaves
            // `made` false.
            done.made = status == NetDioApi::Ok || status == NetDioApi::ModbusException;
            if (status == NetDioApi::ModbusException)
                done.fault = ReplyFault::Exception;
            return done;
        });
    }
    // No end means that a call failed, as opposed to a run that ended by its window or its rule.
    if (!end) {
        m_view.beep();
        // The figures are taken before the connection is closed, so the failure is reported with
        // what had been measured until then.
        const RunResult soFar = m_measurement.soFar();
        m_library.NETDIO_Disconnect();
        m_library.NETDIO_Close();
        m_view.runEnded(RunEnd::failure(RunEnd::Kind::Failed,
                                        QStringLiteral("NETDIO_ReadCoil() Failure !"), soFar));
        return;
    }
    m_view.runEnded(*end);
    m_library.NETDIO_Disconnect();
}
