// SPDX-License-Identifier: GPL-3.0-or-later
#include "LinkReport.h"

#include "ReportLine.h"
#include "serial/LineLimit.h"

namespace {

// Reports what is known of a serial device's link, as text lines, as a JSON object and as advice
// on the adapter's latency timer. All of it is worked out from the findings passed in, with the
// run's settings giving the line limit to compare with. LinkText and LinkJson both ask
// NearLatencyCap about a measured rate, so the two reports agree on it. Facts that are missing are
// left out of the text, while in the JSON the driver, the timer and the cap become null.
QString usbText(const SerialLinkFacts& f) {
    QString text = f.usbVendorId + QLatin1Char(':') + f.usbProductId;
    if (!f.product.isEmpty())
        text += QLatin1Char(' ') + f.product;
    if (!f.manufacturer.isEmpty())
        text += QStringLiteral(" (") + f.manufacturer + QLatin1Char(')');
    return text;
}

} // namespace

bool NearLatencyCap(const LinkFindings& link, const SerialRun& run, double rate) {
    // No cap without a figure from the facts, and a cap at or above the line limit does not count,
    // since the line itself would then hold the rate down first.
    const auto cap = link.facts.latencyCapPerSecond();
    if (!cap || *cap >= SerialLineLimit(run))
        return false;
    // From a fifth below the cap to a tenth above it. With a cap of 62.5 a second, rates from 50
    // to 68.75 are near.
    return rate >= 0.8 * *cap && rate <= 1.1 * *cap;
}

QString LinkText(const LinkFindings& link, const SerialRun& run, std::optional<double> rate) {
    const SerialLinkFacts& f = link.facts;
    QString text;
    const auto line = [&](const QString& label, const QString& value) {
        text += ReportLine(label, value);
    };
    // Without a device link this line takes the place of the driver's; with one, an empty driver
    // name is shown as "(none)".
    if (!f.hasDeviceLink)
        line(QStringLiteral("behind it"),
             QStringLiteral("no device in sysfs: a pseudo-terminal or a virtual line"));
    else
        line(QStringLiteral("driver"), f.driver.isEmpty() ? QStringLiteral("(none)") : f.driver);
    if (f.onUsb())
        line(QStringLiteral("usb"), usbText(f));
    line(QStringLiteral("low latency"), link.latency.text());
    if (f.latencyTimerMs)
        line(QStringLiteral("latency timer"),
             QStringLiteral("%1 ms (%2)").arg(*f.latencyTimerMs).arg(f.latencyTimerPath));
    const double limit = SerialLineLimit(run);
    // Reads the timer without a check of its own, so latencyCapPerSecond must give a value only
    // where the timer is known.
    if (const auto cap = f.latencyCapPerSecond())
        line(QStringLiteral("latency cap"),
             QStringLiteral("about %1 msg/sec, one a %2 ms timer period%3")
                 .arg(*cap, 0, 'f', 1)
                 .arg(*f.latencyTimerMs)
                 .arg(*cap < limit ? QStringLiteral(", below the line limit")
                                   : QStringLiteral(", above the line limit")));
    // Written only when a rate was passed, so a report made without a measurement has no note.
    if (rate && NearLatencyCap(link, run, *rate))
        line(QStringLiteral("note"),
             QStringLiteral("the rate sits near the latency timer's cap, not near the line "
                            "limit"));
    return text;
}

QString LatencyAdvice(const LinkFindings& link) {
    const SerialLinkFacts& f = link.facts;
    // Empty text when the timer is unknown or already at 1 ms or less, as there is nothing to
    // lower.
    if (!f.latencyTimerMs || *f.latencyTimerMs <= 1)
        return {};
    // The number fills %1 first, and the three strings then fill %2 to %4 in one call, so a
    // percent sign in a path is not taken for a placeholder. An unknown driver is given as
    // ftdi_sio, which makes the rule an example to adapt.
    return QStringLiteral(
               "The adapter still holds received bytes for %1 ms. To lower its timer:\n"
               "  echo 1 | sudo tee %2\n"
               "for good, a udev rule (e.g. /etc/udev/rules.d/99-brindle-latency.rules):\n"
               "  ACTION==\"add\", SUBSYSTEM==\"usb-serial\", DRIVER==\"%3\", "
               "ATTR{latency_timer}=\"1\"\n"
               "or ask for low latency with setserial (package setserial):\n"
               "  setserial %4 low_latency\n")
        .arg(*f.latencyTimerMs)
        .arg(f.latencyTimerPath, f.driver.isEmpty() ? QStringLiteral("ftdi_sio") : f.driver,
             f.device);
}

QJsonObject LinkJson(const LinkFindings& link, const SerialRun& run, std::optional<double> rate) {
    const SerialLinkFacts& f = link.facts;
    QJsonObject o;
    o[QStringLiteral("device")] = f.device;
    o[QStringLiteral("tty")] = f.systemName;
    // A default QJsonValue is null, so the key is there even when the driver is unknown. The USB
    // keys below are left out altogether for a device that is not on USB.
    o[QStringLiteral("driver")] = f.driver.isEmpty() ? QJsonValue() : QJsonValue(f.driver);
    if (f.onUsb()) {
        o[QStringLiteral("usb_vendor_id")] = f.usbVendorId;
        o[QStringLiteral("usb_product_id")] = f.usbProductId;
        o[QStringLiteral("product")] = f.product;
        o[QStringLiteral("manufacturer")] = f.manufacturer;
    }
    o[QStringLiteral("low_latency")] = QLatin1String(link.latency.name());
    // The reason is added only for a refusal; with other outcomes the key is absent.
    if (link.latency.outcome == LatencyRequest::Outcome::Refused)
        o[QStringLiteral("low_latency_refused")] = link.latency.reason;
    o[QStringLiteral("latency_timer_ms")] =
        f.latencyTimerMs ? QJsonValue(*f.latencyTimerMs) : QJsonValue();
    const auto cap = f.latencyCapPerSecond();
    o[QStringLiteral("latency_cap_per_s")] = cap ? QJsonValue(*cap) : QJsonValue();
    // The key is absent, not false, when no rate was measured: false would claim that a rate was
    // compared.
    if (rate)
        o[QStringLiteral("near_latency_cap")] = NearLatencyCap(link, run, *rate);
    return o;
}
