#include "frmPerf.h"

#include "BoxChecks.h"
#include "FocusLeaveGuard.h"
#include "MessagesBox.h"
#include "driver/DeviceBrowser.h"
#include "driver/DriverState.h"
#include "driver/PortReadTest.h"
#include "platform/SocketControl.h"
#include "platform/UserNotifier.h"
#include "serial/SerialDioTest.h"
#include "tcp/NetDioTest.h"
#include "tcp/WinsockTest.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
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

// The families asked for are not on every machine, and the one the system
// takes in their place may be wider: a caption that does not fit its
// control in the font actually chosen gets that font in smaller steps
// until it does.
void fitCaption(QWidget* w) {
    constexpr qreal smallest = 6.0;
    constexpr qreal step = 0.25;
    QFont font = w->font();
    while (!captionFits(w) && font.pointSizeF() - step >= smallest) {
        font.setPointSizeF(font.pointSizeF() - step);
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
    : QWidget(parent), m_services(services) {
    setObjectName(QStringLiteral("frmPerf"));
    setWindowTitle(QStringLiteral("Performance"));
    setFont(windowFont(8, false));
    resize(px(5175), px(6675));
    buildControls();
    setFocusOrder();
    MSComm1 = new SerialControl(options.serialPorts, this);
    MSComm1->setObjectName(QStringLiteral("MSComm1"));
    m_serialTest = new SerialDioTest(*this, *MSComm1);
    Winsock1 = new SocketControl(services.hostLookup, this);
    Winsock1->setObjectName(QStringLiteral("Winsock1"));
    m_winsockTest = new WinsockTest(*this, *Winsock1);
    m_netDioTest = std::make_unique<NetDioTest>(*this, services.netdio);
    m_driver = std::make_unique<DriverState>();
    m_browser = std::make_unique<DeviceBrowser>(*this, services.dio, *m_driver);
    m_portReadTest = std::make_unique<PortReadTest>(*this, services.dio, *m_driver);
    setStartValues(options);
    connectHandlers();
}

frmPerf::~frmPerf() = default;

void frmPerf::buildControls() {
    Label1 = label(this, "Label1", "Serial Module DIO Performance Test",
                   twipRect(120, 120, 5055, 255), true);
    Label2 = label(this, "Label2", "Port", twipRect(120, 600, 1215, 255));
    Label3 = label(this, "Label3", "Speed", twipRect(1440, 600, 1215, 255));
    Label4 = label(this, "Label4", "Address", twipRect(2760, 600, 615, 255));
    cbComm = dropDown(this, "cbComm", twipRect(120, 840, 1215, 315),
                      {QStringLiteral("COM1"), QStringLiteral("COM2")});
    cbSpeed = dropDown(this, "cbSpeed", twipRect(1440, 840, 1215, 315),
                       {QStringLiteral("9600"), QStringLiteral("19200"), QStringLiteral("38400"),
                        QStringLiteral("57600"), QStringLiteral("115200")});
    tbAddr = place<QLineEdit>(this, "tbAddr", twipRect(2760, 840, 615, 285));
    cmdSerTest = testButton(this, "cmdSerTest", twipRect(3480, 1080, 1575, 495));
    Label12 = label(this, "Label12", "Protocol", twipRect(120, 1320, 735, 255));
    optASCII = option(this, "optASCII", "ASCII", twipRect(960, 1320, 855, 255));
    optModbus = option(this, "optModbus", "MODBUS/RTU", twipRect(1800, 1320, 1575, 255));
    Line1 = line(this, "Line1", 120, 5040, 1680);

    Label5 = label(this, "Label5", "Ethernet Module DIO Performance Test",
                   twipRect(120, 1920, 5055, 255), true);
    Label6 = label(this, "Label6", "Host address", twipRect(120, 2280, 1215, 255));
    Label7 = label(this, "Label7", "Port", twipRect(1800, 2280, 975, 255));
    tbHost = place<QLineEdit>(this, "tbHost", twipRect(120, 2520, 1575, 285));
    tbPort = place<QLineEdit>(this, "tbPort", twipRect(1800, 2520, 975, 285));
    cmdTCPTest = testButton(this, "cmdTCPTest", twipRect(3480, 2400, 1575, 495));
    optNETDIO = option(this, "optNETDIO", "NETDIO.DLL", twipRect(120, 2880, 1575, 255));
    optWinsock = option(this, "optWinsock", "WINSOCK.OCX", twipRect(1800, 2880, 1455, 255));
    Line2 = line(this, "Line2", 5040, 120, 3240);

    Label11 = label(this, "Label11", "DLL Driver DIO Performance Test",
                    twipRect(120, 3360, 5055, 255), true);
    Label10 = label(this, "Label10", "Device", twipRect(120, 3720, 1215, 255));
    lstDevice = dropDown(this, "lstDevice", twipRect(120, 3960, 3255, 315));
    cmdDLLTest = testButton(this, "cmdDLLTest", twipRect(3480, 3840, 1575, 495));
    Label9 = label(this, "Label9", "Module", twipRect(120, 4320, 1215, 255));
    Label8 = label(this, "Label8", "Channel", twipRect(2760, 4320, 615, 255));
    lstModule = dropDown(this, "lstModule", twipRect(120, 4560, 2535, 315));
    lstChannel = dropDown(this, "lstChannel", twipRect(2760, 4560, 2295, 315));
    lstChannel->setEditable(true);
    lstChannel->setInsertPolicy(QComboBox::NoInsert);
    Line3 = line(this, "Line3", 120, 5040, 5040);

    Label13 = label(this, "Label13", "Messages", twipRect(120, 5160, 1215, 255));
    Text1 = place<MessagesBox>(this, "Text1", twipRect(120, 5400, 4935, 1215));
    Text1->setTabChangesFocus(true);

    for (QLineEdit* box : {tbAddr, tbHost, tbPort, lstChannel->lineEdit()})
        liftLengthLimit(box);
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        fitCaption(w);

    // One exclusive group across the serial and Ethernet sections.
    m_options = new QButtonGroup(this);
    for (QRadioButton* o : {optASCII, optModbus, optNETDIO, optWinsock})
        m_options->addButton(o);
    m_options->setExclusive(true);
}

void frmPerf::setFocusOrder() {
    const QWidget* order[] = {cbComm,     cbSpeed,   cmdSerTest, tbAddr,    tbHost,    tbPort,
                              cmdTCPTest, Text1,     cmdDLLTest, lstModule, lstDevice, lstChannel,
                              optASCII,   optModbus, optNETDIO,  optWinsock};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(const_cast<QWidget*>(order[i - 1]), const_cast<QWidget*>(order[i]));
    cbComm->setFocus(Qt::OtherFocusReason);
}

void frmPerf::setStartValues(const FormOptions& start) {
    cbComm->setCurrentIndex(0);
    cbSpeed->setCurrentIndex(0);
    tbAddr->setText(QStringLiteral("01"));
    tbHost->setText(start.host);
    tbPort->setText(start.port);
    optASCII->setChecked(true);
}

void frmPerf::connectHandlers() {
    connect(optASCII, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            optASCII_Click();
    });
    connect(optModbus, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            optModbus_Click();
    });
    connect(cmdSerTest, &QPushButton::clicked, m_serialTest, &SerialDioTest::cmdSerTest_Click);
    connect(cmdTCPTest, &QPushButton::clicked, this, &frmPerf::cmdTCPTest_Click);
    connect(cmdDLLTest, &QPushButton::clicked, this,
            [this] { m_portReadTest->cmdDLLTest_Click(); });
    connect(lstDevice, &QComboBox::activated, this,
            [this](int index) { m_browser->lstDevice_Click(index); });
    connect(lstModule, &QComboBox::activated, this,
            [this](int index) { m_browser->lstModule_Click(index); });
    connect(lstChannel, &QComboBox::editTextChanged, lstChannel,
            [box = lstChannel](const QString& text) { selectEntryShown(box, text); });
    m_focusGuard = new FocusLeaveGuard(this);
    m_focusGuard->guard(tbAddr, [this] { return tbAddr_Validate(); });
    m_focusGuard->guard(tbPort, [this] { return tbPort_Validate(); });
}

void frmPerf::setMessage(const QString& text) {
    Text1->setText(text);
}

void frmPerf::messageBox(const QString& text, const QString& title) {
    m_services.notifier.messageBox(this, text, title.isEmpty() ? AppName : title);
}

void frmPerf::repaintNow() {
    repaint();
}

void frmPerf::stopRunningTests() {
    m_serialTest->stop();
    m_winsockTest->stop();
}

void frmPerf::cmdTCPTest_Click() {
    // Either method measures the port the box shows or none: a port outside
    // 1 to 65535 is refused as the box's own check refuses it, never wrapped.
    if (!AcceptedPort(tbPort->text())) {
        messageBox(QStringLiteral("Invalid port number!"));
        return;
    }
    if (optWinsock->isChecked())
        m_winsockTest->run();
    else
        m_netDioTest->run();
}

void frmPerf::optASCII_Click() {
    tbAddr->setEnabled(true);
}

void frmPerf::optModbus_Click() {
    tbAddr->setText(QStringLiteral("01"));
    tbAddr->setEnabled(false);
}

bool frmPerf::tbAddr_Validate() {
    const auto address = AcceptedAddress(tbAddr->text());
    if (!address) {
        setMessage(QStringLiteral("Invalid address!"));
        return false;
    }
    tbAddr->setText(QString::number(*address));
    return true;
}

bool frmPerf::tbPort_Validate() {
    const auto port = AcceptedPort(tbPort->text());
    if (!port) {
        messageBox(QStringLiteral("Invalid port number!"));
        return false;
    }
    tbPort->setText(QString::number(*port));
    return true;
}

void frmPerf::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_loaded) {
        m_loaded = true;
        Form_Load();
    }
}

void frmPerf::closeEvent(QCloseEvent* event) {
    stopRunningTests();
    Form_Unload();
    event->accept();
}

void frmPerf::Form_Load() {
    m_browser->Form_Load();
}

void frmPerf::Form_Unload() {
    m_browser->Form_Unload();
}
