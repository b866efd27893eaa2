// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "measure/Measurement.h"
#include "measure/RunView.h"
#include "measure/WindowRule.h"
#include "settings/Constants.h"

#include <QString>
#include <QWidget>
#include <memory>

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class DeviceBrowser;
class DioApi;
class FocusLeaveGuard;
class HostLookup;
class LibraryEngine;
class MessagesBox;
class NetDioApi;
class PortReadEngine;
class Readiness;
class SerialControl;
class SerialEngine;
class SocketControl;
class SocketEngine;
class TickCounter;
class UserNotifier;
struct DeviceChoice;
struct DriverState;

// What the window reaches the outside world through.
struct FormServices {
    TickCounter& ticks;
    UserNotifier& notifier;
    NetDioApi& netdio;
    DioApi& dio;
    HostLookup& hostLookup;
    // The readiness the window's connection is waited for with.
    Readiness& readiness;
};

// What the command line may change: the devices behind COM1 and COM2 and
// the start texts of the Ethernet boxes.
struct FormOptions {
    QString com1 = DefaultCom1Device;
    QString com2 = DefaultCom2Device;
    QString host = DefaultModuleHost;
    QString port = QString::number(ModbusTcpPort);
    int connectTimeoutMs = ConnectTimeoutMs;
    // Makes no low-latency request when a serial test opens its line: the
    // device stays exactly as it is.
    bool keepLatency = false;
};

// The one window: the three test sections and the messages box. It reads
// its own controls in its click handlers, hands typed settings to the
// tests, and shows what they report. Controls carry the object names an
// inspector shows (Text1, cbComm, Label8, ...).
class frmPerf final : public QWidget, private RunView {
    Q_OBJECT
public:
    explicit frmPerf(FormServices services, FormOptions options = {}, QWidget* parent = nullptr);
    ~frmPerf() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void setFocusOrder();
    void setStartValues();
    void connectHandlers();

    // What the tests report.
    void showMessage(const QString& text) override;
    void showBox(const QString& text, const QString& title = QString()) override;
    void beep() override;
    void paintNow() override;
    void runEnded(const RunEnd& end) override;

    // The handlers.
    void listDevices();
    void closeDevice();
    void selectAscii();
    void selectModbus();
    bool checkAddress();
    bool checkPort();
    void startSerialTest();
    void startEthernetTest();
    void startPortReadTest();
    void chooseDevice(int index);
    void chooseModule(int index);
    void showChoice(const DeviceChoice& choice);
    // Ends a serial or socket run under way, without a report, before
    // another test starts.
    void stopRunningTests();

    FormServices m_services;
    FormOptions m_options;
    // The one measurement all tests share, so that its values persist from
    // run to run, and the rule they all measure by.
    Measurement m_measurement;
    WindowRule m_rule;
    std::unique_ptr<DriverState> m_driver;

    QComboBox* m_serialPort = nullptr;           // cbComm
    QComboBox* m_speed = nullptr;                // cbSpeed
    QLineEdit* m_address = nullptr;              // tbAddr
    QPushButton* m_serialTestButton = nullptr;   // cmdSerTest
    QRadioButton* m_ascii = nullptr;             // optASCII
    QRadioButton* m_modbus = nullptr;            // optModbus
    QLineEdit* m_host = nullptr;                 // tbHost
    QLineEdit* m_port = nullptr;                 // tbPort
    QPushButton* m_ethernetTestButton = nullptr; // cmdTCPTest
    QRadioButton* m_library = nullptr;           // optNETDIO
    QRadioButton* m_socket = nullptr;            // optWinsock
    QComboBox* m_devices = nullptr;              // lstDevice
    QPushButton* m_driverTestButton = nullptr;   // cmdDLLTest
    QComboBox* m_modules = nullptr;              // lstModule
    QComboBox* m_channels = nullptr;             // lstChannel
    MessagesBox* m_messages = nullptr;           // Text1
    QButtonGroup* m_optionGroup = nullptr;
    FocusLeaveGuard* m_focusGuard = nullptr;
    SerialControl* m_serialLine = nullptr;    // MSComm1
    SocketControl* m_socketControl = nullptr; // Winsock1

    // Declared last, so that they go before what they use.
    std::unique_ptr<SerialEngine> m_serialTest;
    std::unique_ptr<SocketEngine> m_socketTest;
    std::unique_ptr<LibraryEngine> m_libraryTest;
    std::unique_ptr<DeviceBrowser> m_browser;
    std::unique_ptr<PortReadEngine> m_portReadTest;
    bool m_loaded = false;
};
