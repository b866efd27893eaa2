// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServedRoutes.h"

#include "MetricsText.h"

#include <QUrl>
#include <QUrlQuery>
#include <algorithm>

namespace {

constexpr char PlainText[] = "text/plain; charset=utf-8";

HttpAnswer plain(int status, const QByteArray& text) {
    return {status, PlainText, text, {}};
}

// A request off HTTP's syntax: what follows it on the connection is not
// to be trusted either.
HttpAnswer badRequest(const QByteArray& text) {
    HttpAnswer answer = plain(400, "bad request: " + text);
    answer.fields.append(qMakePair(QByteArray("Connection"), QByteArray("close")));
    return answer;
}

// A token's characters, as HTTP's syntax has them for a method.
bool isToken(const QByteArray& word) {
    static constexpr char Marks[] = "!#$%&'*+-.^_`|~";
    return !word.isEmpty() && std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               (c != '\0' && std::char_traits<char>::find(Marks, sizeof Marks - 1, c));
    });
}

// The methods HTTP defines; methods are case-sensitive.
bool isMethodOfHttp(const QByteArray& method) {
    for (const char* known : {"POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"})
        if (method == known)
            return true;
    return false;
}

// A target's bytes as a request may send them: no blank, no control
// character and nothing outside ASCII (which is sent percent-encoded).
bool isTargetText(const QByteArray& target) {
    return !target.isEmpty() && std::all_of(target.begin(), target.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b > 0x20 && b < 0x7f;
    });
}

} // namespace

std::variant<HttpAnswer, ProbeAsk> RouteServed(const HttpRequestHead& head,
                                               const ServedTexts& texts, bool probes) {
    if (!isToken(head.method))
        return badRequest("the method is not a word of HTTP's syntax\n");
    if (head.method != "GET" && head.method != "HEAD") {
        // 405 only for what HTTP knows as a method: for any other word the
        // server cannot say that it would be allowed elsewhere.
        if (!isMethodOfHttp(head.method))
            return plain(501, "not implemented: " + head.method.left(40) +
                                  " is not a method this server knows; GET and HEAD are served\n");
        HttpAnswer answer =
            plain(405, head.method + " is not served here: GET or HEAD, nothing is changed\n");
        answer.fields.append(qMakePair(QByteArray("Allow"), QByteArray("GET, HEAD")));
        return answer;
    }
    const QUrl url = QUrl::fromEncoded(head.target, QUrl::StrictMode);
    // The origin form ("/metrics?..."), or the absolute form a proxy sends.
    const bool absolute =
        url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
    if (!isTargetText(head.target) || !url.isValid() || (!head.target.startsWith('/') && !absolute))
        return badRequest("the target is not a path such as /metrics\n");
    const QString path = url.path();
    if (path == QLatin1String("/probe") && probes) {
        const QUrlQuery query(url);
        return ProbeAsk{query.queryItemValue(QStringLiteral("target"), QUrl::FullyDecoded),
                        query.queryItemValue(QStringLiteral("duration"), QUrl::FullyDecoded),
                        QString::fromLatin1(head.value("X-Prometheus-Scrape-Timeout-Seconds"))};
    }
    if (path == QLatin1String("/metrics")) {
        // Made here, off the run's thread.
        if (head.value("Accept").contains("application/openmetrics-text"))
            return HttpAnswer{
                200, MetricsText::OpenMetricsType, MetricsText::OpenMetrics(texts.metrics), {}};
        return HttpAnswer{200, PrometheusTextType, texts.metrics, {}};
    }
    if (path == QLatin1String("/"))
        return HttpAnswer{200, "text/html; charset=utf-8", texts.index, {}};
    if (path == QLatin1String("/-/healthy"))
        return plain(200, "OK\n");
    return plain(404, "not found: /metrics, /probe?target=..., /-/healthy or /\n");
}
