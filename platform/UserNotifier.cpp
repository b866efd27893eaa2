// SPDX-License-Identifier: GPL-3.0-or-later
#include "UserNotifier.h"

#include <QApplication>
#include <QMessageBox>

// Shows modal boxes and beeps through Qt.
void QtUserNotifier::messageBox(QWidget* parent, const QString& text, const QString& title) {
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, parent);
    // Without this, text that looks like HTML would be shown as rich text.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void QtUserNotifier::beep() {
    QApplication::beep();
}
