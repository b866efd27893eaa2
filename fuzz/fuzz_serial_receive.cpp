// The serial test's receive step fed arbitrary chunks of bytes.
#include "FuzzWindow.h"
#include "window/MessagesBox.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TheFuzzWindow();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzWindow& f = TheFuzzWindow();
    static bool attached = false;
    if (!attached) {
        f.window->MSComm1->attachLine(&f.line);
        attached = true;
    }
    FuzzInput in{data, size};
    const bool modbus = in.byte() & 1;
    const int address = in.byte();
    (modbus ? f.window->optModbus : f.window->optASCII)->setChecked(true);
    if (!modbus)
        f.window->tbAddr->setText(QString::number(address));
    // Each exchange takes a second of the clock, so a run ends after five.
    f.ticks.setNext(1000, 1000);
    f.line.written.clear();
    f.window->cmdSerTest->click();

    TestState& state = f.window->state();
    const qsizetype requestLength = state.Request.size();
    const qsizetype replyLength = state.Reply.size();
    FUZZ_REQUIRE(f.line.written == state.Request);
    qsizetype fed = 0;
    while (in.more()) {
        const QByteArray chunk = in.bytes(in.byte() % 24);
        if (f.window->MSComm1->PortOpen())
            fed += chunk.size();
        f.line.feed(chunk);
        FUZZ_REQUIRE(state.Count * replyLength <= fed);
        const bool running = f.window->MSComm1->PortOpen();
        FUZZ_REQUIRE(f.line.written.size() == requestLength * (state.Count + (running ? 1 : 0)));
        if (!running) {
            FUZZ_REQUIRE(f.window->Text1->text().startsWith(QLatin1String("Ticks: ")));
            FUZZ_REQUIRE(state.Ticks >= 5000);
        } else {
            FUZZ_REQUIRE(f.window->Text1->text() == QLatin1String("Please wait..."));
            FUZZ_REQUIRE(f.window->MSComm1->InBufferCount() < replyLength);
        }
    }
    f.window->stopRunningTests();
    // What the widgets posted meanwhile (scroll bar updates and the like)
    // is handled as the program's event loop would.
    QCoreApplication::sendPostedEvents();
    return 0;
}
