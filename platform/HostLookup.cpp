// SPDX-License-Identifier: GPL-3.0-or-later
#include "HostLookup.h"

#include <QHostInfo>

void SystemHostLookup::lookup(const QString& host, QObject* context, Answer answer) {
    QHostInfo::lookupHost(host, context, [answer = std::move(answer)](const QHostInfo& info) {
        answer(info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>{});
    });
}
