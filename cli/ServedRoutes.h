// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "HttpExchange.h"

#include <QString>
#include <variant>

// A probe asked for at /probe?target=NAME[&duration=TIME], with the
// scrape's time-out as the request gives them (empty where it does not).
struct ProbeAsk {
    QString target;
    QString duration;
    QString scrapeTimeout;
};

// What `brindle serve` serves apart from the probes: the newest metrics
// text and the page at /.
struct ServedTexts {
    QByteArray metrics;
    QByteArray index;
};

// What a request to `brindle serve` is answered, whatever connection it came
// on: /metrics (in OpenMetrics for a scraper that asks for it), /-/healthy
// and / at once, and /probe as a probe to run when `probes`. GET and HEAD
// are served; another method of HTTP is not allowed here (405, with the
// methods that are), a word that is no method of HTTP is not implemented
// (501), and a method or target that is not of HTTP's syntax is a bad
// request (400).
std::variant<HttpAnswer, ProbeAsk> RouteServed(const HttpRequestHead& head,
                                               const ServedTexts& texts, bool probes);

// Prometheus's text format, as its exposition format names it.
inline constexpr char PrometheusTextType[] = "text/plain; version=0.0.4; charset=utf-8";
