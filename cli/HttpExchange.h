// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

// What a request says before its body, as it came: the method, the target
// (the path and its query, not yet decoded), the version and the header
// fields in their order.
struct HttpRequestHead {
    QByteArray method;
    QByteArray target;
    QByteArray version;
    QList<QPair<QByteArray, QByteArray>> fields;

    // The first field of this name (names are not case-sensitive); empty
    // when there is none.
    QByteArray value(const QByteArray& name) const {
        for (const auto& [n, v] : fields)
            if (n.compare(name, Qt::CaseInsensitive) == 0)
                return v;
        return {};
    }
};

// What is answered: a status, the body's type and the body, and any other
// header fields.
struct HttpAnswer {
    int status = 200;
    QByteArray type;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> fields;
};
