// SPDX-License-Identifier: GPL-3.0-or-later
#include "RecordingNotifier.h"

#include <utility>

void RecordingNotifier::messageBox(QWidget*, const QString& text, const QString& title) {
    boxes.append({text, title});
    log.append(QStringLiteral("box:") + text);
    // The hook runs once; taken out first so that it may set the next one.
    const std::function<void()> hook = std::exchange(whileBoxOpen, nullptr);
    if (hook)
        hook();
}

void RecordingNotifier::beep() {
    ++beeps;
    log.append(QStringLiteral("beep"));
    if (onBeep)
        onBeep();
}
