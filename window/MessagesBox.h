// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPlainTextEdit>

// The multi-line messages box. Keeps the exact text it was given (the
// report separates its lines with CR LF), and shows it with plain line
// breaks. Text the user types there replaces it.
class MessagesBox final : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit MessagesBox(QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return m_text; }

private:
    QString m_text;
    bool m_settingText = false;
};
