// SPDX-License-Identifier: GPL-3.0-or-later
// What `brindle serve` answers a request, whatever its method, target and
// header fields: the routes, the probe's query (its target and duration)
// and the scrape's time-out. The input is the method's line, the target's
// line, and a header field a line ("Name: value").
#include "FuzzSupport.h"
#include "cli/MetricsText.h"
#include "cli/ProbeRuns.h"
#include "cli/ServedRoutes.h"

#include <QUrl>
#include <algorithm>

namespace {

bool hasField(const HttpAnswer& answer, const QByteArray& name, const QByteArray& value) {
    for (const auto& [n, v] : answer.fields)
        if (n == name && v == value)
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QList<QByteArray> lines = input.split('\n');
    HttpRequestHead head{lines.value(0), lines.value(1), "HTTP/1.1", {}};
    for (qsizetype i = 2; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            head.fields.append({lines[i].left(colon), lines[i].mid(colon + 1).trimmed()});
    }
    static const ServedTexts texts{
        "# HELP brindle_exchanges_total Exchanges completed.\n"
        "# TYPE brindle_exchanges_total counter\n"
        "brindle_exchanges_total{test=\"socket\",target=\"127.0.0.1:1502\"} 3\n",
        "<html></html>\n"};
    const bool served = head.method == "GET" || head.method == "HEAD";
    const auto routed = RouteServed(head, texts, true);
    if (const auto* answer = std::get_if<HttpAnswer>(&routed)) {
        const int s = answer->status;
        FUZZ_REQUIRE(s == 200 || s == 400 || s == 404 || s == 405 || s == 501);
        // Only GET and HEAD are served; HTTP's other methods are told which are.
        FUZZ_REQUIRE(served || s != 200);
        FUZZ_REQUIRE(s != 405 || hasField(*answer, "Allow", "GET, HEAD"));
        // A request off HTTP's syntax closes its connection.
        FUZZ_REQUIRE(s != 400 || hasField(*answer, "Connection", "close"));
        FUZZ_REQUIRE(s == 200 || (!answer->body.isEmpty() && answer->body.endsWith('\n')));
        FUZZ_REQUIRE(!answer->type.isEmpty());
        if (s == 200 && answer->type == MetricsText::OpenMetricsType)
            FUZZ_REQUIRE(answer->body.endsWith("# EOF\n"));
        else if (s == 200 && answer->type == QByteArray(PrometheusTextType))
            FUZZ_REQUIRE(answer->body == texts.metrics);
        return 0;
    }
    // A probe is asked for at /probe alone, by GET or HEAD.
    const ProbeAsk& ask = std::get<ProbeAsk>(routed);
    FUZZ_REQUIRE(served);
    FUZZ_REQUIRE(QUrl::fromEncoded(head.target, QUrl::StrictMode).path() ==
                 QLatin1String("/probe"));
    const auto read = ProbeRuns::ReadAsk(ask.target, ask.duration, ask.scrapeTimeout);
    if (const auto* refused = std::get_if<ProbeAnswer>(&read)) {
        // Told why, in a line short whatever the request held.
        FUZZ_REQUIRE(refused->status == 400);
        FUZZ_REQUIRE(refused->body.endsWith('\n') && refused->body.size() < 400);
        return 0;
    }
    const ProbeRuns::Asked& asked = std::get<ProbeRuns::Asked>(read);
    FUZZ_REQUIRE(!asked.target.isEmpty() && asked.target == ask.target);
    FUZZ_REQUIRE(asked.durationMs >= 1 && asked.durationMs <= RunOptions::LongestMs);
    // Within the scrape's time-out, which is never over a day.
    FUZZ_REQUIRE(asked.budgetMs >= 1 && asked.budgetMs <= 86'400'000);
    if (ask.scrapeTimeout.isEmpty())
        FUZZ_REQUIRE(asked.budgetMs == ProbeRuns::BudgetMs(10.0));
    else
        FUZZ_REQUIRE(asked.budgetMs <= std::max(1.0, ask.scrapeTimeout.toDouble() * 1000.0));
    return 0;
}
