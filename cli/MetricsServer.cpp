// SPDX-License-Identifier: GPL-3.0-or-later
#include "MetricsServer.h"

#include <QUrl>

// An IPv6 address has colons of its own, so it is put in brackets to show where it ends and the
// port begins.
QString MetricsServer::EndpointText(const QHostAddress& address, quint16 port) {
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                             : address.toString();
    return host + QLatin1Char(':') + QString::number(port);
}

MetricsServer::MetricsServer(HttpBounds bounds)
    : m_http([this](const HttpRequestHead& head) { return answer(head); }, bounds) {}

MetricsServer::~MetricsServer() = default;

HttpReply MetricsServer::answer(const HttpRequestHead& head) {
    ServedTexts texts;
    {
        std::lock_guard guard(m_lock);
        texts = m_texts; // shared, not copied
    }
    auto routed = RouteServed(head, texts, bool(m_prober));
    if (auto* answer = std::get_if<HttpAnswer>(&routed))
        return {std::move(*answer), {}};
    const ProbeAsk& ask = std::get<ProbeAsk>(routed);
    return {std::nullopt,
            m_prober(ask.target, ask.duration, ask.scrapeTimeout).then([](const ProbeAnswer& a) {
                return HttpAnswer{a.status,
                                  a.status == 200 ? QByteArray(PrometheusTextType)
                                                  : QByteArray("text/plain; charset=utf-8"),
                                  a.body,
                                  {}};
            })};
}

bool MetricsServer::listen(const QHostAddress& address, quint16 port, QString& failure) {
    return m_http.listen(address, port, failure);
}

void MetricsServer::publish(QByteArray text) {
    std::lock_guard guard(m_lock);
    m_texts.metrics = std::move(text);
}

void MetricsServer::setTargets(const QStringList& targets) {
    QByteArray page = "<html><head><title>Brindle</title></head><body>\n<h1>Brindle</h1>\n"
                      "<p><a href=\"/metrics\">/metrics</a>: the targets' figures for "
                      "Prometheus</p>\n<p>/probe?target=NAME[&amp;duration=TIME]: a short run "
                      "of one target</p>\n<p><a href=\"/-/healthy\">/-/healthy</a></p>\n"
                      "<h2>Targets</h2>\n<ul>\n";
    for (const QString& target : targets) {
        const QByteArray name = target.toHtmlEscaped().toUtf8();
        page += "<li>" + name + " (<a href=\"/probe?target=" + QUrl::toPercentEncoding(target) +
                "\">probe</a>)</li>\n";
    }
    page += "</ul>\n</body></html>\n";
    std::lock_guard guard(m_lock);
    m_texts.index = std::move(page);
}
