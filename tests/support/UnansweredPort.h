// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <vector>

// A port on 127.0.0.1 that takes no new connection and refuses none: its
// listening socket's accept queue is full, so a connection attempt gets no
// answer until it gives up. Stands in for a host that does not answer.
class UnansweredPort {
public:
    UnansweredPort();
    ~UnansweredPort();
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;

    bool ok() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    QString portText() const { return QString::number(m_port); }

private:
    int m_listener = -1;
    std::vector<int> m_fillers;
    quint16 m_port = 0;
};
