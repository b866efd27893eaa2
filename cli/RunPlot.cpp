// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunPlot.h"

#include "OutputFile.h"
#include "PlotLayout.h"
#include "measure/ExchangeRecorder.h"

#include <QBuffer>

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace {

// The size in pixels. The areas in DrawRunPlot are placed by fixed numbers within it: the height
// of the two plots does not follow `Height`, so a change here needs a look there.
constexpr int Width = 1200;
constexpr int Height = 900;
constexpr int Bins = 80; // of the histogram as drawn, spaced evenly on a log scale

const QColor Ink(40, 40, 40);
const QColor Grid(220, 220, 220);
const QColor Bars(52, 101, 164);
const QColor Rate(204, 92, 0);
// The captions given in DrawRunPlot name this colour and the next in words ("green", "purple"), so
// the two have to be changed together.
const QColor Kernel(78, 154, 6);
const QColor Corrected(117, 80, 123);

// A histogram drawn beside the run's own response times, in a colour of
// its own.
struct OtherTimes {
    // Not owned: it points into the recorder, which has to live until the plot is drawn.
    const LatencyHistogram* times;
    QColor colour;
    const char* name;
};

// A histogram's counts in `bins` log-spaced bins from `lo` to `hi` (ns).
std::vector<std::uint64_t> binned(const LatencyHistogram& latency, double lo, double hi) {
    // Needs `lo` above zero and `hi` above `lo`, or the logarithm or the division by `span` below
    // fails. drawHistogram picks its bounds so that both hold.
    const double span = std::log(hi / lo);
    std::vector<std::uint64_t> bins(Bins);
    for (int b = 0; b < LatencyHistogram::BucketCount; ++b) {
        const std::uint64_t n = latency.bucketCount(b);
        if (!n)
            continue;
        // A bucket counts as lying at its middle. Its upper end is cut to the slowest time seen,
        // so that a wide last bucket does not put its times beyond any that occurred.
        const double low = static_cast<double>(LatencyHistogram::bucketLow(b));
        const double high =
            static_cast<double>(std::min(LatencyHistogram::bucketHigh(b), latency.max()));
        const double mid = std::clamp((low + high) / 2, lo, hi);
        // With `lo` 1000 and `hi` 100000, a middle of 20000 gives ln 20 / ln 100 * 80 = 52.04, so
        // bin 52. A middle equal to `hi` would give 80, one past the end, and is held to 79.
        const int bin = std::clamp(static_cast<int>(std::log(mid / lo) / span * Bins), 0, Bins - 1);
        // A bucket's count goes whole into one bin, so the bins add up to the histogram's count.
        // Where the buckets are wider than the bins, some bins between them stay empty.
        bins[bin] += n;
    }
    return bins;
}

QString timeLabel(double us) {
    // Three significant digits in the largest unit that fits: 250 gives "250 us", 1500 gives "1.5
    // ms".
    if (us >= 1e6)
        return QString::number(us / 1e6, 'g', 3) + QStringLiteral(" s");
    if (us >= 1e3)
        return QString::number(us / 1e3, 'g', 3) + QStringLiteral(" ms");
    return QString::number(us, 'g', 3) + QStringLiteral(" us");
}

// A round step for about `parts` divisions of `range`.
double niceStep(double range, int parts) {
    // `range` must be above zero for the logarithm. For 730 in 5 parts, `raw` is 146 and `power`
    // 100; 1 * 100 is too small and 2 * 100 fits, so the step is 200.
    const double raw = range / parts;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * power)
            return m * power;
    return 10 * power;
}

// Leaves the pen set to `Ink`, which the callers rely on for the text they draw next. Only the
// bold font is undone at the end.
void drawFrame(QPainter& p, const QRect& area, const QString& caption) {
    p.setPen(Ink);
    p.drawRect(area);
    QFont bold = p.font();
    bold.setBold(true);
    p.save();
    p.setFont(bold);
    // The caption stands above the frame, so an area needs at least 28 pixels free over it.
    p.drawText(QRect(area.left(), area.top() - 28, area.width(), 24),
               Qt::AlignLeft | Qt::AlignVCenter, caption);
    p.restore();
}

// The run's response times, and beside them, each as the outline of its
// bars, others of the same run: the kernel's where it stamped a sample of
// the exchanges, an open loop's from when each request was to go.
void drawHistogram(QPainter& p, const QRect& area, const LatencyHistogram& latency,
                   const std::vector<OtherTimes>& others) {
    QStringList named;
    for (const OtherTimes& other : others)
        named << QLatin1String(other.name);
    drawFrame(p, area,
              others.empty() ? QStringLiteral("Response time (count, log scale)")
                             : QStringLiteral("Response time (count, log scale): brindle's, "
                                              "and %1")
                                   .arg(named.join(QStringLiteral(", "))));
    // The frame and its caption are there even so. Returning here keeps the bounds below from
    // being worked out of an empty histogram.
    if (latency.count() == 0) {
        p.drawText(area, Qt::AlignCenter, QStringLiteral("no exchange completed"));
        return;
    }
    // Log-spaced bins from a little below the fastest exchange to a little
    // above the slowest, the others' included.
    double fastest = static_cast<double>(latency.min());
    double slowest = static_cast<double>(latency.max());
    // The others must not be empty, as their fastest and slowest times widen the range.
    // DrawRunPlot lists only those with a count.
    for (const OtherTimes& other : others) {
        fastest = std::min(fastest, static_cast<double>(other.times->min()));
        slowest = std::max(slowest, static_cast<double>(other.times->max()));
    }
    // At least 1 ns, so that the logarithms are defined even if a time of 0 was recorded.
    const double lo = std::max(1.0, fastest * 0.98);
    // The floor of 4% over `lo` keeps the range from closing up when all times are equal: for 1000
    // ns alone, `lo` is 980 and `hi` 1021.
    const double hi = std::max(lo * 1.04, slowest * 1.02 + 1);
    const double span = std::log(hi / lo);
    const std::vector<std::uint64_t> bins = binned(latency, lo, hi);
    std::vector<std::vector<std::uint64_t>> otherBins;
    // The highest bin of all the histograms sets the scale, so that no outline rises out of the
    // frame.
    std::uint64_t most = *std::max_element(bins.begin(), bins.end());
    for (const OtherTimes& other : others) {
        otherBins.push_back(binned(*other.times, lo, hi));
        most = std::max(most, *std::max_element(otherBins.back().begin(), otherBins.back().end()));
    }
    // One is added to each count before the logarithm, here and for the bars, so that a bin with a
    // single exchange still shows (log10 2 is 0.3) and an empty one has height 0. A highest bin of
    // 5000 gives 3.7, so 4 decades.
    const double top = std::log10(static_cast<double>(most) + 1);
    const double decades = std::max(1.0, std::ceil(top));
    // The count's decades.
    for (int d = 0; d <= decades; ++d) {
        const int y = area.bottom() - static_cast<int>(area.height() * d / decades);
        p.setPen(Grid);
        p.drawLine(area.left() + 1, y, area.right() - 1, y);
        p.setPen(Ink);
        p.drawText(QRect(area.left() - 80, y - 10, 74, 20), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(std::pow(10.0, d), 'g', 10));
    }
    const double binWidth = static_cast<double>(area.width()) / Bins;
    for (int b = 0; b < Bins; ++b) {
        if (!bins[b])
            continue;
        // With 4 decades, a count of 99 gives log10(100) / 4, half the height of the area.
        const double h = std::log10(static_cast<double>(bins[b]) + 1) / decades * area.height();
        p.fillRect(QRectF(area.left() + b * binWidth + 1, area.bottom() - h, binWidth - 2, h),
                   Bars);
    }
    // The others' outlines, in front.
    for (std::size_t i = 0; i < others.size(); ++i) {
        QPainterPath outline;
        // Starts on the base line and goes up and along for each bin, empty ones included: these
        // have height 0, so the outline comes back down to the base line.
        outline.moveTo(area.left(), area.bottom());
        for (int b = 0; b < Bins; ++b) {
            const double h =
                std::log10(static_cast<double>(otherBins[i][b]) + 1) / decades * area.height();
            outline.lineTo(area.left() + b * binWidth, area.bottom() - h);
            outline.lineTo(area.left() + (b + 1) * binWidth, area.bottom() - h);
        }
        p.save();
        p.setPen(QPen(others[i].colour, 2));
        p.drawPath(outline);
        p.restore();
    }
    // Where the median and the tail lie, each with its value; labels that
    // would meet go to a row of their own.
    const struct {
        const char* name;
        double fraction;
    } marks[] = {{"p50", 0.5}, {"p99", 0.99}, {"p99.9", 0.999}};
    std::vector<int> xs;
    std::vector<int> lefts;
    std::vector<int> widths;
    QStringList texts;
    for (const auto& mark : marks) {
        const double ns = static_cast<double>(latency.percentile(mark.fraction));
        // Only the place of the line is held within the axis; the label is made from the value as
        // measured.
        const double v = std::clamp(ns, lo, hi);
        const int x = area.left() + static_cast<int>(std::log(v / lo) / span * area.width());
        texts << QStringLiteral("%1 %2").arg(QLatin1String(mark.name), timeLabel(ns / 1000.0));
        xs.push_back(x);
        widths.push_back(p.fontMetrics().horizontalAdvance(texts.back()));
        // Near the right edge a label stands to the left of its line.
        lefts.push_back(x + 4 + widths.back() > area.right() ? x - 4 - widths.back() : x + 4);
    }
    // The three lists go by the same index. Each label keeps its horizontal place and only moves
    // down, 18 pixels to a row.
    const std::vector<int> rows = LabelRows(lefts, widths);
    p.save();
    p.setPen(QPen(Rate, 1, Qt::DashLine));
    for (std::size_t i = 0; i < xs.size(); ++i) {
        p.drawLine(xs[i], area.top() + 1, xs[i], area.bottom() - 1);
        p.drawText(QRect(lefts[i], area.top() + 4 + rows[i] * 18, widths[i] + 2, 18),
                   Qt::AlignLeft | Qt::AlignTop, texts[i]);
    }
    p.restore();
    // Time marks the reader can read the data by; a label that would meet
    // the one before is left out, its mark is not.
    p.setPen(Ink);
    // The ticks are chosen and labelled in microseconds. As the places come from ratios, `span`,
    // worked out in nanoseconds, holds for them as well.
    const double loUs = lo / 1000.0;
    const double hiUs = hi / 1000.0;
    // The lowest int, so that the first label is drawn wherever it falls.
    int lastRight = std::numeric_limits<int>::min();
    for (const double v : TimeTicks(loUs, hiUs)) {
        const int x = area.left() + static_cast<int>(std::log(v / loUs) / span * area.width());
        p.drawLine(x, area.bottom(), x, area.bottom() + 6);
        const QString text = timeLabel(v);
        const int width = p.fontMetrics().horizontalAdvance(text);
        if (x - width / 2 < lastRight + 8)
            continue;
        p.drawText(QRect(x - width / 2 - 1, area.bottom() + 8, width + 2, 20),
                   Qt::AlignHCenter | Qt::AlignTop, text);
        // Moved on only when a label was drawn: one that is left out takes no room from the next.
        lastRight = x + width / 2;
    }
}

void drawRate(QPainter& p, const QRect& area, const ExchangeRecorder& recorder,
              std::optional<double> lineLimit) {
    drawFrame(p, area, QStringLiteral("Rate over the run (msg/sec, 100 ms steps)"));
    const std::vector<RateStep> steps =
        RateSteps(recorder.steps(), ExchangeRecorder::StepNs, recorder.recordedNs());
    // The limit takes part in the scale, so its line lies inside the frame even if the run stayed
    // far below it.
    double most = lineLimit.value_or(0);
    for (const RateStep& step : steps)
        most = std::max(most, step.perSecond);
    // Also what makes `steps.back()` and the divisions by `yTop` and `seconds` below possible.
    // With a limit and no exchange in any step, the plot is still drawn, with the rate at zero.
    if (steps.empty() || most == 0) {
        p.drawText(area, Qt::AlignCenter, QStringLiteral("no exchange completed"));
        return;
    }
    const double yStep = niceStep(most, 5);
    // The top is the first whole step at least 5% above the highest rate: for 730 the step is 200,
    // 766.5 rounds up to 800, and the marks run from 0 to 800.
    const double yTop = std::ceil(most * 1.05 / yStep) * yStep;
    const auto yOf = [&](double rate) { return area.bottom() - area.height() * rate / yTop; };
    // Half a step of tolerance, so that the rounding in the repeated sum does not lose the top
    // mark.
    for (double v = 0; v <= yTop + yStep / 2; v += yStep) {
        const int y = static_cast<int>(yOf(v));
        p.setPen(Grid);
        p.drawLine(area.left() + 1, y, area.right() - 1, y);
        p.setPen(Ink);
        p.drawText(QRect(area.left() - 100, y - 10, 94, 20), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(v, 'g', 10));
    }
    // The axis ends where the last step does, so a run cut short within a step is not drawn as if
    // it had filled it.
    const double seconds = steps.back().end;
    const auto xOf = [&](double s) { return area.left() + area.width() * s / seconds; };
    const double xStep = niceStep(seconds, 10);
    for (double s = 0; s <= seconds + 1e-9; s += xStep) {
        const int x = static_cast<int>(xOf(s));
        p.drawLine(x, area.bottom(), x, area.bottom() + 6);
        p.drawText(QRect(x - 40, area.bottom() + 8, 80, 20), Qt::AlignHCenter | Qt::AlignTop,
                   QString::number(s, 'g', 4) + QStringLiteral(" s"));
    }
    if (lineLimit) {
        // What the serial line allows at its speed.
        p.save();
        p.setPen(QPen(Ink, 1, Qt::DashLine));
        const int y = static_cast<int>(yOf(*lineLimit));
        p.drawLine(area.left() + 1, y, area.right() - 1, y);
        p.drawText(QRect(area.left() + 6, y - 20, 400, 18), Qt::AlignLeft | Qt::AlignBottom,
                   QStringLiteral("line limit %1/s").arg(*lineLimit, 0, 'f', 1));
        p.restore();
    }
    // A staircase: each step is a level line from its start to its end, and the line to the next
    // start, at the same time, makes the upright between them.
    QPainterPath path;
    bool first = true;
    for (const RateStep& step : steps) {
        // The partial step is left to the dotted line below. If it is the only one, this path
        // stays empty.
        if (step.partial)
            break;
        const double y = yOf(step.perSecond);
        if (first)
            path.moveTo(xOf(step.start), y);
        else
            path.lineTo(xOf(step.start), y);
        path.lineTo(xOf(step.end), y);
        first = false;
    }
    p.setPen(QPen(Rate, 2));
    p.drawPath(path);
    if (steps.back().partial) {
        // The last step, cut short by the run's end: its own rate, marked.
        const RateStep& last = steps.back();
        p.setPen(QPen(Rate, 2, Qt::DotLine));
        p.drawLine(QPointF(xOf(last.start), yOf(last.perSecond)),
                   QPointF(xOf(last.end), yOf(last.perSecond)));
        p.setPen(Ink);
        // The times are in seconds, so a last step from 2.0 to 2.043 reads "last 43 ms".
        const QString text =
            QStringLiteral("last %1 ms").arg(std::lround((last.end - last.start) * 1000));
        const int width = p.fontMetrics().horizontalAdvance(text);
        p.drawText(QRect(static_cast<int>(xOf(last.end)) - width - 4,
                         static_cast<int>(yOf(last.perSecond)) + 4, width + 2, 18),
                   Qt::AlignLeft | Qt::AlignTop, text);
    }
}

} // namespace

bool DrawRunPlot(OutputFile& file, const QString& title, const ExchangeRecorder& recorder,
                 std::optional<double> lineLimit, QString& failure) {
    QImage image(Width, Height, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The painter lives in a block of its own because it has to be done with the image before
        // the image is saved.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QFont font = p.font();
        font.setPixelSize(14);
        p.setFont(font);
        QFont heading = font;
        heading.setPixelSize(20);
        heading.setBold(true);
        p.save();
        p.setFont(heading);
        p.setPen(Ink);
        p.drawText(QRect(0, 10, Width, 34), Qt::AlignCenter, title);
        p.restore();
        std::vector<OtherTimes> others;
        // A histogram without a count is left out, which drawHistogram needs, as it takes the
        // fastest and slowest time of each one in the list.
        if (recorder.kernelLatency().count())
            others.push_back(
                {&recorder.kernelLatency(), Kernel, "the kernel's of a sample (green)"});
        if (recorder.schedule().corrected.count())
            others.push_back({&recorder.schedule().corrected, Corrected,
                              "from when each request was to go (purple)"});
        // The room around both areas is for what is drawn outside the frames: count and rate
        // labels to the left, the caption above, ticks and their labels below.
        drawHistogram(p, QRect(110, 90, Width - 150, 330), recorder.latency(), others);
        drawRate(p, QRect(110, 520, Width - 150, 320), recorder, lineLimit);
    }
    // The picture is first made whole in memory, so a failure to encode it is found before a byte
    // goes to the file, which is then not committed.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        failure = QStringLiteral("cannot draw the picture %1").arg(file.path());
        return false;
    }
    file.write(png.constData(), static_cast<std::size_t>(png.size()));
    return file.commit(failure);
}
