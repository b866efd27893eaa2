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
    void resultReady(const RunResult& result) override {
        results << result;
        current = ReportText(result);
    }

    QStringList messages; // every message, in order
    QList<Box> boxes;
    int beeps = 0;
    QStringList paintedAt; // the text shown at each paint
    QList<RunResult> results;
    QString current; // what the messages show now
};
