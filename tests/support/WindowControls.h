// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "window/MessagesBox.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtGlobal>

// The window's controls, found by the object names an inspector shows, as
// a user or a tool reaches them: the window keeps its widgets to itself.
struct WindowControls {
    // Only the window is stored here; the lookups run in the member initialisers below, so the
    // window must already have its controls. The pointers own nothing and are valid only while the
    // window keeps those widgets.
    explicit WindowControls(QWidget& window) : window(&window) {}

    template <typename T> T* find(const char* name) const {
        // Both the name and the type must match, and only direct children count, so a control
        // moved into a container is no longer found.
        T* control = window->findChild<T*>(QLatin1String(name), Qt::FindDirectChildrenOnly);
        // Ends the program at once, so a member never holds null.
        if (!control)
            qFatal("the window has no control %s of that kind", name);
        return control;
    }

    // Must stay declared before the controls: members are initialised in order of declaration, and
    // each find call reads this pointer.
    QWidget* window;
    QLabel* Label1 = find<QLabel>("Label1");
    QLabel* Label2 = find<QLabel>("Label2");
    QLabel* Label5 = find<QLabel>("Label5");
    QLabel* Label6 = find<QLabel>("Label6");
    QLabel* Label11 = find<QLabel>("Label11");
    QComboBox* cbComm = find<QComboBox>("cbComm");
    QComboBox* cbSpeed = find<QComboBox>("cbSpeed");
    QLineEdit* tbAddr = find<QLineEdit>("tbAddr");
    QPushButton* cmdSerTest = find<QPushButton>("cmdSerTest");
    QRadioButton* optASCII = find<QRadioButton>("optASCII");
    QRadioButton* optModbus = find<QRadioButton>("optModbus");
    QFrame* Line1 = find<QFrame>("Line1");
    QLineEdit* tbHost = find<QLineEdit>("tbHost");
    QLineEdit* tbPort = find<QLineEdit>("tbPort");
    QPushButton* cmdTCPTest = find<QPushButton>("cmdTCPTest");
    QRadioButton* optNETDIO = find<QRadioButton>("optNETDIO");
    QRadioButton* optWinsock = find<QRadioButton>("optWinsock");
    QFrame* Line2 = find<QFrame>("Line2");
    QComboBox* lstDevice = find<QComboBox>("lstDevice");
    QPushButton* cmdDLLTest = find<QPushButton>("cmdDLLTest");
    QComboBox* lstModule = find<QComboBox>("lstModule");
    QComboBox* lstChannel = find<QComboBox>("lstChannel");
    QFrame* Line3 = find<QFrame>("Line3");
    MessagesBox* Text1 = find<MessagesBox>("Text1");
};
