// SPDX-License-Identifier: GPL-3.0-or-later
// The window's layout, start values, option group and the checks of the
// address and port boxes, driven through real focus moves.
#include "support/PtyPeer.h"
#include "support/WindowFixture.h"

#include <QComboBox>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>

// The tests build a new WindowFixture for each run or data row, so nothing typed or chosen in one
// reaches the next. Those that depend on the focus call showActive() first, since a window that is
// not active has no focus widget to move.
class TestWindow : public QObject {
    Q_OBJECT

private slots:
    // A row gives the object name, the text shown at the start, and left, top, width and height in
    // twips. For text boxes and lists the caption is their content, so an empty one means that
    // nothing is entered or selected yet.
    void layout_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QRect>("twips");
        auto row = [](const char* name, const char* caption, int l, int t, int w, int h) {
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(caption)
                                << QRect(l, t, w, h);
        };
        row("Label1", "Serial Module DIO Performance Test", 120, 120, 5055, 255);
        row("Label2", "Port", 120, 600, 1215, 255);
        row("Label3", "Speed", 1440, 600, 1215, 255);
        row("Label4", "Address", 2760, 600, 615, 255);
        row("cbComm", "COM1", 120, 840, 1215, 315);
        row("cbSpeed", "9600", 1440, 840, 1215, 315);
        row("tbAddr", "01", 2760, 840, 615, 285);
        row("cmdSerTest", "Test", 3480, 1080, 1575, 495);
        row("Label12", "Protocol", 120, 1320, 735, 255);
        row("optASCII", "ASCII", 960, 1320, 855, 255);
        row("optModbus", "MODBUS/RTU", 1800, 1320, 1575, 255);
        row("Label5", "Ethernet Module DIO Performance Test", 120, 1920, 5055, 255);
        row("Label6", "Host address", 120, 2280, 1215, 255);
        row("Label7", "Port", 1800, 2280, 975, 255);
        row("tbHost", "192.168.0.100", 120, 2520, 1575, 285);
        row("tbPort", "502", 1800, 2520, 975, 285);
        row("cmdTCPTest", "Test", 3480, 2400, 1575, 495);
        row("optNETDIO", "NETDIO.DLL", 120, 2880, 1575, 255);
        row("optWinsock", "WINSOCK.OCX", 1800, 2880, 1455, 255);
        row("Label11", "DLL Driver DIO Performance Test", 120, 3360, 5055, 255);
        row("Label10", "Device", 120, 3720, 1215, 255);
        row("lstDevice", "", 120, 3960, 3255, 315);
        row("cmdDLLTest", "Test", 3480, 3840, 1575, 495);
        row("Label9", "Module", 120, 4320, 1215, 255);
        row("Label8", "Channel", 2760, 4320, 615, 255);
        row("lstModule", "", 120, 4560, 2535, 315);
        row("lstChannel", "", 2760, 4560, 2295, 315);
        row("Label13", "Messages", 120, 5160, 1215, 255);
        row("Text1", "", 120, 5400, 4935, 1215);
    }

    void layout() {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QRect, twips);
        WindowFixture f;
        QWidget* w = f.window->findChild<QWidget*>(name);
        QVERIFY2(w, qPrintable(name));
        // The widget must sit directly in the window, because geometry() is relative to the parent
        // and is compared with window coordinates below.
        QCOMPARE(w->parentWidget(), f.window.get());
        // One pixel is 15 twips. The values in the table are multiples of 15, so the integer
        // division loses nothing: cmdSerTest at 3480, 1080 with size 1575 by 495 becomes 232, 72
        // with size 105 by 33.
        const QRect pixels(twips.x() / 15, twips.y() / 15, twips.width() / 15, twips.height() / 15);
        QCOMPARE(w->geometry(), pixels);
        QVERIFY(w->isEnabled());
        QString shown;
        // Push buttons and option buttons both match QAbstractButton. A widget of a kind not
        // listed leaves shown empty and so fails against a row that has a caption.
        if (auto* l = qobject_cast<QLabel*>(w))
            shown = l->text();
        else if (auto* b = qobject_cast<QAbstractButton*>(w))
            shown = b->text();
        else if (auto* e = qobject_cast<QLineEdit*>(w))
            shown = e->text();
        else if (auto* c = qobject_cast<QComboBox*>(w))
            shown = c->currentText();
        else if (auto* m = qobject_cast<MessagesBox*>(w))
            shown = m->text();
        QCOMPARE(shown, caption);
        // Resizing the window moves nothing.
        f.window->resize(700, 900);
        QCOMPARE(w->geometry(), pixels);
    }

    void windowAndFonts() {
        WindowFixture f;
        WindowControls& w = f.c();
        QCOMPARE(f.window->windowTitle(), QStringLiteral("Performance"));
        // The application's icon, in the sizes it is installed in.
        const QList<QSize> iconSizes = f.window->windowIcon().availableSizes();
        QVERIFY(iconSizes.contains(QSize(48, 48)) && iconSizes.contains(QSize(256, 256)));
        QCOMPARE(f.window->size(), QSize(345, 445));
        // Sizes step down only where a caption would not fit otherwise.
        for (QLabel* heading : {w.Label1, w.Label5, w.Label11}) {
            QVERIFY(heading->font().pointSizeF() <= 12.0);
            // A heading may shrink from 12 points but must stay above 9, so that it still stands
            // out from the 8 point labels.
            QVERIFY(heading->font().pointSizeF() > 9.0);
            QVERIFY(heading->font().bold());
        }
        for (QPushButton* b : {w.cmdSerTest, w.cmdTCPTest, w.cmdDLLTest}) {
            QCOMPARE(b->font().pointSizeF(), 9.75);
            QVERIFY(b->font().bold());
        }
        QVERIFY(w.Label2->font().pointSizeF() <= 8.0);
        QVERIFY(!w.Label2->font().bold());
        QCOMPARE(w.Text1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(w.Text1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        // The three lines, one pixel high across the window.
        const struct {
            QFrame* line;
            int y;
        } lines[] = {{w.Line1, 1680}, {w.Line2, 3240}, {w.Line3, 5040}};
        for (const auto& l : lines) {
            QCOMPARE(l.line->frameShape(), QFrame::HLine);
            // The y values are twips as in layout_data, so 1680 gives pixel row 112. Starting at 8
            // with a width of 329, a line ends at 337 and leaves the same 8 pixels free on the
            // right of the 345 pixel window.
            QCOMPARE(l.line->geometry(), QRect(8, l.y / 15, 329, 1));
        }
    }

    // Every caption shows whole in the font the machine gives the window,
    // also where the families it asks for are missing (the suite runs again
    // with only DejaVu Sans; BRINDLE_EXPECT_FAMILY names the family to
    // expect, so that the run proves which font it measured).
    void captionsFit() {
        WindowFixture f;
        QVERIFY(f.showActive());
        const QString expected = qEnvironmentVariable("BRINDLE_EXPECT_FAMILY");
        // QFontInfo reports the font really in use, whereas QFont::family() would just repeat the
        // requested name. Without the variable the check is skipped and the captions are measured
        // in whatever font the machine supplies.
        if (!expected.isEmpty())
            QCOMPARE(QFontInfo(f.c().Label1->font()).family(), expected);
        // Direct children are enough, since layout() checks that the captioned controls have the
        // window as parent. Searching deeper would also measure the inner parts of lists and
        // scroll areas.
        for (QWidget* w : f.window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            QString caption;
            int needed = 0;
            if (auto* l = qobject_cast<QLabel*>(w)) {
                caption = l->text();
                // A label needs just the width of its text. A button also needs room for its frame
                // or indicator, which is why sizeHint() is used for it below.
                needed = l->fontMetrics().horizontalAdvance(caption);
                // The font's line height may exceed the label by up to 4 pixels, as it includes
                // room that most captions do not use. For a label 17 pixels high, 21 passes and 22
                // fails.
                QVERIFY2(l->fontMetrics().height() <= l->height() + 4, qPrintable(caption));
            } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
                caption = b->text();
                needed = b->sizeHint().width();
            } else {
                // Text boxes, lists and the dividing lines have no caption to measure.
                continue;
            }
            QVERIFY2(needed <= w->width(), qPrintable(QStringLiteral("%1 needs %2 of %3 pixels")
                                                          .arg(caption)
                                                          .arg(needed)
                                                          .arg(w->width())));
            QVERIFY2(w->font().pointSizeF() >= 6.0, qPrintable(caption));
        }
        // Captions of a kind share one size, and it is the largest at which
        // they all fit: at a quarter point more one would not, unless it is
        // the size the window asks for.
        const struct {
            // The names in a group must belong to labels or buttons: the measuring loop casts
            // whatever is not a button to QLabel without a check.
            QStringList names;
            qreal asked;
        } kinds[] = {
            {{"Label1", "Label5", "Label11"}, 12.0},
            {{"cmdSerTest", "cmdTCPTest", "cmdDLLTest"}, 9.75},
            {{"Label2", "Label3", "Label4", "Label6", "Label7", "Label8", "Label9", "Label10",
              "Label12", "Label13", "optASCII", "optModbus", "optNETDIO", "optWinsock"},
             8.0},
        };
        for (const auto& kind : kinds) {
            // Zero means that no size has been taken yet. The first control of the group sets it
            // and the others must equal it.
            qreal size = 0;
            bool oneWouldNotFit = false;
            for (const QString& name : kind.names) {
                QWidget* w = f.window->findChild<QWidget*>(name);
                QVERIFY2(w, qPrintable(name));
                if (size == 0)
                    size = w->font().pointSizeF();
                QCOMPARE(w->font().pointSizeF(), size);
                const QFont font = w->font();
                QFont larger = font;
                // A trial at a quarter point more shows whether the common size could have been
                // larger. If a group asked for 12 points and got 11.5, at least one of its
                // captions must be too wide at 11.75.
                larger.setPointSizeF(size + 0.25);
                w->setFont(larger);
                auto* button = qobject_cast<QAbstractButton*>(w);
                const int needed =
                    button ? button->sizeHint().width()
                           : w->fontMetrics().horizontalAdvance(static_cast<QLabel*>(w)->text());
                // The trial font is taken off again as soon as the width is measured, so the
                // control keeps the size that the window chose.
                w->setFont(font);
                if (needed > w->width())
                    oneWouldNotFit = true;
            }
            // A group at its asked size passes even if all its captions would fit larger, since
            // the window has no reason to go beyond that.
            QVERIFY2(size == kind.asked || oneWouldNotFit, qPrintable(kind.names.first()));
        }
    }

    // The text boxes have no length limit.
    void noLengthLimit_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("address") << "tbAddr";
        QTest::newRow("host") << "tbHost";
        QTest::newRow("port") << "tbPort";
        QTest::newRow("channel") << "lstChannel";
    }

    void noLengthLimit() {
        QFETCH(QString, name);
        WindowFixture f;
        QWidget* w = f.window->findChild<QWidget*>(name);
        auto* box = qobject_cast<QLineEdit*>(w);
        // An editable list types into an inner line edit, which is the box to test. A list that is
        // not editable has none, and the null pointer then fails the check below.
        if (auto* c = qobject_cast<QComboBox*>(w))
            box = c->lineEdit();
        QVERIFY(box);
        // QLineEdit cuts text at 32767 characters unless told otherwise, so 40000 shows that the
        // default limit was raised.
        const QString text(40000, QLatin1Char('7'));
        box->setText(text);
        QCOMPARE(box->text().size(), text.size());
        // The cursor goes to the end without selecting, so the key adds a character instead of
        // replacing a selection. The length must then be 40001, which proves that typing is not
        // limited either.
        box->end(false);
        QTest::keyClick(box, Qt::Key_1);
        QCOMPARE(box->text().size(), text.size() + 1);
    }

    void startValues() {
        WindowFixture f;
        WindowControls& w = f.c();
        QCOMPARE(w.cbComm->count(), 2);
        QCOMPARE(w.cbComm->itemText(1), QStringLiteral("COM2"));
        QStringList speeds;
        for (int i = 0; i < w.cbSpeed->count(); ++i)
            speeds << w.cbSpeed->itemText(i);
        // The order matters as well as the content: 9600 comes first and is the speed that
        // layout() expects to see selected.
        QCOMPARE(speeds, (QStringList{"9600", "19200", "38400", "57600", "115200"}));
        QVERIFY(!w.cbComm->isEditable());
        QVERIFY(!w.cbSpeed->isEditable());
        // noLengthLimit depends on this, as it fetches the list's line edit.
        QVERIFY(w.lstChannel->isEditable());
        QVERIFY(!w.lstDevice->isEditable());
        QVERIFY(w.optASCII->isChecked());
        QVERIFY(!w.optModbus->isChecked());
        QVERIFY(!w.optNETDIO->isChecked());
        QVERIFY(!w.optWinsock->isChecked());
        QVERIFY(w.tbAddr->isEnabled());
        QCOMPARE(w.lstModule->count(), 0);
        QCOMPARE(w.lstChannel->count(), 0);
        QVERIFY(f.text1().isEmpty());
    }

    void startValuesFromCommandLine() {
        FormOptions options;
        options.host = QStringLiteral("127.0.0.1");
        options.port = QStringLiteral("1502");
        WindowFixture f(options);
        QCOMPARE(f.c().tbHost->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(f.c().tbPort->text(), QStringLiteral("1502"));
    }

    // Each serial port's tip names its device, and says of a
    // pseudo-terminal that it paces no bytes.
    void serialPortTips() {
        // The peer is declared before the window, so its pseudo-terminal exists for as long as the
        // window may refer to it.
        PtyPeer peer;
        QVERIFY(peer.ok());
        FormOptions options;
        options.com1 = peer.device();
        // A device that is no pseudo-terminal. Its tip is compared whole below, so a remark about
        // pacing added to it would fail the test.
        options.com2 = QStringLiteral("/dev/null");
        WindowFixture f(options);
        const QString pty = f.c().cbComm->itemData(0, Qt::ToolTipRole).toString();
        const QString other = f.c().cbComm->itemData(1, Qt::ToolTipRole).toString();
        QVERIFY2(pty.startsWith(QStringLiteral("COM1: ") + peer.device()), qPrintable(pty));
        QVERIFY2(pty.contains(u"a pseudo-terminal: it passes bytes at once"), qPrintable(pty));
        QCOMPARE(other, QStringLiteral("COM2: /dev/null"));
    }

    void focusOrder() {
        WindowFixture f;
        // A driver whose listing fails leaves every list enabled, so Tab
        // passes through all of them.
        f.dio.failing["GetList"] = 3;
        QVERIFY(f.showActive());
        WindowControls& w = f.c();
        QCOMPARE(QApplication::focusWidget(), w.cbComm);
        const QStringList expected{"cbComm",     "cbSpeed",   "cmdSerTest", "tbAddr",
                                   "tbHost",     "tbPort",    "cmdTCPTest", "Text1",
                                   "cmdDLLTest", "lstModule", "lstDevice",  "lstChannel",
                                   "optASCII",   "optModbus", "optNETDIO",  "optWinsock"};
        QStringList chain;
        QWidget* current = w.cbComm;
        // The focus chain is a ring, so the walk ends when it is back at cbComm. Inner widgets
        // also appear in it; names outside the expected list are skipped, and a repeated name is
        // taken once.
        do {
            if (expected.contains(current->objectName()) && !chain.contains(current->objectName()))
                chain << current->objectName();
            current = current->nextInFocusChain();
        } while (current != w.cbComm);
        QCOMPARE(chain, expected);

        // And by the keyboard, through every control that is not an option button.
        QStringList tabbed{QApplication::focusWidget()->objectName()};
        // Eleven Tabs from cbComm visit the twelve controls that come before the four option
        // buttons in the expected list.
        for (int i = 0; i < 11; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* now = QApplication::focusWidget();
            // The focus may rest on an inner part of a control, so the search climbs to the
            // nearest ancestor with an expected name. If there is none, now ends up null and the
            // check below fails.
            while (now && !expected.contains(now->objectName()))
                now = now->parentWidget();
            QVERIFY(now);
            tabbed << now->objectName();
        }
        QCOMPARE(tabbed, expected.mid(0, 12));
    }

    void optionGroup() {
        WindowFixture f;
        WindowControls& w = f.c();
        QList<QRadioButton*> all{w.optASCII, w.optModbus, w.optNETDIO, w.optWinsock};
        // The four buttons stand in two different parts of the window but form one group: choosing
        // an Ethernet method also clears the serial protocol, and the reverse.
        for (QRadioButton* chosen : all) {
            chosen->click();
            for (QRadioButton* o : all)
                QCOMPARE(o->isChecked(), o == chosen);
        }
    }

    void protocolChoiceAndAddressBox() {
        WindowFixture f;
        WindowControls& w = f.c();
        // A value other than the initial 01 shows that choosing MODBUS/RTU really writes the box.
        w.tbAddr->setText(QStringLiteral("42"));
        w.optModbus->click();
        QCOMPARE(w.tbAddr->text(), QStringLiteral("01"));
        QVERIFY(!w.tbAddr->isEnabled());
        // The Ethernet options leave the address box as they find it. It stays disabled here after
        // MODBUS/RTU, and stays enabled at the end when NETDIO follows ASCII.
        w.optWinsock->click();
        QVERIFY(!w.tbAddr->isEnabled());
        QCOMPARE(w.tbAddr->text(), QStringLiteral("01"));
        QVERIFY(!w.optASCII->isChecked() && !w.optModbus->isChecked());
        w.optASCII->click();
        QVERIFY(w.tbAddr->isEnabled());
        // Going back to ASCII enables the box but does not bring back the 42 typed earlier.
        QCOMPARE(w.tbAddr->text(), QStringLiteral("01"));
        w.optNETDIO->click();
        QVERIFY(w.tbAddr->isEnabled());
    }

    void addressCheckByTab_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("accepted"); // empty: refused
        QTest::newRow("255") << "255"
                             << "255";
        QTest::newRow("256") << "256"
                             << "";
        QTest::newRow("-1") << "-1"
                            << "";
        // An accepted address is written back as a plain number, so leading zeros disappear.
        QTest::newRow("007") << "007"
                             << "7";
        // Spaces between digits are skipped, while the first letter ends the number, as the next
        // row shows. Text without a leading number counts as 0, which is a valid address.
        QTest::newRow("1 2") << "1 2"
                             << "12";
        QTest::newRow("12abc") << "12abc"
                               << "12";
        QTest::newRow("empty") << ""
                               << "0";
        QTest::newRow("abc") << "abc"
                             << "0";
        // Halves round to the even neighbour: 254.5 becomes 254 and is accepted, while 255.5
        // becomes 256 and is out of range.
        QTest::newRow("254.5") << "254.5"
                               << "254";
        QTest::newRow("255.5") << "255.5"
                               << "";
        // The value is too large for 32 bits and must be refused like other numbers above 255.
        QTest::newRow("eleven digits") << "12345678901"
                                       << "";
    }

    void addressCheckByTab() {
        QFETCH(QString, typed);
        QFETCH(QString, accepted);
        WindowFixture f;
        QVERIFY(f.showActive());
        WindowControls& w = f.c();
        w.tbAddr->setFocus();
        w.tbAddr->setText(typed);
        // The marker shows whether the check wrote a message: an accepted address must leave it in
        // place.
        w.Text1->setText(QStringLiteral("before"));
        QTest::keyClick(w.tbAddr, Qt::Key_Tab);
        if (accepted.isEmpty()) {
            QCOMPARE(f.text1(), QStringLiteral("Invalid address!"));
            // A refused address keeps the focus in the box and the text as typed, so that the user
            // can correct it.
            QCOMPARE(QApplication::focusWidget(), w.tbAddr);
            QCOMPARE(w.tbAddr->text(), typed);
        } else {
            QCOMPARE(f.text1(), QStringLiteral("before"));
            QCOMPARE(QApplication::focusWidget(), w.tbHost);
            QCOMPARE(w.tbAddr->text(), accepted);
        }
        // A bad address is reported in the messages box alone. The port check, in contrast, opens
        // a message box.
        QVERIFY(f.notifier.boxes.isEmpty());
    }

    void addressCheckByBacktab() {
        WindowFixture f;
        QVERIFY(f.showActive());
        WindowControls& w = f.c();
        w.tbAddr->setFocus();
        w.tbAddr->setText(QStringLiteral("300"));
        // Shift+Tab reaches Qt as Key_Backtab. Leaving the box backwards must run the same check
        // as leaving it forwards.
        QTest::keyClick(w.tbAddr, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), w.tbAddr);
        QCOMPARE(f.text1(), QStringLiteral("Invalid address!"));
    }

    void portCheckByClick_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("accepted"); // empty: refused
        QTest::newRow("1") << "1"
                           << "1";
        QTest::newRow("65535") << "65535"
                               << "65535";
        QTest::newRow("0") << "0"
                           << "";
        QTest::newRow("65536") << "65536"
                               << "";
        QTest::newRow("-5") << "-5"
                            << "";
        // Empty text counts as 0 here too, but the lowest port is 1, so what the address box
        // accepts is refused.
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("abc") << "abc"
                             << "";
        QTest::newRow("502x") << "502x"
                              << "502";
        // Rounding to even gives 2 for 1.5, while 0.5 in the next row becomes 0 and is refused.
        QTest::newRow("1.5") << "1.5"
                             << "2";
        QTest::newRow("0.5") << "0.5"
                             << "";
        QTest::newRow("eleven digits") << "12345678901"
                                       << "";
    }

    // A click on a Test button while the port box holds a bad number: the
    // box, once, and the click has no other effect.
    void portCheckByClick() {
        QFETCH(QString, typed);
        QFETCH(QString, accepted);
        WindowFixture f;
        QVERIFY(f.showActive());
        WindowControls& w = f.c();
        // The spy has to be in place before the click, as it counts just the signals sent after
        // its creation.
        QSignalSpy clicks(w.cmdDLLTest, &QPushButton::clicked);
        w.tbPort->setFocus();
        w.tbPort->setText(typed);
        const QString hostBefore = w.tbHost->text();
        // The mouse press would move the focus from the port box to the button, and that move
        // triggers the check. A refusal must stop the press from becoming a click.
        f.click(w.cmdDLLTest);
        if (accepted.isEmpty()) {
            QCOMPARE(f.notifier.boxes.size(), 1);
            QCOMPARE(f.notifier.boxes[0].text, QStringLiteral("Invalid port number!"));
            QCOMPARE(f.notifier.boxes[0].title, QStringLiteral("Brindle"));
            QCOMPARE(QApplication::focusWidget(), w.tbPort);
            QCOMPARE(w.tbPort->text(), typed);
            QCOMPARE(clicks.count(), 0);
        } else {
            QVERIFY(f.notifier.boxes.isEmpty());
            QCOMPARE(QApplication::focusWidget(), w.cmdDLLTest);
            QCOMPARE(w.tbPort->text(), accepted);
            QCOMPARE(clicks.count(), 1);
        }
        QCOMPARE(w.tbHost->text(), hostBefore);
    }

    // A refused move by mouse leaves the window usable: once the box holds a
    // good number the next click goes through.
    void refusedClickThenAccepted() {
        WindowFixture f;
        QVERIFY(f.showActive());
        WindowControls& w = f.c();
        QSignalSpy clicks(w.cmdDLLTest, &QPushButton::clicked);
        w.tbAddr->setFocus();
        w.tbAddr->setText(QStringLiteral("999"));
        f.click(w.cmdDLLTest);
        QCOMPARE(clicks.count(), 0);
        QCOMPARE(QApplication::focusWidget(), w.tbAddr);
        // The address is still 999, so this click is refused too. Had it gone through, ASCII would
        // no longer be checked and the address would have been reset to 01.
        f.click(w.optModbus);
        QVERIFY(w.optASCII->isChecked());
        w.tbAddr->setText(QStringLiteral("12"));
        f.click(w.cmdDLLTest);
        QCOMPARE(clicks.count(), 1);
        QCOMPARE(QApplication::focusWidget(), w.cmdDLLTest);
    }

    // Clicks that do not move the focus run no check.
    void noCheckWithoutMove() {
        WindowFixture f;
        QVERIFY(f.showActive());
        WindowControls& w = f.c();
        w.tbPort->setFocus();
        w.tbPort->setText(QStringLiteral("0"));
        f.click(w.tbPort);
        // A label takes no focus, so the port box keeps it and the invalid 0 may stay there
        // without a message.
        f.click(w.Label6);
        QVERIFY(f.notifier.boxes.isEmpty());
        QCOMPARE(w.tbPort->text(), QStringLiteral("0"));
    }
};

// The macro supplies main() with a QApplication, which the widgets need. The moc file is included
// after the class because Q_OBJECT is used in a source file and not in a header.
QTEST_MAIN(TestWindow)
#include "tst_window.moc"
