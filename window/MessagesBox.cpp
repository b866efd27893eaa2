// SPDX-License-Identifier: GPL-3.0-or-later
#include "MessagesBox.h"

MessagesBox::MessagesBox(QWidget* parent) : QPlainTextEdit(parent) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_settingText)
            m_text = toPlainText();
    });
}

void MessagesBox::setText(const QString& text) {
    m_text = text;
    QString shown = text;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // setPlainText emits textChanged at once; without this flag the handler would replace m_text
    // with toPlainText(), whose lines end in LF, and the CR LF would be lost.
    m_settingText = true;
    setPlainText(shown);
    m_settingText = false;
}
