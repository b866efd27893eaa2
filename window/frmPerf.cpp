// SPDX-License-Identifier: GPL-3.0-or-later
#include "frmPerf.h"

#include "platform/SerialLink.h"

#include "FocusLeaveGuard.h"
#include "MessagesBox.h"
#include "driver/DeviceBrowser.h"
#include "driver/DriverState.h"
#include "driver/PortReadEngine.h"
#include "platform/SerialControl.h"
#include "platform/SocketControl.h"
#include "platform/TcpTransport.h"
#include "platform/UserNotifier.h"
#include "serial/SerialEngine.h"
#include "settings/BoxChecks.h"
#include "tcp/LibraryEngine.h"
#include "tcp/SocketEngine.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <limits>

namespace {

// The layout is given in twips; at 96 dpi 15 twips make a pixel.
constexpr int px(int twips) {
    return twips / 15;
}

QRect twipRect(int left, int top, int width, int height) {
    return QRect(px(left), px(top), px(width), px(height));
}

// "MS Sans Serif" where it is installed; else a sans-serif of the same
// widths where there is one, so that captions fit their controls as laid
// out; else the platform's sans-serif.
QFont windowFont(qreal pointSize, bool bold) {
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

QFont headingFont() {
    return windowFont(12, true);
}

QFont buttonFont() {
    return windowFont(9.75, true);
}

// Whether a control shows its whole caption in the font it has.
bool captionFits(const QWidget* w) {
    if (auto* button = qobject_cast<const QAbstractButton*>(w))
        return button->sizeHint().width() <= button->width();
    if (auto* label = qobject_cast<const QLabel*>(w))
        return label->fontMetrics().horizontalAdvance(label->text()) <=
               label->contentsRect().width();
    return true;
}

// Captions of one kind (the headings, the Test buttons, the other labels
// and options) share one size: the largest, from the one asked for down,
// at which every one of them fits its control in the font actually chosen.
// The families asked for are not on every machine, and the one the system
// takes in their place may be wider.
void fitCaptions(const QList<QWidget*>& kind) {
    constexpr qreal smallest = 6.0;
    constexpr qreal step = 0.25;
    QFont font = kind.first()->font();
    const auto allFit = [&] { return std::all_of(kind.begin(), kind.end(), captionFits); };
    while (!allFit() && font.pointSizeF() - step >= smallest) {
        font.setPointSizeF(font.pointSizeF() - step);
        for (QWidget* w : kind)
            w->setFont(font);
    }
}

// The text boxes take text of any length; a line edit's own limit is 32767.
void liftLengthLimit(QLineEdit* box) {
    box->setMaxLength(std::numeric_limits<int>::max());
}

template <typename W> W* place(QWidget* parent, const char* name, QRect geometry) {
    auto* w = new W(parent);
    w->setObjectName(QLatin1String(name));
    w->setGeometry(geometry);
    return w;
}

QLabel* label(QWidget* parent, const char* name, const char* caption, QRect geometry,
              bool heading = false) {
    auto* l = place<QLabel>(parent, name, geometry);
    l->setText(QLatin1String(caption));
    if (heading)
        l->setFont(headingFont());
    return l;
}

QPushButton* testButton(QWidget* parent, const char* name, QRect geometry) {
    auto* b = place<QPushButton>(parent, name, geometry);
    b->setText(QStringLiteral("Test"));
    b->setFont(buttonFont());
    b->setAutoDefault(false);
    return b;
}

QRadioButton* option(QWidget* parent, const char* name, const char* caption, QRect geometry) {
    auto* o = place<QRadioButton>(parent, name, geometry);
    o->setText(QLatin1String(caption));
    return o;
}

QComboBox* dropDown(QWidget* parent, const char* name, QRect geometry,
                    const QStringList& items = {}) {
    auto* c = place<QComboBox>(parent, name, geometry);
    c->addItems(items);
    return c;
}

// A horizontal line from x1 to x2 at y, all in twips.
QFrame* line(QWidget* parent, const char* name, int x1, int x2, int y) {
    auto* f = place<QFrame>(parent, name,
                            QRect(px(std::min(x1, x2)), px(y), px(std::abs(x2 - x1)) + 1, 1));
    f->setFrameShape(QFrame::HLine);
    f->setFrameShadow(QFrame::Plain);
    f->setLineWidth(1);
    return f;
}

// For a list that takes typed text: the entry selected is the one the box
// shows, and typed text that is no entry selects none, so that nothing is
// done with an entry the box no longer shows.
void selectEntryShown(QComboBox* box, const QString& text) {
    const int shown = box->findText(text);
    if (shown == box->currentIndex())
        return;
    QLineEdit* edit = box->lineEdit();
    const int cursor = edit->cursorPosition();
    box->setCurrentIndex(shown);
    if (shown < 0) {
        // Selecting no entry empties the text; the user's text stays.
        edit->setText(text);
        edit->setCursorPosition(cursor);
    }
}

} // namespace

frmPerf::frmPerf(FormServices services, FormOptions options, QWidget* parent)
    : QWidget(parent), m_services(services), m_options(std::move(options)),
      m_measurement(services.ticks), m_driver(std::make_unique<DriverState>()) {
    setObjectName(QStringLiteral("frmPerf"));
    setWindowTitle(QStringLiteral("Performance"));
    QIcon icon;
    for (const char* size : {"48", "256"})
        icon.addFile(QStringLiteral(":/brindle/brindle-%1.png").arg(QLatin1String(size)));
    setWindowIcon(icon);
    setFont(windowFont(8, false));
    resize(px(5175), px(6675));
    buildControls();
    setFocusOrder();

    m_serialLine =
        new SerialControl(std::make_unique<SerialPortDevice>(), NoWireTap::instance(), this);
    m_serialLine->setObjectName(QStringLiteral("MSComm1"));
    m_socketControl =
        new SocketControl(std::make_unique<TcpTransport>(services.hostLookup, services.readiness,
                                                         m_options.connectTimeoutMs),
                          this);
    m_socketControl->setObjectName(QStringLiteral("Winsock1"));

    RunView& view = *this;
    m_serialTest = std::make_unique<SerialEngine>(*m_serialLine, m_measurement, m_rule, view);
    m_socketTest = std::make_unique<SocketEngine>(*m_socketControl, m_measurement, m_rule, view);
    m_libraryTest = std::make_unique<LibraryEngine>(services.netdio, m_measurement, m_rule, view);
    m_browser = std::make_unique<DeviceBrowser>(services.dio, *m_driver, view);
    m_portReadTest =
        std::make_unique<PortReadEngine>(services.dio, *m_driver, m_measurement, m_rule, view);
    setStartValues();
    connectHandlers();
}

frmPerf::~frmPerf() {
    stopRunningTests();
}

void frmPerf::buildControls() {
    label(this, "Label1", "Serial Module DIO Performance Test", twipRect(120, 120, 5055, 255),
          true);
    label(this, "Label2", "Port", twipRect(120, 600, 1215, 255));
    label(this, "Label3", "Speed", twipRect(1440, 600, 1215, 255));
    label(this, "Label4", "Address", twipRect(2760, 600, 615, 255));
    m_serialPort = dropDown(this, "cbComm", twipRect(120, 840, 1215, 315),
                            {QStringLiteral("COM1"), QStringLiteral("COM2")});
    QStringList speeds;
    for (const std::int32_t speed : SerialSpeeds)
        speeds << QString::number(speed);
    m_speed = dropDown(this, "cbSpeed", twipRect(1440, 840, 1215, 315), speeds);
    m_address = place<QLineEdit>(this, "tbAddr", twipRect(2760, 840, 615, 285));
    m_serialTestButton = testButton(this, "cmdSerTest", twipRect(3480, 1080, 1575, 495));
    label(this, "Label12", "Protocol", twipRect(120, 1320, 735, 255));
    m_ascii = option(this, "optASCII", "ASCII", twipRect(960, 1320, 855, 255));
    m_modbus = option(this, "optModbus", "MODBUS/RTU", twipRect(1800, 1320, 1575, 255));
    line(this, "Line1", 120, 5040, 1680);

    label(this, "Label5", "Ethernet Module DIO Performance Test", twipRect(120, 1920, 5055, 255),
          true);
    label(this, "Label6", "Host address", twipRect(120, 2280, 1215, 255));
    label(this, "Label7", "Port", twipRect(1800, 2280, 975, 255));
    m_host = place<QLineEdit>(this, "tbHost", twipRect(120, 2520, 1575, 285));
    m_port = place<QLineEdit>(this, "tbPort", twipRect(1800, 2520, 975, 285));
    m_ethernetTestButton = testButton(this, "cmdTCPTest", twipRect(3480, 2400, 1575, 495));
    m_library = option(this, "optNETDIO", "NETDIO.DLL", twipRect(120, 2880, 1575, 255));
    m_socket = option(this, "optWinsock", "WINSOCK.OCX", twipRect(1800, 2880, 1455, 255));
    line(this, "Line2", 5040, 120, 3240);

    label(this, "Label11", "DLL Driver DIO Performance Test", twipRect(120, 3360, 5055, 255), true);
    label(this, "Label10", "Device", twipRect(120, 3720, 1215, 255));
    m_devices = dropDown(this, "lstDevice", twipRect(120, 3960, 3255, 315));
    m_driverTestButton = testButton(this, "cmdDLLTest", twipRect(3480, 3840, 1575, 495));
    label(this, "Label9", "Module", twipRect(120, 4320, 1215, 255));
    label(this, "Label8", "Channel", twipRect(2760, 4320, 615, 255));
    m_modules = dropDown(this, "lstModule", twipRect(120, 4560, 2535, 315));
    m_channels = dropDown(this, "lstChannel", twipRect(2760, 4560, 2295, 315));
    m_channels->setEditable(true);
    m_channels->setInsertPolicy(QComboBox::NoInsert);
    line(this, "Line3", 120, 5040, 5040);

    label(this, "Label13", "Messages", twipRect(120, 5160, 1215, 255));
    m_messages = place<MessagesBox>(this, "Text1", twipRect(120, 5400, 4935, 1215));
    m_messages->setTabChangesFocus(true);

    for (QLineEdit* box : {m_address, m_host, m_port, m_channels->lineEdit()})
        liftLengthLimit(box);
    QMap<QString, QList<QWidget*>> kinds;
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w))
            kinds[w->font().key()] << w;
    for (const QList<QWidget*>& kind : kinds)
        fitCaptions(kind);

    // One exclusive group across the serial and Ethernet sections.
    m_optionGroup = new QButtonGroup(this);
    for (QRadioButton* o : {m_ascii, m_modbus, m_library, m_socket})
        m_optionGroup->addButton(o);
    m_optionGroup->setExclusive(true);
}

void frmPerf::setFocusOrder() {
    QWidget* const order[] = {m_serialPort,
                              m_speed,
                              m_serialTestButton,
                              m_address,
                              m_host,
                              m_port,
                              m_ethernetTestButton,
                              m_messages,
                              m_driverTestButton,
                              m_modules,
                              m_devices,
                              m_channels,
                              m_ascii,
                              m_modbus,
                              m_library,
                              m_socket};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
    m_serialPort->setFocus(Qt::OtherFocusReason);
}

void frmPerf::setStartValues() {
    // Each port tells which device it is. A pseudo-terminal passes bytes at
    // once, whatever the speed: a rate measured on it is not paced by a line
    // (the Messages box keeps its text; the tip says it).
    for (int port = 1; port <= 2; ++port) {
        const QString& device = port == 1 ? m_options.com1 : m_options.com2;
        QString tip = QStringLiteral("COM%1: %2").arg(port).arg(device);
        if (IsPseudoTerminal(device))
            tip += QStringLiteral(", a pseudo-terminal: it passes bytes at once, whatever the "
                                  "Speed, so its rate is not paced by a line");
        m_serialPort->setItemData(port - 1, tip, Qt::ToolTipRole);
    }
    m_serialPort->setCurrentIndex(0);
    m_speed->setCurrentIndex(0);
    m_address->setText(QStringLiteral("01"));
    m_host->setText(m_options.host);
    m_port->setText(m_options.port);
    m_ascii->setChecked(true);
}

void frmPerf::connectHandlers() {
    connect(m_ascii, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            selectAscii();
    });
    connect(m_modbus, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            selectModbus();
    });
    connect(m_serialTestButton, &QPushButton::clicked, this, &frmPerf::startSerialTest);
    connect(m_ethernetTestButton, &QPushButton::clicked, this, &frmPerf::startEthernetTest);
    connect(m_driverTestButton, &QPushButton::clicked, this, &frmPerf::startPortReadTest);
    connect(m_devices, &QComboBox::activated, this, &frmPerf::chooseDevice);
    connect(m_modules, &QComboBox::activated, this, &frmPerf::chooseModule);
    connect(m_channels, &QComboBox::editTextChanged, m_channels,
            [box = m_channels](const QString& text) { selectEntryShown(box, text); });
    m_focusGuard = new FocusLeaveGuard(this);
    m_focusGuard->guard(m_address, [this] { return checkAddress(); });
    m_focusGuard->guard(m_port, [this] { return checkPort(); });
}

void frmPerf::showMessage(const QString& text) {
    m_messages->setText(text);
}

void frmPerf::showBox(const QString& text, const QString& title) {
    m_services.notifier.messageBox(this, text, title.isEmpty() ? AppName : title);
}

void frmPerf::beep() {
    m_services.notifier.beep();
}

void frmPerf::paintNow() {
    repaint();
}

void frmPerf::runEnded(const RunEnd& end) {
    if (!end.reported()) {
        // Why the run did not start or stopped; a module that never answers
        // leaves "Please wait..." standing.
        if (!end.message.isEmpty())
            showMessage(end.message);
        return;
    }
    // The first line replaces what the box held; the second is added to it.
    m_messages->setText(ReportFirstLine(*end.result));
    m_messages->setText(m_messages->text() + ReportSecondLine(*end.result));
}

void frmPerf::stopRunningTests() {
    m_serialTest->stop();
    m_socketTest->stop();
}

void frmPerf::startSerialTest() {
    SerialRun run;
    run.protocol = m_modbus->isChecked() ? SerialProtocol::ModbusRtu : SerialProtocol::Ascii;
    if (run.protocol == SerialProtocol::Ascii) {
        // The address box's check keeps it within 0 to 255; a text that
        // slipped past it would make a frame no module understands.
        const auto address = AcceptedAddress(m_address->text());
        if (!address) {
            showMessage(InvalidAddressText);
            return;
        }
        run.address = *address;
    }
    stopRunningTests();
    const int port = m_serialPort->currentIndex() + 1;
    run.portName = QStringLiteral("COM%1").arg(port);
    run.device = port == 1 ? m_options.com1 : m_options.com2;
    run.baud = m_speed->currentText().toInt();
    run.keepLatency = m_options.keepLatency;
    m_serialTest->start(run);
}

void frmPerf::startEthernetTest() {
    // Either method measures the port the box shows or none: a port outside
    // 1 to 65535 is refused as the box's own check refuses it, never wrapped.
    const auto port = AcceptedPort(m_port->text());
    if (!port) {
        showBox(InvalidPortText);
        return;
    }
    stopRunningTests();
    const auto portNumber = static_cast<std::uint16_t>(*port);
    if (m_socket->isChecked())
        m_socketTest->start(SocketRun{m_host->text(), portNumber});
    else
        m_libraryTest->start(LibraryRun{m_host->text(), portNumber, m_port->text()});
}

void frmPerf::startPortReadTest() {
    const auto selected = static_cast<std::int16_t>(m_channels->currentIndex());
    if (selected < 0)
        return;
    stopRunningTests();
    m_portReadTest->start(PortRun{static_cast<std::uint16_t>(selected)});
}

void frmPerf::selectAscii() {
    m_address->setEnabled(true);
}

void frmPerf::selectModbus() {
    m_address->setText(QStringLiteral("01"));
    m_address->setEnabled(false);
}

bool frmPerf::checkAddress() {
    const auto address = AcceptedAddress(m_address->text());
    if (!address) {
        showMessage(InvalidAddressText);
        return false;
    }
    m_address->setText(QString::number(*address));
    return true;
}

bool frmPerf::checkPort() {
    const auto port = AcceptedPort(m_port->text());
    if (!port) {
        showBox(InvalidPortText);
        return false;
    }
    m_port->setText(QString::number(*port));
    return true;
}

void frmPerf::listDevices() {
    const auto names = m_browser->listDevices();
    if (!names)
        return;
    m_devices->addItems(*names);
    // Where each comes from, so that a simulated board is not taken for a
    // real one; the entries' texts are the driver's names.
    for (int i = 0; i < names->size(); ++i)
        if (const DioDevice* info = m_browser->deviceInfo(i))
            m_devices->setItemData(i, DeviceBrowser::originText(*info), Qt::ToolTipRole);
    m_devices->setCurrentIndex(-1);
    m_modules->setEnabled(false);
    m_channels->setEnabled(false);
}

void frmPerf::chooseDevice(int index) {
    if (index < 0 || index >= MaxListEntries)
        return;
    m_modules->clear();
    m_channels->clear();
    showChoice(m_browser->chooseDevice(index));
}

void frmPerf::chooseModule(int index) {
    if (index < 0 || index >= MaxListEntries)
        return;
    m_channels->clear();
    showChoice(m_browser->chooseModule(index));
}

void frmPerf::showChoice(const DeviceChoice& choice) {
    switch (choice.kind) {
    case DeviceChoice::Kind::NoUse:
        m_modules->setEnabled(false);
        m_channels->setEnabled(false);
        m_channels->addItems(choice.entries);
        m_channels->setCurrentIndex(-1);
        break;
    case DeviceChoice::Kind::Modules:
        m_modules->addItems(choice.entries);
        m_modules->setCurrentIndex(-1);
        m_modules->setEnabled(true);
        break;
    case DeviceChoice::Kind::Ports:
        m_channels->clear();
        m_channels->addItems(choice.entries);
        m_channels->setCurrentIndex(0);
        m_channels->setEnabled(true);
        break;
    case DeviceChoice::Kind::Failed:
        break;
    }
}

void frmPerf::closeDevice() {
    m_browser->closeDevice();
}

void frmPerf::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_loaded) {
        m_loaded = true;
        listDevices();
    }
}

void frmPerf::closeEvent(QCloseEvent* event) {
    stopRunningTests();
    closeDevice();
    event->accept();
}
