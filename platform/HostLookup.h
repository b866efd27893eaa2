// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

// Turns the text of a host into its addresses. The answer comes later, on
// the caller's thread, and only while `context` lives; an empty list means
// the host is not known.
class HostLookup {
public:
    using Answer = std::function<void(const QList<QHostAddress>&)>;
    virtual ~HostLookup() = default;
    virtual void lookup(const QString& host, QObject* context, Answer answer) = 0;
};

// The system's resolver, asked with the text exactly as given; a text with
// a blank in it is no host, and the resolver is not asked.
class SystemHostLookup final : public HostLookup {
public:
    void lookup(const QString& host, QObject* context, Answer answer) override;
};
