// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/HostLookup.h"

#include <QMap>
#include <QStringList>
#include <QTimer>

// Host names that a test knows, answered on this machine alone: nothing is
// asked of any name service. Every other text is an unknown host. Answers
// come from the event loop, as the system's would.
class LocalHostLookup final : public HostLookup {
public:
    LocalHostLookup() {
        names[QStringLiteral("127.0.0.1")] = {QHostAddress(QHostAddress::LocalHost)};
        names[QStringLiteral("module.test")] = {QHostAddress(QHostAddress::LocalHostIPv6),
                                                QHostAddress(QHostAddress::LocalHost)};
    }

    void lookup(const QString& host, QObject* context, Answer answer) override {
        asked << host;
        QTimer::singleShot(
            0, context, [answer = std::move(answer), found = names.value(host)] { answer(found); });
    }

    QMap<QString, QList<QHostAddress>> names;
    QStringList asked; // every host text looked up, as given
};
