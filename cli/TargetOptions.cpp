// SPDX-License-Identifier: GPL-3.0-or-later
#include "TargetOptions.h"

#include <QFile>
#include <QStringList>

std::optional<TcpTarget> ParseTarget(const QString& text, std::uint16_t defaultPort) {
    // The host as typed: a name with blanks is looked up as it is, and fails.
    const QString& t = text;
    if (t.isEmpty())
        return std::nullopt;
    QString host = t;
    QString port;
    if (t.startsWith(QLatin1Char('['))) {
        const qsizetype close = t.indexOf(QLatin1Char(']'));
        if (close < 0)
            return std::nullopt;
        host = t.mid(1, close - 1);
        const QString rest = t.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':')))
                return std::nullopt;
            port = rest.mid(1);
        }
    } else if (t.count(QLatin1Char(':')) == 1) {
        host = t.section(QLatin1Char(':'), 0, 0);
        port = t.section(QLatin1Char(':'), 1);
    } // more colons: a bare IPv6 address
    if (host.isEmpty())
        return std::nullopt;
    TcpTarget target{host, defaultPort};
    if (!port.isNull()) {
        const auto number = StrictWholeNumber(port, 1, 65535);
        if (!number)
            return std::nullopt;
        target.port = static_cast<std::uint16_t>(*number);
    }
    return target;
}

QList<QCommandLineOption> FleetOptions() {
    return {
        MakeOption(
            "target",
            QStringLiteral("A Modbus/TCP server to measure, HOST or HOST:PORT; give it again "
                           "for each of several, all measured at once."),
            "HOST[:PORT]"),
        MakeOption("targets",
                   QStringLiteral("A file of targets, one HOST[:PORT] to a line; # starts a "
                                  "comment."),
                   "FILE"),
        MakeOption("connections",
                   QStringLiteral("Connections to each target, 1 to 64 (default 1)."), "N"),
        MakeOption("in-flight",
                   QStringLiteral("Requests outstanding on each connection, 1 to 64 (default 1); "
                                  "replies are matched by transaction id."),
                   "K"),
        MakeOption("per-target",
                   QStringLiteral("The thresholds apply to every target as well as to the "
                                  "total.")),
    };
}

namespace {

UsageError badTarget(const QString& where, const QString& text) {
    return UsageError{QStringLiteral("%1: '%2' is not a target: HOST, HOST:PORT or [IPV6]:PORT, "
                                     "the port from 1 to 65535")
                          .arg(where, text)};
}

} // namespace

QList<QCommandLineOption> HostAndPortOptions(const QString& whose) {
    return {
        MakeOption("host",
                   QStringLiteral("%1 host name or address, and :PORT if not --port's.").arg(whose),
                   "HOST[:PORT]"),
        MakeOption(
            "port",
            QStringLiteral("%1 port, 1 to 65535 (default %2).").arg(whose).arg(ModbusTcpPort),
            "P")};
}

OptionCheck ReadHostAndPort(const QCommandLineParser& parser, RunOptions& options) {
    if (auto error = ReadText(parser, "host", true, options.host))
        return error;
    std::uint16_t port = options.port;
    if (auto error = ReadPort(parser, port))
        return error;
    const auto target = ParseTarget(options.host, port);
    if (!target)
        return badTarget(QStringLiteral("--host"), options.host);
    if (target->port != port && parser.isSet(QStringLiteral("port")))
        return UsageError{QStringLiteral("--host %1 has a port, and --port gives another: give "
                                         "one")
                              .arg(options.host)};
    options.host = target->host;
    options.port = target->port;
    return std::nullopt;
}

OptionCheck ReadTargets(const QCommandLineParser& parser, RunOptions& options) {
    options.targets.clear();
    std::uint16_t defaultPort = ModbusTcpPort;
    if (auto error = ReadPort(parser, defaultPort))
        return error;
    if (parser.isSet(QStringLiteral("host"))) {
        if (auto error = ReadHostAndPort(parser, options))
            return error;
        options.targets.push_back({options.host, options.port});
    }
    for (const QString& text : parser.values(QStringLiteral("target"))) {
        const auto target = ParseTarget(text, defaultPort);
        if (!target)
            return badTarget(QStringLiteral("--target"), text);
        options.targets.push_back(*target);
    }
    if (parser.isSet(QStringLiteral("targets"))) {
        const QString path = parser.value(QStringLiteral("targets"));
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return UsageError{
                QStringLiteral("--targets %1: cannot read it: %2").arg(path, file.errorString())};
        int lineNumber = 0;
        while (!file.atEnd()) {
            ++lineNumber;
            QString line = QString::fromUtf8(file.readLine());
            line = line.left(line.indexOf(QLatin1Char('#'))).trimmed();
            if (line.isEmpty())
                continue;
            const auto target = ParseTarget(line, defaultPort);
            if (!target)
                return badTarget(QStringLiteral("%1 line %2").arg(path).arg(lineNumber), line);
            options.targets.push_back(*target);
        }
    }
    if (options.targets.empty())
        return UsageError{QStringLiteral("--host or --target is needed")};
    for (const auto& [name, into] : {std::pair{"connections", &options.connections},
                                     std::pair{"in-flight", &options.inFlight}})
        if (auto error = ReadWhole(parser, name, 1, 64, *into))
            return error;
    options.perTarget = parser.isSet(QStringLiteral("per-target"));
    options.host = options.targets.front().host;
    options.port = options.targets.front().port;
    return std::nullopt;
}
