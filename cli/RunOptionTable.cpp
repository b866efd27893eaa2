// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunOptionTable.h"

#include <limits>

namespace {

using Kind = DeclaredOption::Kind;
// A short name for the table below, where it is the upper bound of the options that take a time in
// whole milliseconds.
constexpr std::int64_t LongestMs = RunOptions::LongestMs;
// The most that --max-errors, --reconnect-after and --reconnect-tries take, so that their values
// fit a signed 32-bit integer: 2147483647 passes and 2147483648 is refused.
constexpr std::int64_t Int32Most = std::numeric_limits<std::int32_t>::max();
// Counts are 64-bit, and a tenth of what that holds is more than any run.
constexpr std::int64_t CountMost = std::numeric_limits<std::int64_t>::max() / 10;

// --warmup TIME. A number alone was once a count of exchanges: the hint
// names --warmup-count, which is that now.
OptionCheck readWarmup(const DeclaredOption& declared, const QCommandLineParser& parser,
                       RunOptions& options) {
    // Kept as typed, so that the hint can repeat the user's own number.
    const QString text = parser.value(QLatin1String(declared.name));
    // Reads by the bounds of the option's row in the table, 1 to LongestMs, and stores into
    // warmupMs itself: the row names no field, which is why this function is needed at all.
    OptionCheck error =
        ReadWholeMs(parser, declared.name, declared.low, declared.high, options.warmupMs);
    // The hint is added only to a refusal, and only where the text is a time without its unit:
    // after "--warmup 500" the message ends with ", or --warmup-count 500 for so many exchanges".
    // The test of `error` has to come first, since there is no message to add to when the time was
    // read.
    if (error && BareTime(declared.name, text))
        error->message += QStringLiteral(", or --warmup-count %1 for so many exchanges").arg(text);
    // Empty when the time was good, which is how a reader tells that there is nothing to report.
    return error;
}

// --capture-limit SIZE: the bytes of each file of the capture's ring.
OptionCheck readCaptureLimit(const DeclaredOption&, const QCommandLineParser& parser,
                             RunOptions& options) {
    const QString text = parser.value(QStringLiteral("capture-limit"));
    // The bounds are decimal: 64k is 64,000 bytes here, not 65,536, and 4G is 4,000,000,000. The
    // upper one is beyond a signed 32-bit integer, so the size must stay in a wider type on its
    // way to the options.
    const auto bytes = StrictByteSize(text, 64'000, 4'000'000'000);
    // The range is written out by hand here and again in the option's help, so a change of the
    // bounds above has to be made in all three places. The option is left as it was when the size
    // is refused.
    if (!bytes)
        return UsageError{QStringLiteral("--capture-limit needs a size from 64k to 4G, such as "
                                         "100M or 2G, not '%1'")
                              .arg(text)};
    // The cast cannot change the value, as a size that got this far is at least 64,000 and so not
    // negative.
    options.captureLimitBytes = static_cast<std::uint64_t>(*bytes);
    return std::nullopt;
}

// --percentiles LIST: the quantiles the outputs give.
OptionCheck readPercentiles(const DeclaredOption&, const QCommandLineParser& parser,
                            RunOptions& options) {
    // The declaration goes unused because a list has no low and high bound; its limits are those
    // that PercentileList sets.
    return ReadPercentiles(parser, options.percentiles);
}

// The help of --percentiles, with the default list.
QString percentilesHelp() {
    // Built when asked for, since the default list and both limits are taken from PercentileList.
    // The help thus follows a change there, which a fixed text in the table would not.
    return QStringLiteral("The quantiles of the response times that the text, the JSON "
                          "(latency_us and the others like it, each interval's), the metrics' "
                          "summary and brindle compare give (default %1): up to %2 of them, "
                          "above 0 and below 100, with up to %3 decimals (99.999).")
        .arg(PercentileList().text())
        .arg(PercentileList::MostPercentiles)
        .arg(PercentileList::MostDecimals);
}

// Each row gives, in order, the name, the word for the value in the help (null for a flag), the
// kind, the lowest and highest value, the field to set, the help, and for Kind::Own the function
// that reads it. Fields belong to RunOptions or to Thresholds; an own reader stores its result
// itself, so its row has no field. Bounds of 0 and 0 stand where the table sets no range, as for
// flags, texts and rates. A low of 0, as for --timeout and --max-timeouts, makes 0 a value the
// user may give, while --duration starts at 1.
const DeclaredOption Options[] = {
    {"duration", "TIME", Kind::WholeMs, 1, LongestMs, &RunOptions::durationMs,
     "Length of the run (default %1 ms), with its unit: 500ms, 90s, 10m, 2h. The exchange that "
     "completes at or after its end still counts."},
    {"count", "N", Kind::Whole, 1, CountMost, &RunOptions::countLimit,
     "Ends the run after N requests have settled, as ping -c: exchanges (good or bad replies) "
     "and time-outs together; or at its --duration if that comes first (without --duration, the "
     "run has no time limit)."},
    {"warmup", "TIME", Kind::Own, 1, LongestMs, std::monostate{},
     "Exchanges made first for this time (1s, 500ms) and left out of every figure; the run's "
     "length starts after them.",
     readWarmup},
    {"warmup-count", "N", Kind::Whole, 1, CountMost, &RunOptions::warmupExchanges,
     "As --warmup, N exchanges in place of a time."},
    {"timeout", "TIME", Kind::WholeMs, 0, LongestMs, &RunOptions::timeoutMs,
     "A reply not complete in this time is a time-out (default %1 ms), with its unit: 20ms, 1s; "
     "0 (the serial and socket tests) waits for every reply as long as it takes, and the run "
     "still ends at its time."},
    {"poll-interval", "TIME", Kind::WholeMs, 1, LongestMs, &RunOptions::pollIntervalMs,
     "Polls each unit or target once in each period of this length (100ms, 1s), as a SCADA "
     "master's scan does, a bus's units back to back, rather than flat out: the report tells the "
     "polls that began late because the last replies came after their period began, and whether "
     "the pace was kept."},
    {"rate", "R", Kind::Rate, 0, 0, &RunOptions::rate,
     "Sends R requests a second in all, shared over the lines and connections, on a schedule "
     "whether or not the replies are in (an open loop), as far as --in-flight allows; the "
     "report gives the rate achieved, the requests held back because every slot was out, the "
     "schedule's own lateness, and the response times counted from when each request was to go "
     "(corrected_latency_us) beside those from when it went."},
    {"max-errors", "N", Kind::Whole, 1, Int32Most, &RunOptions::maxErrors,
     "Ends the run once N time-outs and bad replies were counted."},
    {"interval", "TIME", Kind::WholeMs, 1, LongestMs, &RunOptions::intervalMs,
     "Prints the figures of each interval of this length as it ends, a line of a table (1s, 10s, "
     "500ms), labelled in seconds to the interval's own precision. Without it the intervals, of "
     "%1 ms, are kept for --json (intervals), --json-lines and --metrics."},
    {"reconnect", nullptr, Kind::Flag, 0, 0, &RunOptions::reconnect,
     "Re-opens the line, connection or device when it is lost (closed, reset, a device error, "
     "--reconnect-after time-outs in a row) and goes on, trying again after 0.1 s, then up to "
     "every 5 s; the time down is counted as outages, never as exchanges or ticks. A run of "
     "many targets makes each lost one again while the others go on."},
    {"reconnect-after", "N", Kind::Whole, 1, Int32Most, &RunOptions::reconnectAfterTimeouts,
     "With --reconnect: N time-outs in a row lose the device (each connection's, with many)."},
    {"reconnect-tries", "N", Kind::Whole, 1, Int32Most, &RunOptions::reconnectTries,
     "With --reconnect: gives a line, connection or device up once N tries in a row to reach "
     "it again failed, and ends the run when nothing is left to measure (default: no bound "
     "while the run has a time to end it; 10 for a run of --count alone, which would otherwise "
     "wait for ever for a device that never comes)."},
    {.name = "percentiles",
     .value = "LIST",
     .kind = Kind::Own,
     .own = readPercentiles,
     .madeHelp = percentilesHelp},
    {"json", nullptr, Kind::Flag, 0, 0, &RunOptions::json,
     "Prints the figures as one JSON object."},
    {"json-lines", nullptr, Kind::Flag, 0, 0, &RunOptions::jsonLines,
     "Prints one JSON object to a line: each interval as it ends, flushed, then the figures of "
     "the run."},
    {"quiet", nullptr, Kind::Flag, 0, 0, &RunOptions::quiet,
     "Prints only the figures: no progress line and no messages while the run goes (errors still "
     "go to standard error)."},
    {"samples", "FILE", Kind::Text, 0, 0, &RunOptions::samplesPath,
     "Writes each request to FILE.csv as the run goes: when it ended, its response time in "
     "microseconds and how it went (ok, timeout, a bad reply's kind); - for standard output (the "
     "report then goes to standard error)."},
    {"capture", "FILE", Kind::Text, 0, 0, &RunOptions::capturePath,
     "Writes what was sent and received into FILE.pcap for Wireshark or tshark, as the run "
     "goes: a socket run's TCP packets, a serial run's frames with their direction; - for "
     "standard output."},
    {"capture-limit", "SIZE", Kind::Own, 0, 0, std::monostate{},
     "Turns the capture over into a new file whenever it holds SIZE (64k to 4G: 500k, 100M, "
     "2G), for a long run, as tcpdump -C does: FILE is the newest, FILE.1 the one before it, and "
     "so on; only the last --capture-files are kept.",
     readCaptureLimit},
    {"capture-files", "COUNT", Kind::Whole, 2, 1000, &RunOptions::captureFiles,
     "With --capture-limit, the files of the capture's ring (default %1, up to 1000), as "
     "tcpdump -W: FILE, then FILE.1 to FILE.(COUNT-1), the oldest, given up when the newest is "
     "full."},
    {"repeat", "N", Kind::Whole, 1, 1000, &RunOptions::repeat,
     "Runs the test N times, one after the other (1 to 1000), for brindle compare to judge a "
     "change against the spread between runs: --json prints {\"runs\": [...]}, --json-lines each "
     "run's lines in turn, the text each run's report and the spread of their rates. The exit "
     "status is the worst run's."},
    {"output", "FILE", Kind::Text, 0, 0, &RunOptions::outputPath,
     "Writes the JSON report (of every run, with --repeat) into FILE as well, while the text "
     "goes to standard output."},
    {"plot", "FILE", Kind::Text, 0, 0, &RunOptions::plotPath,
     "Draws the response-time histogram and the rate into FILE.png."},
    {"metrics", "FILE", Kind::Text, 0, 0, &RunOptions::metricsPath,
     "Writes the run's figures for Prometheus (its text format, as node_exporter's textfile "
     "collector reads it) into FILE at each interval and at the end, replacing it whole each "
     "time."},
    {"min-rate", "X", Kind::Rate, 0, 0, &Thresholds::minRate, "Threshold: at least X msg/sec."},
    {"max-p99", "TIME", Kind::Time, 0, 0, &Thresholds::maxP99Ms,
     "Threshold: the 99th percentile response time at most TIME, with its unit: 2ms, 800us."},
    {"max-timeouts", "N", Kind::Whole, 0, CountMost, &Thresholds::maxTimeouts,
     "Threshold: at most N time-outs."},
    {"max-bad-replies", "N", Kind::Whole, 0, CountMost, &Thresholds::maxBadReplies,
     "Threshold: at most N bad replies."},
    {"max-outages", "N", Kind::Whole, 0, CountMost, &Thresholds::maxOutages,
     "Threshold: at most N outages."},
};

} // namespace

// Hands out a view of the table, not a copy. The array lives as long as the program, so the span
// may be kept, and its size follows the array: a new row needs no count changed here.
std::span<const DeclaredOption> CommonRunOptions() {
    return Options;
}
