// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Measurement.h"
#include "ReplyRule.h"
#include "RunEnd.h"

#include <optional>

// The one step of every loop once a reply was taken by its rule: a reply
// of the warm-up counts for nothing, and its last one begins the
// measurement afresh; a counted one completes an exchange, and the run
// ends when the measurement's end rule or the rule says so. `Rule` is the
// rule's own type where a loop is compiled for each (its calls inline).
template <typename Rule>
std::optional<RunEnd> AfterReply(Measurement& measurement, Rule& rule, ReplyRule::Taken taken) {
    if (taken != ReplyRule::Taken::Counted) {
        if (taken == ReplyRule::Taken::WarmUpOver)
            measurement.BeginMeasure(); // the recorder began a moment ago
        return std::nullopt;
    }
    if (auto over = measurement.completeExchange())
        return over;
    if (const auto early = rule.endsEarly())
        return measurement.endNow(*early);
    return std::nullopt;
}

// The step once a request was given up: it counts as an answer the run
// waited for (a --count), and the run ends when the rule says so or its
// time is over.
template <typename Rule> std::optional<RunEnd> AfterTimeout(Measurement& measurement, Rule& rule) {
    if (auto over = measurement.requestUnanswered())
        return over;
    const std::int32_t now = measurement.readTicks();
    if (const auto early = rule.endsEarly())
        return RunEnd::report(*early, measurement.ReportResult(now));
    if (measurement.runIsOver(now))
        return RunEnd::report(RunEnd::Kind::Finished, measurement.ReportResult(now));
    return std::nullopt;
}
