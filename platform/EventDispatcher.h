// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QtGlobal>

// Chooses the event dispatcher the program runs on; must be called before
// the application object exists. Nothing in the program needs glib, and
// Qt's own UNIX dispatcher spends less per event (measured with the
// benchmark, in the program as it runs). A user who sets QT_NO_GLIB
// keeps the choice.
inline void UseProgramEventDispatcher() {
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
}
