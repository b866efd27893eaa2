// SPDX-License-Identifier: GPL-3.0-or-later
// Reading numbers from boxes, and which devices are left unused.
#include "driver/DeviceUse.h"
#include "settings/NumberReading.h"

#include <QLocale>
#include <QtTest>

class TestNumberReading : public QObject {
    Q_OBJECT

private slots:
    // The value column counts only where fits is true; a text that doesn't fit yields no number at
    // all.
    void int16_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("fits");
        QTest::addColumn<int>("value");
        QTest::newRow("plain") << "255" << true << 255;
        QTest::newRow("leading zeros") << "007" << true << 7;
        // Blanks, tabs and line feeds are skipped even between digits, so "1 2" reads as 12, not
        // 1.
        QTest::newRow("blank between digits") << "1 2" << true << 12;
        QTest::newRow("tab and line feed") << "\t1\n2 " << true << 12;
        // Reading stops at the first character that can't continue the number and keeps what came
        // before it.
        QTest::newRow("trailing letters") << "12abc" << true << 12;
        // Nothing to read gives 0 and counts as success, as does text that starts with no number.
        QTest::newRow("empty") << "" << true << 0;
        QTest::newRow("no number") << "abc" << true << 0;
        QTest::newRow("minus") << "-1" << true << -1;
        QTest::newRow("plus") << "+42" << true << 42;
        QTest::newRow("sign after blank") << "  - 5" << true << -5;
        // A half goes to the even neighbour: 0.5 to 0, 1.5 and 2.5 both to 2. Rounding halves up
        // would give 3 for the last.
        QTest::newRow("half to even 0.5") << "0.5" << true << 0;
        QTest::newRow("half to even 1.5") << "1.5" << true << 2;
        QTest::newRow("half to even 2.5") << "2.5" << true << 2;
        QTest::newRow("half to even 254.5") << "254.5" << true << 254;
        QTest::newRow("half to even 255.5") << "255.5" << true << 256;
        QTest::newRow("below half") << "2.49" << true << 2;
        QTest::newRow("point only start") << ".6" << true << 1;
        QTest::newRow("second point ends") << "1.2.3" << true << 1;
        QTest::newRow("comma ends the number") << "1,5" << true << 1;
        // Unlike a line feed, a carriage return is not skipped: it ends the number.
        QTest::newRow("carriage return ends") << "1\r2" << true << 1;
        QTest::newRow("16-bit max") << "32767" << true << 32767;
        QTest::newRow("16-bit min") << "-32768" << true << -32768;
        // The range is checked after rounding: 32767.5 goes to the even 32768, which is one too
        // many.
        QTest::newRow("16-bit max rounds out") << "32767.5" << false << 0;
        QTest::newRow("16-bit above") << "32768" << false << 0;
        QTest::newRow("16-bit below") << "-32769" << false << 0;
        QTest::newRow("eleven digits") << "12345678901" << false << 0;
        // 400 nines are beyond what a double can hold, and must be refused rather than read as
        // some other number.
        QTest::newRow("hundreds of digits") << QString(400, QLatin1Char('9')) << false << 0;
        // Fractions too small for a double read as 0, whatever their length.
        const QString zeros(400, QLatin1Char('0'));
        // This is 1e-401, below the smallest double. Such an underflow must not be taken for an
        // overflow, which is refused.
        QTest::newRow("tiny fraction") << "0." + zeros + "1" << true << 0;
        QTest::newRow("tiny negative fraction") << "-0." + zeros + "1" << true << 0;
        QTest::newRow("tiny fraction, leading zeros") << "000." + zeros + "7" << true << 0;
        QTest::newRow("tiny fraction, no leading digit") << "." + zeros + "1" << true << 0;
        QTest::newRow("huge number with fraction")
            << QString(400, QLatin1Char('9')) + ".5" << false << 0;
        // Leading zeros must not hide that the 400 digits after them are too many.
        QTest::newRow("huge number after zeros")
            << "000" + QString(400, QLatin1Char('1')) << false << 0;
    }

    void int16() {
        QFETCH(QString, text);
        QFETCH(bool, fits);
        QFETCH(int, value);
        const auto read = ReadBoxInt16(text);
        // Checked before the value is used, since an empty optional must not be dereferenced.
        QCOMPARE(read.has_value(), fits);
        if (fits)
            QCOMPARE(int(*read), value);
    }

    void int32_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("fits");
        // 64 bits wide, so that the expected values don't depend on the type under test.
        QTest::addColumn<qint64>("value");
        QTest::newRow("port") << "502x" << true << qint64(502);
        QTest::newRow("65535") << "65535" << true << qint64(65535);
        QTest::newRow("32-bit max") << "2147483647" << true << qint64(2147483647);
        QTest::newRow("32-bit min") << "-2147483648" << true << qint64(-2147483648LL);
        QTest::newRow("32-bit above") << "2147483648" << false << qint64(0);
        QTest::newRow("32-bit below") << "-2147483649" << false << qint64(0);
        QTest::newRow("eleven digits") << "12345678901" << false << qint64(0);
    }

    void int32() {
        QFETCH(QString, text);
        QFETCH(bool, fits);
        QFETCH(qint64, value);
        const auto read = ReadBoxInt32(text);
        QCOMPARE(read.has_value(), fits);
        if (fits)
            QCOMPARE(qint64(*read), value);
    }

    void pointWhateverTheLocale() {
        // German writes the decimal sign as a comma, so a reader that followed the locale would
        // not see 1.5 here.
        QLocale::setDefault(QLocale(QLocale::German));
        const auto read = ReadBoxInt32(QStringLiteral("1.5"));
        // The default locale belongs to the whole process. It is put back before the checks,
        // because a failing QVERIFY returns at once and would leave it German for later tests.
        QLocale::setDefault(QLocale::c());
        QVERIFY(read.has_value());
        QCOMPARE(*read, 2);
    }

    // Which devices the driver section leaves unused.
    void deviceLeftUnused_data() {
        // A device is unused if its name has DEMO anywhere in it, in capitals: "X DEMO 1" is,
        // "Demo" isn't.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("unused");
        QTest::newRow("inside") << "X DEMO 1" << true;
        QTest::newRow("at start") << "DEMO Board" << true;
        QTest::newRow("at end") << "Board DEMO" << true;
        QTest::newRow("other case") << "Demo" << false;
        QTest::newRow("shorter") << "DEM" << false;
        // An empty name counts as unused although it has no DEMO in it.
        QTest::newRow("empty") << "" << true;
        QTest::newRow("absent") << "DIO-3232 Board" << false;
    }

    void deviceLeftUnused() {
        QFETCH(QString, name);
        QFETCH(bool, unused);
        QCOMPARE(DeviceLeftUnused(name), unused);
    }
};

QTEST_MAIN(TestNumberReading)
#include "tst_numberreading.moc"
