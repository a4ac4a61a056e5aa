/*
 * Checks three pure text rules by table and the error box's choice of message by direct calls. Qt
 * Test runs each slot once per row that its matching _data slot adds, and QFETCH reads the row's
 * columns by name, so names and types must agree in both. The port rule reports bad text by
 * throwing Error, while the message and title rules return a string to compare. Only
 * innermostMessage opens real boxes, which appear and are read while the event loop runs.
 */
#include "WindowDriver.h"
#include "app/ErrorBox.h"
#include "app/PortText.h"

#include <QtTest>

// The window's text rules, which need neither a server nor a window: the port box's number, the
// error box's text and its title.
class TestRules : public QObject {
    Q_OBJECT
private slots:
    void portText_data();
    void portText();
    void messageRules_data();
    void messageRules();
    void innermostMessage();
    void titleRule_data();
    void titleRule();
};

void TestRules::portText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");
    // The cast matters because the streamed type has to match the column, which is declared as
    // int.
    auto ok = [](const char* name, const QString& text, qint32 value) {
        QTest::newRow(name) << text << true << int(value);
    };
    // The 0 is never compared: a refused text leaves portText through its catch branch, and an
    // accepted one already fails at the check of valid.
    auto bad = [](const char* name, const QString& text) {
        QTest::newRow(name) << text << false << 0;
    };
    ok("decimal", "3306", 3306);
    ok("dollar hex", "$CEA", 3306);
    ok("0x hex", "0xCEA", 3306);
    ok("x hex lower", "x0cea", 3306);
    ok("0X hex", "0X0cEa", 3306);
    ok("plus sign", "+3306", 3306);
    ok("minus one", "-1", -1);
    ok("leading blanks", "   3306", 3306);
    ok("leading zeros", "0003306", 3306);
    ok("zero", "0", 0);
    ok("int max", "2147483647", 2147483647);
    // Written as a subtraction because 2147483648 does not fit an int, so the plain negative
    // literal would have a wider type.
    ok("int min", "-2147483648", -2147483647 - 1);
    // Hex digits fill a 32-bit pattern that is then read as signed: 4294967295 - 4294967296 = -1.
    ok("hex FFFFFFFF is -1", "$FFFFFFFF", -1);
    ok("hex 80000000", "$80000000", -2147483647 - 1);
    ok("negated hex", "-$10", -16);
    // Twelve digits, but only CEA counts towards the limit of eight: 12*256 + 14*16 + 10 = 3306.
    ok("hex leading zeros are free", "$000000000CEA", 3306);
    ok("blank before sign", " -5", -5);
    bad("empty", "");
    bad("blanks only", "   ");
    // Blanks are accepted in front of the number only.
    bad("trailing blank", "3306 ");
    bad("above int max", "2147483648");
    bad("below int min", "-2147483649");
    // This is 2^32, one more than 32 bits can hold.
    bad("nine hex digits", "$100000000");
    bad("letters", "abc");
    bad("sign only", "-");
    bad("two signs", "+-1");
    bad("blank after sign", "- 1");
    bad("dollar alone", "$");
    bad("0x alone", "0x");
    bad("hex with g", "$1G");
    bad("decimal point", "33.06");
    bad("tab before", "\t3306");
    // Unicode classes these as decimal digits, so a check with QChar::isDigit would let them
    // through; only ASCII digits count.
    bad("full-width digits", QString::fromUtf8("３３０６"));
}

void TestRules::portText() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, value);
    try {
        const qint32 port = portFromText(text);
        QVERIFY2(valid, "accepted an invalid text");
        QCOMPARE(port, value);
    } catch (const Error& e) {
        // For a row marked valid, the failure output carries the parser's own message.
        QVERIFY2(!valid, qPrintable(e.message()));
        // The text is quoted unaltered, blanks included: "3306 " gives '3306 ' is not a valid
        // integer value.
        QCOMPARE(e.message(), "'" + text + "' is not a valid integer value");
    }
}

void TestRules::messageRules_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("ends in dot") << "Done."
                                 << "Done.";
    // The last character alone decides. A question mark, colon or slash still gets a dot, whereas
    // an exclamation mark, comma, dash, parenthesis, quote or blank does not.
    QTest::newRow("ends in question mark") << "Why?"
                                           << "Why?.";
    QTest::newRow("ends in letter") << "abc"
                                    << "abc.";
    QTest::newRow("ends in digit") << "code 7"
                                   << "code 7.";
    QTest::newRow("ends in colon") << "see:"
                                   << "see:.";
    QTest::newRow("ends in slash") << "a/"
                                   << "a/.";
    QTest::newRow("ends in !") << "Stop!"
                               << "Stop!";
    QTest::newRow("ends in comma") << "a,"
                                   << "a,";
    QTest::newRow("ends in dash") << "a-"
                                  << "a-";
    QTest::newRow("ends in parenthesis") << "(x)"
                                         << "(x)";
    QTest::newRow("ends in quote") << "'x'"
                                   << "'x'";
    QTest::newRow("ends in blank") << "x "
                                   << "x ";
    QTest::newRow("ends in line break") << "x\r\n"
                                        << "x\r\n";
    // There is no last character to look at here, and no lone dot may appear.
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("ends in e acute") << QString::fromUtf8("café") << QString::fromUtf8("café.");
    // U+1F600 takes two UTF-16 units, D83D DE00, so the rule sees DE00 as the last one and adds
    // the dot after the whole pair.
    QTest::newRow("ends in a low surrogate")
        << QString::fromUcs4(U"x\U0001F600") << QString::fromUcs4(U"x\U0001F600.");
}

void TestRules::messageRules() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(ErrorBox::textFor(Error(message)), shown);
}

void TestRules::innermostMessage() {
    auto inner = std::make_shared<const Error>("inner");
    auto emptyInner = std::make_shared<const Error>("");
    QCOMPARE(ErrorBox::textFor(Error("outer", inner)), "inner.");
    QCOMPARE(ErrorBox::textFor(Error("outer", std::make_shared<const Error>("middle", inner))),
             "inner.");
    // An empty cause is passed over, so the nearest text outside it is shown.
    QCOMPARE(ErrorBox::textFor(Error("outer", emptyInner)), "outer.");
    // A silent abort shows no box at all.
    ErrorBoxes boxes;
    ErrorBox::show(SilentAbort());
    // Runs the event loop for a moment, so that a box opened by mistake could appear and be
    // recorded before the list is compared.
    QTest::qWait(30);
    QCOMPARE(boxes.texts(), QStringList());
    // A server text with markup is shown as it is, never interpreted.
    ErrorBox::show(Error("#42000<b>bold</b> & <i>x"));
    QTRY_COMPARE(boxes.texts(), QStringList{"#42000<b>bold</b> & <i>x."});
}

void TestRules::titleRule_data() {
    QTest::addColumn<QString>("startedAs");
    QTest::addColumn<QString>("title");
    QTest::newRow("plain") << "/usr/bin/Quorvanta"
                           << "Quorvanta";
    // Directory and extension go, the first letter stays as it is and the rest is lowered:
    // QUORVANTA.EXE becomes Quorvanta.
    QTest::newRow("upper case") << "/opt/QUORVANTA.EXE"
                                << "Quorvanta";
    QTest::newRow("lower case first") << "./quorvanta"
                                      << "quorvanta";
    // The name is cut at its first dot, not its last, so App is dropped too.
    QTest::newRow("two dots") << "/x/My.App.exe"
                              << "My";
    QTest::newRow("no directory") << "AbC"
                                  << "Abc";
    // Lowering covers letters beyond ASCII as well.
    QTest::newRow("accented") << QString::fromUtf8("/x/ÉDITEUR.bin")
                              << QString::fromUtf8("Éditeur");
}

void TestRules::titleRule() {
    QFETCH(QString, startedAs);
    QFETCH(QString, title);
    QCOMPARE(ErrorBox::applicationTitle(startedAs), title);
}

QTEST_MAIN(TestRules)
#include "tst_rules.moc"
