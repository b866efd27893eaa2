// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunPlot.h"

#include "measure/ExchangeRecorder.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int Width = 1200;
constexpr int Height = 900;
constexpr int Bins = 80; // of the histogram as drawn, spaced evenly on a log scale

const QColor Ink(40, 40, 40);
const QColor Grid(220, 220, 220);
const QColor Bars(52, 101, 164);
const QColor Rate(204, 92, 0);

QString timeLabel(double us) {
    if (us >= 1e6)
        return QString::number(us / 1e6, 'g', 3) + QStringLiteral(" s");
    if (us >= 1e3)
        return QString::number(us / 1e3, 'g', 3) + QStringLiteral(" ms");
    return QString::number(us, 'g', 3) + QStringLiteral(" µs");
}

// A nice step for about `parts` divisions of `range`.
double niceStep(double range, int parts) {
    const double raw = range / parts;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * power)
            return m * power;
    return 10 * power;
}

void drawFrame(QPainter& p, const QRect& area, const QString& caption) {
    p.setPen(Ink);
    p.drawRect(area);
    QFont bold = p.font();
    bold.setBold(true);
    p.save();
    p.setFont(bold);
    p.drawText(QRect(area.left(), area.top() - 28, area.width(), 24),
               Qt::AlignLeft | Qt::AlignVCenter, caption);
    p.restore();
}

void drawHistogram(QPainter& p, const QRect& area, const LatencyHistogram& latency) {
    drawFrame(p, area, QStringLiteral("Response time (count, log scale)"));
    if (latency.count() == 0) {
        p.drawText(area, Qt::AlignCenter, QStringLiteral("no exchange completed"));
        return;
    }
    // Log-spaced bins from the fastest to the slowest exchange.
    const double lo = std::max(1.0, static_cast<double>(latency.min()));
    const double hi = std::max(lo * 1.5, static_cast<double>(latency.max()) + 1);
    const double span = std::log(hi / lo);
    std::vector<std::uint64_t> bins(Bins);
    for (int b = 0; b < LatencyHistogram::BucketCount; ++b) {
        const std::uint64_t n = latency.bucketCount(b);
        if (!n)
            continue;
        const double low = static_cast<double>(LatencyHistogram::bucketLow(b));
        const double high =
            static_cast<double>(std::min(LatencyHistogram::bucketHigh(b), latency.max()));
        const double mid = std::clamp((low + high) / 2, lo, hi);
        const int bin = std::clamp(static_cast<int>(std::log(mid / lo) / span * Bins), 0, Bins - 1);
        bins[bin] += n;
    }
    const double top =
        std::log10(static_cast<double>(*std::max_element(bins.begin(), bins.end())) + 1);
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
        const double h = std::log10(static_cast<double>(bins[b]) + 1) / decades * area.height();
        p.fillRect(QRectF(area.left() + b * binWidth + 1, area.bottom() - h, binWidth - 2, h),
                   Bars);
    }
    // Where the median and the tail lie.
    const struct {
        const char* name;
        double fraction;
    } marks[] = {{"p50", 0.5}, {"p99", 0.99}, {"p99.9", 0.999}};
    p.save();
    p.setPen(QPen(Rate, 1, Qt::DashLine));
    for (const auto& mark : marks) {
        const double v = std::clamp(static_cast<double>(latency.percentile(mark.fraction)), lo, hi);
        const int x = area.left() + static_cast<int>(std::log(v / lo) / span * area.width());
        p.drawLine(x, area.top() + 1, x, area.bottom() - 1);
        p.drawText(QRect(x + 4, area.top() + 4, 90, 18), Qt::AlignLeft | Qt::AlignTop,
                   QLatin1String(mark.name));
    }
    p.restore();
    // Time marks at 1, 2 and 5 of each decade within the range.
    p.setPen(Ink);
    const double loUs = lo / 1000.0;
    const double hiUs = hi / 1000.0;
    for (double decade = std::pow(10.0, std::floor(std::log10(loUs))); decade <= hiUs; decade *= 10)
        for (const double m : {1.0, 2.0, 5.0}) {
            const double v = decade * m;
            if (v < loUs || v > hiUs)
                continue;
            const int x = area.left() + static_cast<int>(std::log(v / loUs) / span * area.width());
            p.drawLine(x, area.bottom(), x, area.bottom() + 6);
            p.drawText(QRect(x - 50, area.bottom() + 8, 100, 20), Qt::AlignHCenter | Qt::AlignTop,
                       timeLabel(v));
        }
}

void drawRate(QPainter& p, const QRect& area, const std::vector<std::uint32_t>& steps) {
    drawFrame(p, area, QStringLiteral("Rate over the run (msg/sec, 100 ms steps)"));
    const double perStep = 1e9 / static_cast<double>(ExchangeRecorder::StepNs);
    double most = 0;
    for (const std::uint32_t n : steps)
        most = std::max(most, n * perStep);
    if (steps.empty() || most == 0) {
        p.drawText(area, Qt::AlignCenter, QStringLiteral("no exchange completed"));
        return;
    }
    const double yStep = niceStep(most, 5);
    const double yTop = std::ceil(most * 1.05 / yStep) * yStep;
    for (double v = 0; v <= yTop + yStep / 2; v += yStep) {
        const int y = area.bottom() - static_cast<int>(area.height() * v / yTop);
        p.setPen(Grid);
        p.drawLine(area.left() + 1, y, area.right() - 1, y);
        p.setPen(Ink);
        p.drawText(QRect(area.left() - 100, y - 10, 94, 20), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(v, 'g', 10));
    }
    const double seconds = static_cast<double>(steps.size()) / perStep;
    const double xStep = niceStep(seconds, 10);
    for (double s = 0; s <= seconds + 1e-9; s += xStep) {
        const int x = area.left() + static_cast<int>(area.width() * s / seconds);
        p.drawLine(x, area.bottom(), x, area.bottom() + 6);
        p.drawText(QRect(x - 40, area.bottom() + 8, 80, 20), Qt::AlignHCenter | Qt::AlignTop,
                   QString::number(s, 'g', 4) + QStringLiteral(" s"));
    }
    QPainterPath path;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const double x0 = area.left() + area.width() * (static_cast<double>(i) / perStep) / seconds;
        const double x1 =
            area.left() + area.width() * (static_cast<double>(i + 1) / perStep) / seconds;
        const double y = area.bottom() - area.height() * (steps[i] * perStep) / yTop;
        if (i == 0)
            path.moveTo(x0, y);
        else
            path.lineTo(x0, y);
        path.lineTo(x1, y);
    }
    p.setPen(QPen(Rate, 2));
    p.drawPath(path);
}

} // namespace

bool DrawRunPlot(const QString& path, const QString& title, const ExchangeRecorder& recorder,
                 QString& failure) {
    QImage image(Width, Height, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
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
        drawHistogram(p, QRect(110, 90, Width - 150, 330), recorder.latency());
        drawRate(p, QRect(110, 520, Width - 150, 320), recorder.steps());
    }
    if (!image.save(path, "PNG")) {
        failure = QStringLiteral("cannot write the picture %1").arg(path);
        return false;
    }
    return true;
}
