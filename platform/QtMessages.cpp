// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtMessages.h"

#include <cstdio>

namespace {

// The handler that was in place before filter(), which gets what is neither dropped nor dealt
// with.
QtMessageHandler g_next = nullptr;
std::function<bool(QtMsgType, const QString&)> g_handle;

void filter(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg &&
        message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR")))
        return;
    if (g_handle && g_handle(type, message))
        return;
    if (g_next)
        g_next(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

void FilterQtMessages(std::function<bool(QtMsgType type, const QString& message)> handle) {
    // Stored before the handler is installed, so that the first message filtered already finds it.
    g_handle = std::move(handle);
    const QtMessageHandler previous = qInstallMessageHandler(filter);
    // A second call gets filter() itself back; keeping that as the next handler would make it call
    // itself without end.
    if (previous != filter)
        g_next = previous;
}
