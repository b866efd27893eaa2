// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <memory>

// An HTTP server for Prometheus, on a thread of its own: it serves the
// newest metrics text it was handed at /metrics, "OK" at /-/healthy and a
// page naming them at /. A scrape never waits for the run, and the run
// never waits for a scrape: the text is made at each interval and handed
// over whole.
class MetricsServer {
public:
    MetricsServer();
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Listens on `address` and `port` (0: any free one); false with why.
    bool listen(const QHostAddress& address, quint16 port, QString& failure);
    // The port it listens on; 0 before.
    quint16 port() const { return m_port; }
    // From now on /metrics serves `text`; from any thread.
    void publish(QByteArray text);
    // "127.0.0.1:9782", "[::1]:9782": where it listens, as a URL has it.
    static QString EndpointText(const QHostAddress& address, quint16 port);
    // What / says beside the endpoints: the targets measured.
    void setTargets(const QStringList& targets);

private:
    struct Served;
    std::shared_ptr<Served> m_served;
    quint16 m_port = 0;
};
