// SPDX-License-Identifier: GPL-3.0-or-later
#include "TargetOptions.h"

#include "ModbusOptions.h"
#include "RunOptionTable.h"
#include "modbus/ModbusPdu.h"

#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>

#include <QHash>
#include <algorithm>
#include <netdb.h>
#include <sys/socket.h>

namespace {

// A host as a target may name it: an IPv4 or IPv6 address, or a name of
// letters, digits, '-', '_' and dots (a name in any script: the lookup
// takes it as the system's resolver does). Never a control character: an
// address reader stops at a NUL and takes what came before. `blanks`: a
// host with blanks is taken as it is (--host, as the window's host box
// takes it: no host of that name is found, and no resolver is asked).
bool PlausibleHost(const QString& host, HostBlanks blanks) {
    if (std::any_of(host.begin(), host.end(), [](QChar c) { return !c.isPrint(); }))
        return false;
    // A blank counts as printable, so it comes through the test above and is decided here, before
    // the host is tried as an address or a name.
    const bool blank = std::any_of(host.begin(), host.end(), [](QChar c) { return c.isSpace(); });
    if (blank)
        return blanks == HostBlanks::Kept;
    // Addresses pass before the rules for names, which would refuse the colons of an IPv6 address.
    if (QHostAddress(host).protocol() != QAbstractSocket::UnknownNetworkLayerProtocol)
        return true;
    if (host.startsWith(QLatin1Char('-')) || host.size() > 253)
        return false;
    return std::all_of(host.begin(), host.end(), [](QChar c) {
        return c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') ||
               c == QLatin1Char('.');
    });
}

} // namespace

// Tells the forms apart by bracket and colons: a leading '[' needs an IPv6 address and its ']', a
// single colon parts host and port, more colons must be a bare IPv6 address, and none is a host
// alone. So "[::1]:1502" gives ::1 and 1502, while "::1" gives ::1 and `defaultPort`. What else a
// target can hold is left empty for the caller to fill.
std::optional<TcpTarget> ParseTarget(const QString& text, std::uint16_t defaultPort,
                                     HostBlanks blanks) {
    QString host = text;
    std::optional<QString> port;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return std::nullopt;
        host = text.mid(1, close - 1);
        if (QHostAddress(host).protocol() != QAbstractSocket::IPv6Protocol)
            return std::nullopt;
        // After the bracket comes nothing or a colon and the port: "[::1]" keeps the default port,
        // "[::1]1502" is refused. "[::1]:" gives a port that is set but empty, which is judged as
        // a number below and does not fall back to the default.
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':')))
                return std::nullopt;
            port = rest.mid(1);
        }
    } else if (text.count(QLatin1Char(':')) == 1) {
        host = text.section(QLatin1Char(':'), 0, 0);
        port = text.section(QLatin1Char(':'), 1);
    } else if (text.contains(QLatin1Char(':')) &&
               QHostAddress(text).protocol() != QAbstractSocket::IPv6Protocol) {
        return std::nullopt; // more colons, and no IPv6 address
    }
    // Also refuses ":502", whose part before the colon is empty.
    if (host.isEmpty() || !PlausibleHost(host, blanks))
        return std::nullopt;
    TcpTarget target{host, defaultPort, {}, {}, {}};
    if (port) {
        // The range is checked before the cast, so that the port fits its 16 bits.
        const auto number = StrictWholeNumber(*port, 1, 65535);
        if (!number)
            return std::nullopt;
        target.port = static_cast<std::uint16_t>(*number);
    }
    return target;
}

namespace {

UsageError badTarget(const QString& where, const QString& text) {
    // Shown as it can be read: what cannot be printed is '?', and a long
    // line is cut.
    QString shown;
    for (const QChar c : text.left(60))
        shown += c.isPrint() ? c : QLatin1Char('?');
    if (text.size() > 60)
        shown += QStringLiteral("...");
    // Both texts go in with one arg() call: a "%1" or "%2" within the user's text is then not
    // taken for a place to fill.
    return UsageError{QStringLiteral("%1: '%2' is not a target: HOST, HOST:PORT or [IPV6]:PORT, "
                                     "the port from 1 to 65535")
                          .arg(where, shown)};
}

} // namespace

namespace {

OptionCheck readHost(const DeclaredOption& declared, const QCommandLineParser& parser,
                     RunOptions& options) {
    if (!options.hostArgument.isEmpty())
        return UsageError{QStringLiteral("the host is given twice, as --host and as '%1': "
                                         "give one")
                              .arg(options.hostArgument)};
    return ReadText(parser, declared.name, true, options.host);
}

OptionCheck readPort(const DeclaredOption&, const QCommandLineParser& parser, RunOptions& options) {
    return ReadPort(parser, options.port);
}

const DeclaredOption HostAndPort[] = {
    {.name = "host",
     .value = "HOST[:PORT]",
     .kind = DeclaredOption::Kind::Own,
     .help = "The Modbus/TCP module, server or gateway: its host name or address, and :PORT if "
             "not --port's.",
     .own = readHost},
    {.name = "port",
     .value = "P",
     .kind = DeclaredOption::Kind::Own,
     .into = &RunOptions::port,
     .help = "Its port, 1 to 65535 (default %1).",
     .own = readPort},
};

} // namespace

QList<QCommandLineOption> HostAndPortOptions() {
    return OptionList(HostAndPort);
}

// The options are read first, because the port they give is the default for a host that names
// none. The host is then split, and its parts replace options.host and options.port: "[::1]:1502"
// ends as ::1 and 1502.
OptionCheck ReadHostAndPort(const QCommandLineParser& parser, RunOptions& options) {
    if (auto error = ReadOptions(HostAndPort, parser, options))
        return error;
    if (!options.hostArgument.isEmpty())
        options.host = options.hostArgument;
    else if (!parser.isSet(QStringLiteral("host")))
        return UsageError{QStringLiteral("--host is needed, and not empty")};
    const std::uint16_t port = options.port;
    const auto target = ParseTarget(options.host, port, HostBlanks::Kept);
    if (!target)
        return badTarget(options.hostArgument.isEmpty() ? QStringLiteral("--host")
                                                        : QStringLiteral("the host"),
                         options.host);
    // Only a real contradiction is refused: plc:1502 with --port 1502 passes, with --port 1503 it
    // does not, and without --port the host's 1502 is taken.
    if (target->port != port && parser.isSet(QStringLiteral("port")))
        return UsageError{QStringLiteral("--host %1 has a port, and --port gives another: give "
                                         "one")
                              .arg(options.host)};
    options.host = target->host;
    options.port = target->port;
    return std::nullopt;
}

namespace {

// The port of a target that names none: --port's, or Modbus/TCP's.
std::uint16_t defaultPortOf(const QCommandLineParser& parser) {
    // The error can be dropped because ReadTargets reads the same --port, and returns its error,
    // before it has the fleet options read.
    std::uint16_t port = ModbusTcpPort;
    ReadPort(parser, port); // a bad --port is told where it is read
    return port;
}

// --target, as often as it is given.
OptionCheck readTargetList(const DeclaredOption& declared, const QCommandLineParser& parser,
                           RunOptions& options) {
    // Read once for all the targets of the list; each that names its own port keeps that one.
    const std::uint16_t defaultPort = defaultPortOf(parser);
    for (const QString& text : parser.values(QLatin1String(declared.name))) {
        const auto target = ParseTarget(text, defaultPort);
        if (!target)
            return badTarget(QStringLiteral("--target"), text);
        options.targets.push_back(*target);
    }
    return std::nullopt;
}

// HOST[:PORT] [UNITS], a line of a targets file or a target of a
// configuration; `where` names it in a message.
OptionCheck readTargetLine(const QString& line, const QString& where, std::uint16_t defaultPort,
                           RunOptions& options) {
    const QStringList words = line.split(QRegularExpression(QStringLiteral("\\s+")));
    auto target = ParseTarget(words.front(), defaultPort);
    // A list of units has no blanks in it: "plc 1, 3" makes three words and is refused.
    if (!target || words.size() > 2)
        return badTarget(where, line);
    if (words.size() == 2) {
        const auto units = NumberList(words[1], 0, HighestUnitId);
        if (!units)
            return UsageError{QStringLiteral("%1: '%2' is not a list of units from 0 to "
                                             "%3, like 1,3,5-9 with none twice")
                                  .arg(where, words[1])
                                  .arg(HighestUnitId)};
        for (const std::int32_t unit : *units)
            target->units.push_back(static_cast<std::uint8_t>(unit));
    }
    // Added only once the whole line is accepted. ReadTargets counts on this: after a success,
    // targets.back() is the target of this line.
    options.targets.push_back(*target);
    return std::nullopt;
}

// --targets FILE: a target to a line, with the units behind it.
OptionCheck readTargetsFile(const DeclaredOption& declared, const QCommandLineParser& parser,
                            RunOptions& options) {
    const std::uint16_t defaultPort = defaultPortOf(parser);
    const QString path = parser.value(QLatin1String(declared.name));
    QFile file(path);
    // Text mode turns a CR LF at the end of a line into a plain newline.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return UsageError{
            QStringLiteral("--targets %1: cannot read it: %2").arg(path, file.errorString())};
    // Lines are read a bounded piece at a time, so that a file of no
    // lines (a device, a binary) is named at once and not read whole.
    constexpr qint64 LongestLine = 1024;
    int lineNumber = 0;
    for (;;) {
        const QByteArray bytes = file.readLine(LongestLine + 2);
        // A blank line still holds its newline, so it does not end the loop.
        if (bytes.isEmpty())
            break;
        // Blank lines and comments count too, so that the number in a message is the line's place
        // in the file.
        ++lineNumber;
        // A piece that reached the bound before its line ended has no newline. The last line of a
        // file may lack one as well and passes if it has 1024 bytes or fewer.
        if (bytes.size() > LongestLine && !bytes.endsWith('\n'))
            return UsageError{QStringLiteral("%1 line %2: longer than %3 characters: not a "
                                             "file of targets")
                                  .arg(path)
                                  .arg(lineNumber)
                                  .arg(LongestLine)};
        QString line = QString::fromUtf8(bytes);
        // Without a '#', indexOf() gives -1, and left() of a negative length returns the whole
        // line. The blanks are trimmed after the cut, so that "plc 1-4  # hall" leaves just two
        // words, and a line that is all comment leaves none.
        line = line.left(line.indexOf(QLatin1Char('#'))).trimmed();
        if (line.isEmpty())
            continue;
        if (auto e = readTargetLine(line, QStringLiteral("%1 line %2").arg(path).arg(lineNumber),
                                    defaultPort, options))
            return e;
    }
    return std::nullopt;
}

// --shard I/N: the I-th of N shares, 1 <= I <= N.
OptionCheck readShard(const DeclaredOption& declared, const QCommandLineParser& parser,
                      RunOptions& options) {
    const QString text = parser.value(QLatin1String(declared.name));
    const QStringList parts = text.split(QLatin1Char('/'));
    // N is read before I, as it is the upper bound of I: "3/2" fails on its index. Text without
    // exactly one slash, such as "1/2/3", gives no count, hence no index, and so ends in the same
    // message.
    const auto count =
        parts.size() == 2 ? StrictWholeNumber(parts[1], 1, declared.high) : std::nullopt;
    const auto index = count ? StrictWholeNumber(parts[0], 1, *count) : std::nullopt;
    if (!index)
        return UsageError{QStringLiteral("--shard needs I/N, the I-th of N shares from 1/N to "
                                         "N/N (N up to %1), not '%2'")
                              .arg(declared.high)
                              .arg(text)};
    options.shard =
        RunOptions::Shard{static_cast<std::int32_t>(*index), static_cast<std::int32_t>(*count)};
    return std::nullopt;
}

using Kind = DeclaredOption::Kind;
// The bounds of a Kind::Whole entry stand in the table, while a Kind::Own entry names its reader
// above. The shard's `high` is the greatest N, which readShard takes from here for both its check
// and its message.
const DeclaredOption FleetDeclarations[] = {
    {.name = "target",
     .value = "HOST[:PORT]",
     .kind = Kind::Own,
     .help = "A Modbus/TCP server to measure, HOST or HOST:PORT; give it again for each of "
             "several, all measured at once.",
     .own = readTargetList},
    {.name = "targets",
     .value = "FILE",
     .kind = Kind::Own,
     .help = "A file of targets, one HOST[:PORT] [UNITS] to a line, the units (1,2 or 1-4) "
             "polled behind it as --unit's are; # starts a comment.",
     .own = readTargetsFile},
    {.name = "connections",
     .value = "N",
     .kind = Kind::Whole,
     .low = 1,
     .high = 64,
     .into = &RunOptions::connections,
     .help = "Connections to each target, 1 to 64 (default %1)."},
    {.name = "in-flight",
     .value = "K",
     .kind = Kind::Whole,
     .low = 1,
     .high = FleetRun::MostInFlight,
     .into = &RunOptions::inFlight,
     .help = "Requests outstanding on each connection, 1 to 64 (default %1); replies are "
             "matched by transaction id."},
    {.name = "loops",
     .value = "N",
     .kind = Kind::Whole,
     .low = 1,
     .high = RunOptions::MostLoops,
     .into = &RunOptions::loops,
     .help = "Event loops, each a thread with its own share of the targets, to measure them "
             "on (default: one for each processor, at most one for each target; one with "
             "--samples)."},
    {.name = "no-kernel-timestamps",
     .value = nullptr,
     .kind = Kind::Flag,
     .into = &RunOptions::noKernelStamps,
     .help = "Does not ask the kernel for the times each request leaves and each reply "
             "arrives at (kernel_latency_us)."},
    {.name = "per-target",
     .value = nullptr,
     .kind = Kind::Flag,
     .into = &RunOptions::perTarget,
     .help = "The thresholds apply to every target as well as to the total."},
    {.name = "shard",
     .value = "I/N",
     .kind = Kind::Own,
     .high = 4096,
     .help = "Measures only the I-th of N shares of the targets, in their order (the first "
             "share holds the first targets): N machines each given one shard of the same "
             "targets file measure it all, and brindle merge adds up their runs.",
     .own = readShard},
};

// The endpoint a target reaches, as the resolver reads its host: an
// address in any of the forms the system takes for one (127.000.0.1,
// 127.1, ::ffff:127.0.0.1 are 127.0.0.1), or a name as the resolver
// compares names, without case or a final dot.
QString endpointOf(const TcpTarget& target) {
    QString host = target.host.toLower();
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = AF_UNSPEC;
    addrinfo* found = nullptr;
    if (::getaddrinfo(target.host.toUtf8().constData(), nullptr, &hints, &found) == 0 && found) {
        QHostAddress address(found->ai_addr);
        ::freeaddrinfo(found);
        bool mapped = false;
        const quint32 v4 = address.toIPv4Address(&mapped);
        if (mapped)
            address = QHostAddress(v4);
        host = address.toString();
    } else if (host.endsWith(QLatin1Char('.'))) {
        host.chop(1);
    }
    return host + QLatin1Char(' ') + QString::number(target.port);
}

// A server given twice would be measured as two targets of one name,
// whose series a scraper keeps one of: each endpoint once, wherever it
// was given (--host, --target, a targets file, a configuration).
OptionCheck refuseRepeatedTargets(const std::vector<TcpTarget>& targets) {
    QHash<QString, std::size_t> seen;
    seen.reserve(static_cast<qsizetype>(targets.size()));
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const QString endpoint = endpointOf(targets[i]);
        const auto at = seen.constFind(endpoint);
        if (at == seen.cend()) {
            seen.insert(endpoint, i);
            continue;
        }
        const TcpTarget& first = targets[at.value()];
        const QString same = first.name() == targets[i].name()
                                 ? QStringLiteral("the target %1 is given twice").arg(first.name())
                                 : QStringLiteral("%1 and %2 are one target, given twice")
                                       .arg(first.name(), targets[i].name());
        return UsageError{same + QStringLiteral(": give each once, with the units behind it "
                                                "on its line (1,2 or 1-4)")};
    }
    return std::nullopt;
}

} // namespace

QList<QCommandLineOption> FleetOptions() {
    return OptionList(FleetDeclarations);
}

OptionCheck ReadTargets(const QCommandLineParser& parser, RunOptions& options) {
    options.targets.clear();
    std::uint16_t defaultPort = ModbusTcpPort;
    if (auto error = ReadPort(parser, defaultPort))
        return error;
    if (parser.isSet(QStringLiteral("host")) || !options.hostArgument.isEmpty()) {
        if (auto error = ReadHostAndPort(parser, options))
            return error;
        options.targets.push_back({options.host, options.port, {}, {}, {}});
    }
    if (auto error = ReadOptions(FleetDeclarations, parser, options))
        return error;
    for (const RunOptions::TargetLine& line : options.configuredTargets) {
        if (auto error = readTargetLine(line.text, line.where, defaultPort, options))
            return error;
        TcpTarget& target = options.targets.back();
        if (line.inFlight) {
            if (*line.inFlight < 1 || *line.inFlight > FleetRun::MostInFlight)
                return UsageError{QStringLiteral("%1: in-flight is 1 to %2, not %3")
                                      .arg(line.where)
                                      .arg(FleetRun::MostInFlight)
                                      .arg(*line.inFlight)};
            target.inFlight = static_cast<std::int32_t>(*line.inFlight);
        }
        if (line.function) {
            // A read, whose request is checked with the run's (ReadTargetRequests).
            if (*line.function < 1 || *line.function > 255 ||
                !ModbusFunctionKnown(static_cast<std::uint8_t>(*line.function)) ||
                ModbusFunctionWrites(static_cast<std::uint8_t>(*line.function)))
                return UsageError{QStringLiteral("%1: a target's function is a read, 1 to 4, not "
                                                 "%2 (a write is the run's, with --value)")
                                      .arg(line.where)
                                      .arg(*line.function)};
            target.function = static_cast<std::uint8_t>(*line.function);
        }
    }
    if (options.targets.empty())
        return UsageError{QStringLiteral("--host or --target is needed")};
    if (auto error = refuseRepeatedTargets(options.targets))
        return error;
    if (options.shard) {
        // The same split on every machine: by position alone, each share
        // as large as the others or one smaller.
        const std::size_t all = options.targets.size();
        const auto count = static_cast<std::size_t>(options.shard->count);
        const auto index = static_cast<std::size_t>(options.shard->index);
        const std::size_t first = (index - 1) * all / count;
        const std::size_t end = index * all / count;
        if (count > all)
            return UsageError{QStringLiteral("--shard %1/%2 of %3 target(s): some shards would "
                                             "hold none; give at most %3 shards")
                                  .arg(index)
                                  .arg(count)
                                  .arg(all)};
        options.targets =
            std::vector<TcpTarget>(options.targets.begin() + first, options.targets.begin() + end);
    }
    options.host = options.targets.front().host;
    options.port = options.targets.front().port;
    // The samples are written in the order they came, from one loop.
    const bool samples = parser.isSet(QStringLiteral("samples"));
    if (options.loops > 1 && samples)
        return UsageError{QStringLiteral("--samples writes the exchanges in the order they came, "
                                         "from one loop: give it with --loops 1 or without "
                                         "--loops")};
    // A target's connections stay on one loop, so that its figures are one
    // loop's.
    const auto most = static_cast<std::int32_t>(std::min<std::size_t>(
        options.targets.size(), static_cast<std::size_t>(RunOptions::MostLoops)));
    if (options.loops == 0)
        options.loops = samples ? 1 : std::clamp(QThread::idealThreadCount(), 1, most);
    options.loops = std::min(options.loops, most);
    return std::nullopt;
}
