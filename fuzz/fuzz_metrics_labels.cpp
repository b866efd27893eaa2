// SPDX-License-Identifier: GPL-3.0-or-later
// The metrics text's labels with arbitrary names: each sample is one line
// that Prometheus's text format reads, and each label's value reads back
// as the name it was made of.
#include "FuzzSupport.h"
#include "cli/MetricsText.h"

#include <QStringList>

namespace {

// One `name="value"` list of a sample, its values unescaped as the format
// says (\\, \" and \n); false where it is not such a list.
bool readLabels(const QString& text, qsizetype& at, QMap<QString, QString>& labels) {
    while (at < text.size() && text[at] != QLatin1Char('}')) {
        const qsizetype equals = text.indexOf(QLatin1String("=\""), at);
        if (equals < 0)
            return false;
        const QString name = text.mid(at, equals - at);
        if (name.isEmpty())
            return false;
        for (const QChar c : name)
            if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('_'))
                return false;
        QString value;
        qsizetype i = equals + 2;
        for (;; ++i) {
            if (i >= text.size())
                return false;
            const QChar c = text[i];
            if (c == QLatin1Char('"'))
                break;
            if (c == QLatin1Char('\n'))
                return false;
            if (c == QLatin1Char('\\')) {
                if (++i >= text.size())
                    return false;
                const QChar e = text[i];
                if (e == QLatin1Char('n'))
                    value += QLatin1Char('\n');
                else if (e == QLatin1Char('\\') || e == QLatin1Char('"'))
                    value += e;
                else
                    return false;
                continue;
            }
            value += c;
        }
        labels.insert(name, value);
        at = i + 1;
        if (at < text.size() && text[at] == QLatin1Char(','))
            ++at;
    }
    return at < text.size();
}

// Every sample line of `text` carries `test` and, where it has one, the
// target `target` or one of `parts`.
void checkText(const QString& text, const QString& test, const QString& target) {
    FUZZ_REQUIRE(text.endsWith(QLatin1Char('\n')));
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype open = line.indexOf(QLatin1Char('{'));
        FUZZ_REQUIRE(open > 0);
        qsizetype at = open + 1;
        QMap<QString, QString> labels;
        FUZZ_REQUIRE(readLabels(line, at, labels));
        FUZZ_REQUIRE(line[at] == QLatin1Char('}'));
        const QString value = line.mid(at + 1);
        FUZZ_REQUIRE(value.startsWith(QLatin1Char(' ')) &&
                     !value.mid(1).contains(QLatin1Char(' ')));
        FUZZ_REQUIRE(labels.value(QStringLiteral("test")) == test);
        if (labels.contains(QStringLiteral("target")))
            FUZZ_REQUIRE(labels.value(QStringLiteral("target")) == target);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The names, split at the first NUL: the test's, then the target's,
    // then the target the total is labelled with later.
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QList<QByteArray> parts = bytes.split('\0');
    const QString test = QString::fromUtf8(parts.value(0));
    const QString target = QString::fromUtf8(parts.value(1));
    const QString later = QString::fromUtf8(parts.value(2));
    for (const auto form : {MetricsText::Form::WithTotals, MetricsText::Form::PartsOnly}) {
        MetricsText metrics(test, target, form);
        checkText(metrics.text(nullptr), test, target);
        metrics.setTarget(later);
        checkText(metrics.text(nullptr), test, later);
    }
    return 0;
}
