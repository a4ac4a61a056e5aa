// The INSERT and UPDATE of a save, written into a buffer sized once, against the real server:
// for the values that escape longest in each character set and sql_mode, the statement fits
// (the debug build asserts it does) and the server stores the bytes as given.
#include "MessageOf.h"
#include "TestServer.h"
#include "data/Connection.h"
#include "data/RowStatements.h"

#include <QtTest>

namespace {

using Row = RowStatements::Row;

// Identifiers that quoting lengthens most: names of backticks, each doubled, as long as the
// server takes them; numeric columns, and binary ones, which take any bytes in any character
// set as they are.
const QByteArray kTable = QByteArray(45, '`') + "t"; // its file name holds @0060 a backtick
const QByteArray kNames[] = {QByteArray(63, '`') + "n", QByteArray(63, '`') + "d",
                             QByteArray(63, '`') + "b", QByteArray(63, '`') + "l"};
const char* const kTypes[] = {"INT", "DECIMAL(12,2)", "VARBINARY(1000)", "LONGBLOB"};

QByteArray quoted(const QByteArray& name) {
    return '`' + QByteArray(name).replace("`", "``") + '`';
}

QByteArray createTable() {
    QByteArray columns;
    for (int i = 0; i < 4; ++i)
        columns += (i ? ", " : "") + quoted(kNames[i]) + ' ' + kTypes[i];
    return quoted(kTable) + " (" + columns + ")";
}

QByteArray repeated(QByteArrayView piece, int times) {
    QByteArray out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

QByteArray everyByte() {
    QByteArray out;
    for (int b = 0; b < 256; ++b)
        out += static_cast<char>(b);
    return out;
}

// Each byte that starts a character of two in the Asian sets, followed by one that cannot end
// it: the library escapes the first as well as the quote.
QByteArray leadBytesBeforeQuotes() {
    QByteArray out;
    for (int b = 0x81; b <= 0xFE; ++b) {
        out += static_cast<char>(b);
        out += '\'';
    }
    return out;
}

} // namespace

class TestStatementRoom : public QObject {
    Q_OBJECT
private slots:
    void longestEscapesFit_data();
    void longestEscapesFit();
};

void TestStatementRoom::longestEscapesFit_data() {
    QTest::addColumn<int>("codePage");
    QTest::addColumn<bool>("noBackslashEscapes");
    for (const int codePage : {1252, 65001, 932, 936, 949, 950, 20932})
        for (const bool noBackslash : {false, true})
            QTest::addRow("code page %d%s", codePage, noBackslash ? ", no backslash escapes" : "")
                << codePage << noBackslash;
}

void TestStatementRoom::longestEscapesFit() {
    QFETCH(int, codePage);
    QFETCH(bool, noBackslashEscapes);
    TestDatabase db;
    db.admin().exec("CREATE TABLE " + db.name() + "." + createTable());
    Connection c;
    db.connectInCodePage(c, codePage, noBackslashEscapes);
    const StatementResult shape = c.execute("SELECT * FROM " + quoted(kTable));
    const RowStatements statements(kTable, shape.columns);
    const RowStatements::Columns all{0, 1, 2, 3};

    // Rows whose every value escapes to twice its size, or is NULL, empty, a number as it is, or a
    // numeric column's text that must be quoted.
    const std::vector<Row> rows{
        {QByteArray("-123"), QByteArray("+1.50"), repeated("'", 1000), repeated("\\", 5000)},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {QByteArray("7"), QByteArray("1e3"), QByteArray(""), everyByte()},
        {QByteArray("0"), std::nullopt, leadBytesBeforeQuotes(),
         repeated(leadBytesBeforeQuotes(), 40)},
        {std::nullopt, QByteArray("-0.5"), repeated(QByteArray("\0", 1), 1000),
         repeated("\"\n\r\x1a`", 3000)},
        // Plain text, copied without the library, and then the longest escapes, or nothing else.
        {QByteArray("42"), std::nullopt, "ab" + repeated("'", 998),
         repeated("x", 6000) + repeated("\\", 6000)},
        {QByteArray("43"), QByteArray("2.00"), repeated("k", 1000), repeated("plain", 20000)},
    };
    Row previous;
    for (std::size_t n = 0; n < rows.size(); ++n) {
        const Row& values = rows[n];
        StatementResult written;
        if (n == 0) {
            const QByteArray insert = statements.insert(c, all, values);
            QCOMPARE(messageOf([&] { written = c.execute(insert); }), "<no error>");
        } else {
            // Found by every column's previous value, the long ones included.
            const QByteArray update = statements.update(c, all, values, all, previous);
            QCOMPARE(messageOf([&] { written = c.execute(update); }), "<no error>");
        }
        QVERIFY2(written.affectedRows == 1, qPrintable(QStringLiteral("row %1").arg(n)));
        const auto stored = c.execute("SELECT * FROM " + quoted(kTable)).rows;
        QCOMPARE(stored.size(), std::size_t(1));
        // The decimal column holds its values with two places.
        const auto decimal = [](const RowStatements::Value& v) -> RowStatements::Value {
            if (!v)
                return v;
            if (*v == "+1.50")
                return QByteArray("1.50");
            if (*v == "1e3")
                return QByteArray("1000.00");
            if (*v == "-0.5")
                return QByteArray("-0.50");
            return v;
        };
        const Row expected{values[0], decimal(values[1]), values[2], values[3]};
        for (int column = 0; column < 4; ++column)
            QVERIFY2(stored[0][column] == expected[column],
                     qPrintable(QStringLiteral("row %1, column %2").arg(n).arg(column)));
        previous = stored[0];
    }
}

QTEST_GUILESS_MAIN(TestStatementRoom)
#include "tst_statement_room.moc"
