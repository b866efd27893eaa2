#include "LibraryEngine.h"

#include "measure/Measurement.h"
#include "measure/RunView.h"
#include "platform/netdio/NetDioApi.h"
#include "settings/Constants.h"

#include <QStringEncoder>
#include <array>

LibraryEngine::LibraryEngine(NetDioApi& library, TickCounter& ticks, TestState& state,
                             RunView& view, ExchangeRecorder* recorder)
    : m_library(library), m_ticks(ticks), m_state(state), m_view(view), m_recorder(recorder) {}

void LibraryEngine::start(const LibraryRun& run) {
    if (m_library.NETDIO_Open() != 0) {
        m_view.showMessage(QStringLiteral("NETDIO_Open() Failure !"));
        m_view.beep();
        m_view.runStopped();
        return;
    }
    QStringEncoder encoder(QStringConverter::System, QStringConverter::Flag::Stateless);
    m_host = encoder.encode(run.host);
    // The library takes the port's 16 bits as unsigned.
    if (m_library.NETDIO_Connect(m_host.constData(), static_cast<std::int16_t>(run.port),
                                 run.timeoutMs, run.timeoutMs, run.timeoutMs) != 0) {
        m_view.beep();
        m_view.showMessage(QStringLiteral("Can't connect ") + run.host + QStringLiteral(":") +
                           run.portText);
        m_library.NETDIO_Close();
        m_view.runStopped();
        return;
    }
    m_view.showMessage(PleaseWaitText);
    m_view.paintNow();

    std::array<std::uint8_t, NetDioApi::BufferSize> buffer{};
    const auto result = MeasureClosedLoop(m_state, m_ticks, m_recorder, [&] {
        return m_library.NETDIO_ReadCoil(m_host.constData(), 1, 1, 8, buffer.data()) == 0;
    });
    if (!result) {
        m_view.beep();
        m_view.showMessage(QStringLiteral("NETDIO_ReadCoil() Failure !"));
        m_library.NETDIO_Disconnect();
        m_library.NETDIO_Close();
        m_view.runStopped();
        return;
    }
    m_view.resultReady(*result);
    m_library.NETDIO_Disconnect();
}
