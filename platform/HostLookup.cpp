// SPDX-License-Identifier: GPL-3.0-or-later
#include "HostLookup.h"

#include <QHostInfo>
#include <QMetaObject>
#include <algorithm>

void SystemHostLookup::lookup(const QString& host, QObject* context, Answer answer) {
    // No host name holds a blank: one around it makes a host that is not
    // known, and no resolver is asked for it.
    if (std::any_of(host.begin(), host.end(), [](QChar c) { return c.isSpace(); })) {
        QMetaObject::invokeMethod(
            context, [answer = std::move(answer)] { answer({}); }, Qt::QueuedConnection);
        return;
    }
    QHostInfo::lookupHost(host, context, [answer = std::move(answer)](const QHostInfo& info) {
        answer(info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>{});
    });
}
