#include "RecordingNotifier.h"

void RecordingNotifier::messageBox(QWidget*, const QString& text, const QString& title) {
    boxes.append({text, title});
    log.append(QStringLiteral("box:") + text);
    if (whileBoxOpen)
        whileBoxOpen();
}

void RecordingNotifier::beep() {
    ++beeps;
    log.append(QStringLiteral("beep"));
    if (onBeep)
        onBeep();
}
