// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "measure/RunView.h"

#include <QList>
#include <QStringList>

// What a test reports, recorded, and the messages as a window would show
// them: a report replaces the text with its two lines.
class RecordingView final : public RunView {
public:
    struct Box {
        QString text;
        QString title;
    };

    void showMessage(const QString& text) override {
        messages << text;
        current = text;
    }
    void showBox(const QString& text, const QString& title) override { boxes << Box{text, title}; }
    void beep() override { ++beeps; }
    void paintNow() override { paintedAt << current; }
    // As the window shows an end: its report, or why there is none.
    void runEnded(const RunEnd& end) override {
        ends << end;
        if (end.reported()) {
            results << *end.result;
            current = ReportText(*end.result);
        } else if (!end.message.isEmpty()) {
            showMessage(end.message);
        }
    }

    QStringList messages; // every message, in order
    QList<Box> boxes;
    int beeps = 0;
    QStringList paintedAt; // the text shown at each paint
    QList<RunResult> results;
    QList<RunEnd> ends;
    QString current; // what the messages show now
};
