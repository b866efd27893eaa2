// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServeConfig.h"

#include <QFile>
#include <QSet>
#include <toml++/toml.h>

namespace {

// "FILE line N" of a node.
QString whereOf(const QString& path, const toml::node& node) {
    return QStringLiteral("%1 line %2").arg(path).arg(node.source().begin.line);
}

// A value as the command line would give it; none for what no option takes.
std::optional<QString> wordOf(const toml::node& value) {
    // value_exact gives a value only if the node has exactly that type, so true does not become
    // the number 1 and 10 is not read as a double.
    if (const auto text = value.value_exact<std::string>())
        return QString::fromStdString(*text);
    if (const auto number = value.value_exact<std::int64_t>())
        return QString::number(*number);
    // Seventeen significant digits bring back the same double when read again, at the price of a
    // longer word: 0.1 becomes 0.10000000000000001.
    if (const auto number = value.value_exact<double>())
        return QString::number(*number, 'g', 17);
    // Booleans, dates, times, arrays and tables end here; the callers turn none into an error that
    // names the line.
    return std::nullopt;
}

// The first blank or control character of `text`, named, with what comes
// before it; none if it has none. A target's address and units are read as
// a targets file's line is, where a blank or a tab would part two words:
// "127.0.0.1:1502\t1" would poll unit 1.
std::optional<QString> blankIn(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // The blank, the tab and the line breaks also count as isSpace(), so they are tested
        // before the general case, which names a character by its code, padded to four digits: a
        // bell is U+0007.
        QString name;
        if (c == QLatin1Char(' '))
            name = QStringLiteral("a blank");
        else if (c == QLatin1Char('\t'))
            name = QStringLiteral("a tab");
        else if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            name = QStringLiteral("a line break");
        else if (c.isSpace() || c.category() == QChar::Other_Control ||
                 c.category() == QChar::Other_Format)
            name = QStringLiteral("the character U+") +
                   QString::number(c.unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0'));
        else
            continue;
        return QStringLiteral("%1 after '%2'").arg(name, text.left(i));
    }
    return std::nullopt;
}

} // namespace

// The first problem ends the reading: each failing return sets `error` first, and the partly
// filled configuration is dropped. On success `error` is left as it was.
std::optional<ServeConfig> ReadServeConfig(const QString& path, const QMap<QString, bool>& known,
                                           QString& error) {
    QFile file(path);
    // Bounded, so that a device or a huge file is refused rather than read.
    constexpr qint64 LargestFile = 4 * 1024 * 1024;
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("--config %1: cannot read it: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    // One byte more than the limit is asked for, so a file of exactly 4194304 bytes passes and a
    // longer one shows itself by the extra byte. Without it, a long file would be cut off
    // unnoticed and its beginning parsed.
    const QByteArray bytes = file.read(LargestFile + 1);
    if (bytes.size() > LargestFile) {
        error = QStringLiteral("--config %1: larger than 4 MiB: not a configuration").arg(path);
        return std::nullopt;
    }
    toml::table table;
    try {
        // The parser itself refuses a key given twice, so the loops below meet each key once.
        table = toml::parse(std::string_view(bytes.constData(), std::size_t(bytes.size())),
                            path.toStdString());
    } catch (const toml::parse_error& e) {
        error =
            QStringLiteral("%1 line %2: %3")
                .arg(path)
                .arg(e.source().begin.line)
                .arg(QString::fromUtf8(e.description().data(), qsizetype(e.description().size())));
        return std::nullopt;
    }
    ServeConfig config;
    QSet<QString> addresses;
    // The table is walked in the sorted order of its keys, so the order of the words does not
    // follow the file.
    for (const auto& [key, value] : table) {
        const QString name = QString::fromUtf8(key.str().data(), qsizetype(key.str().size()));
        const QString where = whereOf(path, value);
        if (name == QLatin1String("target")) {
            const toml::array* targets = value.as_array();
            // The second test also refuses an empty array, and it is what allows as_table() below
            // to be dereferenced unchecked.
            if (!targets || !targets->is_array_of_tables()) {
                error = QStringLiteral("%1: 'target' is a table of its own: [[target]]").arg(where);
                return std::nullopt;
            }
            for (const toml::node& node : *targets) {
                const toml::table& target = *node.as_table();
                const QString at = whereOf(path, node);
                // Declared inside the loop, so that nothing given for one target carries over to
                // the next.
                QString address;
                QString units;
                std::optional<std::int64_t> function;
                std::optional<std::int64_t> inFlight;
                for (const auto& [targetKey, targetValue] : target) {
                    const std::string_view k = targetKey.str();
                    const auto word = wordOf(targetValue);
                    const bool number = k == "function" || k == "in-flight";
                    // Stricter than for the options at the top: in-flight = "2" is refused here.
                    // `units` may be a text or a number, so units = 3 is kept as "3".
                    if ((k != "address" && k != "units" && !number) || !word ||
                        (k == "address" && !targetValue.is_string()) ||
                        (number && !targetValue.is_integer())) {
                        error = QStringLiteral("%1: unknown key or value '%2' of a target (it "
                                               "has an address, HOST[:PORT], and may have "
                                               "units, a function and in-flight, numbers)")
                                    .arg(whereOf(path, targetValue),
                                         QString::fromUtf8(k.data(), qsizetype(k.size())));
                        return std::nullopt;
                    }
                    if (number)
                        (k == "function" ? function : inFlight) = targetValue.value<std::int64_t>();
                    else
                        (k == "address" ? address : units) = *word;
                }
                // Tested only after all the keys are read; a missing address and an empty one look
                // the same here.
                if (address.isEmpty()) {
                    error = QStringLiteral("%1: a target with no address").arg(at);
                    return std::nullopt;
                }
                // Addresses are compared as written and without their units, so one address cannot
                // be listed twice with different units.
                if (addresses.contains(address)) {
                    error = QStringLiteral("%1: the target %2 is given twice").arg(at, address);
                    return std::nullopt;
                }
                addresses.insert(address);
                if (const auto blank = blankIn(address)) {
                    error = QStringLiteral("%1: the address has %2: an address is HOST[:PORT] "
                                           "alone, and the units behind it are units = \"1-4\"")
                                .arg(at, *blank);
                    return std::nullopt;
                }
                // Units left out are an empty text, in which no blank is found.
                if (const auto blank = blankIn(units)) {
                    error = QStringLiteral("%1: the units have %2: units are a list such as "
                                           "\"1-4,7\"")
                                .arg(at, *blank);
                    return std::nullopt;
                }
                config.targets.push_back(
                    {at, units.isEmpty() ? address : address + QLatin1Char(' ') + units, function,
                     inFlight});
            }
            continue;
        }
        if (!known.contains(name)) {
            error = QStringLiteral("%1: unknown key '%2': a key is an option of brindle serve, "
                                   "by its long name, or [[target]]")
                        .arg(where, name);
            return std::nullopt;
        }
        const bool takesValue = known.value(name);
        // A false adds no word, as if the key were absent. A boolean for an option that takes a
        // value falls through, gets no word from wordOf and is refused below.
        if (const auto flag = value.value_exact<bool>(); flag && !takesValue) {
            if (*flag)
                config.words << QLatin1String("--") + name;
            continue;
        }
        const auto word = wordOf(value);
        if (!word || !takesValue) {
            error = takesValue
                        ? QStringLiteral("%1: '%2' takes a text or a number").arg(where, name)
                        : QStringLiteral("%1: '%2' is true or false").arg(where, name);
            return std::nullopt;
        }
        // The name and the value are two separate words: interval = "10s" adds "--interval" and
        // "10s".
        config.words << QLatin1String("--") + name << *word;
    }
    // An empty file is valid TOML and arrives here with no words and no targets.
    return config;
}
