#pragma once

#include "measure/TestState.h"
#include "platform/SerialControl.h"

#include <QString>
#include <QWidget>
#include <memory>

class QButtonGroup;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class FocusLeaveGuard;
class MessagesBox;
class TickCounter;
class UserNotifier;
class SerialDioTest;
class SocketControl;
class WinsockTest;
class NetDioTest;
class NetDioApi;
class DioApi;
class DeviceBrowser;
class PortReadTest;
class HostLookup;
struct DriverState;

inline const QString AppName = QStringLiteral("Brindle");

// What the window reaches the outside world through.
struct FormServices {
    TickCounter& ticks;
    UserNotifier& notifier;
    NetDioApi& netdio;
    DioApi& dio;
    HostLookup& hostLookup;
};

// What the command line may change: the devices behind the serial port
// numbers and the start texts of the Ethernet boxes.
struct FormOptions {
    SerialPortMap serialPorts;
    QString host = QStringLiteral("192.168.0.100");
    QString port = QStringLiteral("502");
};

// The one window: the three test sections and the messages box.
class frmPerf final : public QWidget {
    Q_OBJECT
public:
    explicit frmPerf(FormServices services, FormOptions options = {}, QWidget* parent = nullptr);
    ~frmPerf() override;

    // Replaces the whole text of the messages box.
    void setMessage(const QString& text);
    // A modal box with an OK button only and no icon; an empty title means
    // the application's name.
    void messageBox(const QString& text, const QString& title = QString());
    // Paints the whole window at once, before the caller goes on.
    void repaintNow();
    // Ends any test run under way, without a report, before another starts.
    void stopRunningTests();

    TestState& state() { return m_state; }
    TickCounter& ticks() { return m_services.ticks; }
    UserNotifier& notifier() { return m_services.notifier; }
    DriverState& driver() { return *m_driver; }

    // The checks run when the focus is about to leave the address and the
    // port box. They return true to let the focus move.
    bool tbAddr_Validate();
    bool tbPort_Validate();

    // Controls, named as the user-interface inspector shows them.
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QComboBox* cbComm;
    QComboBox* cbSpeed;
    QLineEdit* tbAddr;
    QPushButton* cmdSerTest;
    QLabel* Label12;
    QRadioButton* optASCII;
    QRadioButton* optModbus;
    QFrame* Line1;
    QLabel* Label5;
    QLabel* Label6;
    QLabel* Label7;
    QLineEdit* tbHost;
    QLineEdit* tbPort;
    QPushButton* cmdTCPTest;
    QRadioButton* optNETDIO;
    QRadioButton* optWinsock;
    QFrame* Line2;
    QLabel* Label11;
    QLabel* Label10;
    QComboBox* lstDevice;
    QPushButton* cmdDLLTest;
    QLabel* Label9;
    QLabel* Label8;
    QComboBox* lstModule;
    QComboBox* lstChannel;
    QFrame* Line3;
    QLabel* Label13;
    MessagesBox* Text1;
    SerialControl* MSComm1;
    SocketControl* Winsock1;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void setFocusOrder();
    void setStartValues(const FormOptions& options);
    void connectHandlers();

    void Form_Load();
    void Form_Unload();
    void optASCII_Click();
    void optModbus_Click();
    void cmdTCPTest_Click();

    FormServices m_services;
    TestState m_state;
    QButtonGroup* m_options = nullptr;
    FocusLeaveGuard* m_focusGuard = nullptr;
    SerialDioTest* m_serialTest = nullptr;
    WinsockTest* m_winsockTest = nullptr;
    std::unique_ptr<NetDioTest> m_netDioTest;
    std::unique_ptr<DriverState> m_driver;
    std::unique_ptr<DeviceBrowser> m_browser;
    std::unique_ptr<PortReadTest> m_portReadTest;
    bool m_loaded = false;
};
