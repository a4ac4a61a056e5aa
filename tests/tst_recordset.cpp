#include "FakePeer.h"
#include "MessageOf.h"
#include "TestServer.h"
#include "common/AnsiCodePage.h"
#include "common/Error.h"
#include "data/Account.h"
#include "data/Connection.h"

#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Stands in for the bound boxes: records what the data source tells and asks.
struct Links final : DataLink {
    // Field names in the order in which the record set asked for the focus, for example the
    // required field that a refused Post() stopped at.
    QStringList focusRequests;
    int updates = 0;
    int changes = 0;
    std::function<void()> pending; // a box's pending change, written when asked
    void dataSetChanged() override { ++changes; }
    void fieldChanged(Field*) override { ++changes; }
    void updateData() override {
        ++updates;
        // std::exchange empties pending before the stored function runs. The change is thus
        // written once, and a nested request made while it is being written finds nothing left to
        // do.
        if (pending)
            std::exchange(pending, nullptr)();
    }
    bool focusField(Field* f) override {
        focusRequests << f->FieldName();
        return true;
    }
};

// A database of the test's own, a connection to it and the account record set over it.
struct Fixture {
    // The table argument is the column list of the account table, and withRow says whether it
    // starts with the standard row. The connection is configured here but not opened, so a test
    // can still set its code page or port before open().
    explicit Fixture(const char* table = TestDatabase::standardTable, bool withRow = true,
                     int port = 0)
        : db(table, withRow, port), account(&owner, &connection) {
        db.configure(connection);
        account.dscAccount->addLink(&links);
    }
    // links is declared after account and is therefore destroyed first; without this call the data
    // source would keep a pointer to an object that is gone.
    ~Fixture() { account.dscAccount->removeLink(&links); }

    void open() {
        account.qryAccount->Open();
        // Remembers the length of the log after opening, so that sent() leaves out what connecting
        // and loading the row have sent.
        logged = db.admin().logOf(connection.threadId()).size();
    }
    // Statements sent since open().
    QStringList sent() { return db.admin().logOf(connection.threadId()).mid(logged); }
    Query& q() { return *account.qryAccount; }

    // The order of declaration matters: account is given the addresses of owner and connection, so
    // both stand before it and outlive it.
    TestDatabase db;
    QObject owner;
    Connection connection;
    Account account;
    Links links;
    // Zero until open() has run; until then sent() would return the link's whole log.
    qsizetype logged = 0;
};

const QString kKeyCondition = "WHERE `id_autenticacao_acount_quorvanta` = 1";

// A text as the server should hold it in a utf8mb4 column: hexadecimal, as HEX() gives it.
QByteArray hexOf(const QString& text) {
    // toHex() gives lower case and HEX() upper case, so the text is raised to compare equal.
    return text.toUtf8().toHex().toUpper();
}

// A SQL literal of a text in utf8mb4 that the admin link's own character set cannot touch.
QByteArray utf8Literal(const QString& text) {
    // The statement itself then holds ASCII characters alone: "é", for example, becomes
    // CONVERT(X'c3a9' USING utf8mb4).
    return "CONVERT(X'" + text.toUtf8().toHex() + "' USING utf8mb4)";
}

// Every row of the account table, key, e-mail and token as their bytes in hexadecimal.
QByteArray tableDump(TestDatabase& db) {
    // A row with key 1, e-mail "a@x" and token "one" reads "1:614078:6F6E65"; rows follow in key
    // order with a blank between them. GROUP_CONCAT gives NULL for a table without rows, which
    // becomes "<empty>".
    return db.admin()
        .value("SELECT GROUP_CONCAT(id_autenticacao_acount_quorvanta, ':', HEX(email), ':', "
               "HEX(token) ORDER BY id_autenticacao_acount_quorvanta SEPARATOR ' ') FROM " +
               db.name() + ".autenticacao_account_quorvanta")
        .value_or("<empty>");
}

// How many transactions the server holds open for a link.
QByteArray openTransactions(TestDatabase& db, unsigned long thread) {
    // "?" stands for a query without a value, so that it cannot be mistaken for a count of "0".
    return db.admin()
        .value("SELECT COUNT(*) FROM information_schema.INNODB_TRX WHERE trx_mysql_thread_id = " +
               QByteArray::number(qulonglong(thread)))
        .value_or("?");
}

// A utf8mb4 account table, as MySQL 8 and later create it by default.
const char* const kUnicodeTable =
    "id_autenticacao_acount_quorvanta INT AUTO_INCREMENT PRIMARY KEY, "
    "email VARCHAR(45) CHARACTER SET utf8mb4, senha VARCHAR(45), "
    "token LONGTEXT CHARACTER SET utf8mb4, validade_token DATE";

} // namespace

class TestRecordSet : public QObject {
    Q_OBJECT
private slots:
    void objectsCarryTheirNames();
    void openSendsTheStatementAndBinds();
    void openConnectsAClosedConnection();
    void stateMessages();
    void noRowStartsAnInsert();
    void postWithoutChangeSendsNothing();
    void onlyChangedColumnsAreWritten_data();
    void onlyChangedColumnsAreWritten();
    void textIsCutToTheFieldSize_data();
    void textIsCutToTheFieldSize();
    void nonLatinTextRoundTrips_data();
    void nonLatinTextRoundTrips();
    void textKeyFindsTheLoadedRow();
    void replacedValuesAreNeverSaved_data();
    void replacedValuesAreNeverSaved();
    void autocommitOffSavesAreCommitted_data();
    void autocommitOffSavesAreCommitted();
    void autocommitOffOpenHoldsNoSnapshot();
    void failedCommitKeepsTheEdit();
    void errorAfterRowsLeavesTheRecordSetClosed();
    void emptiedValues_data();
    void emptiedValues();
    void rowDeletedByAnotherProgram();
    void twoRowsWithKeyOne();
    void closeDropsChanges();
    void openRefusesIncompatibleTables_data();
    void openRefusesIncompatibleTables();
    void keyRules_data();
    void keyRules();
    void readOnlyAndKeylessTables();
    void identifiersAreQuoted();
    void typingAfterPostEditsAgain();
    void hostileValuesRoundTrip();
    void valuesEscapedWholeRoundTrip_data();
    void valuesEscapedWholeRoundTrip();
    void largeTokenRoundTrips();
    void linkKilledBeforePostKeepsTheEdit();
    void objectsGoInAnyOrder();
};

// Needs no server, because names, kinds, sizes and the required flag are there before the
// connection is ever opened.
void TestRecordSet::objectsCarryTheirNames() {
    QObject owner;
    Connection c;
    Account a(&owner, &c);
    QCOMPARE(a.qryAccount->objectName(), "qryAccount");
    QCOMPARE(a.dscAccount->objectName(), "dscAccount");
    QVERIFY(a.dscAccount->AutoEdit());
    QStringList names, columns;
    for (Field* f : a.qryAccount->Fields()) {
        names << f->objectName();
        // Makes one line per field from its column name, kind, size and required flag. "email
        // String 45 1" is a required text of 45 characters, and -1 stands where a kind has no
        // size.
        columns << QString("%1 %2 %3 %4")
                       .arg(f->FieldName(), f->kindName())
                       .arg(f->Size())
                       .arg(f->Required());
    }
    QCOMPARE(names,
             (QStringList{"qryAccountid_autenticacao_acount_quorvanta", "qryAccountemail",
                          "qryAccountsenha", "qryAccounttoken", "qryAccountvalidade_token"}));
    QCOMPARE(columns,
             (QStringList{"id_autenticacao_acount_quorvanta Integer -1 0", "email String 45 1",
                          "senha String 45 1", "token Memo -1 1", "validade_token Date -1 1"}));
    QCOMPARE(a.qryAccount->State(), DataSetState::Closed);
}

// Pins the exact text that opening sends, line breaks included, and then the value that each field
// takes from the row.
void TestRecordSet::openSendsTheStatementAndBinds() {
    Fixture f;
    // Connecting apart from opening makes the log begin with the link's own SET NAMES, followed by
    // the SELECT.
    f.connection.Connect();
    f.open();
    const QString statement =
        "SELECT \r\n    *\r\nFROM\r\n    autenticacao_account_quorvanta\r\nWHERE\r\n"
        "    id_autenticacao_acount_quorvanta = 1;\r\n";
    QCOMPARE(f.q().SQL(), statement);
    // The server's log drops the closing semicolon and line break of what it received.
    QCOMPARE(f.db.admin().logOf(f.connection.threadId()),
             (QStringList{"Query: SET NAMES 'utf8mb4'", "Query: " + statement.chopped(3)}));
    QCOMPARE(f.q().State(), DataSetState::Browsing);
    QCOMPARE(f.q().RecordCount(), 1);
    QCOMPARE(f.account.qryAccountid_autenticacao_acount_quorvanta->AsString(), "1");
    QCOMPARE(f.account.qryAccountemail->AsString(), "ana@example.com");
    QCOMPARE(f.account.qryAccountsenha->AsString(), "900150983CD24FB0D6963F7D28E17F72");
    QCOMPARE(f.account.qryAccounttoken->AsString(), "tok-1");
    QCOMPARE(f.account.qryAccountvalidade_token->AsDate(), QDate(2027, 12, 31));
    QCOMPARE(f.q().updatingTable(), "autenticacao_account_quorvanta");
    f.q().Open(); // already open: nothing happens
    QCOMPARE(f.sent(), QStringList());
    // Edit() changes the state in the program alone; the server hears nothing until Post().
    f.q().Edit();
    QCOMPARE(f.q().State(), DataSetState::Editing);
    QCOMPARE(f.sent(), QStringList());
}

void TestRecordSet::openConnectsAClosedConnection() {
    Fixture f;
    // Open() is called on a connection that was not opened before, and has to open it itself.
    f.q().Open();
    QVERIFY(f.connection.Connected());
    QCOMPARE(f.q().State(), DataSetState::Browsing);
    f.connection.Disconnect(); // closes the record set with the link
    QCOMPARE(f.q().State(), DataSetState::Closed);
    // Closing empties the fields, so a box cannot go on showing a row that is no longer loaded.
    QVERIFY(f.account.qryAccountemail->AsString().isEmpty());
}

// The same call answers differently by state: Edit() needs an open record set, while Post() and
// assigning to a field need an edit or an insert under way.
void TestRecordSet::stateMessages() {
    Fixture f;
    QCOMPARE(messageOf([&] { f.q().Edit(); }),
             "qryAccount: Cannot perform this operation on a closed dataset");
    QCOMPARE(messageOf([&] { f.q().Post(); }), "qryAccount: Dataset not in edit or insert mode");
    f.open();
    QCOMPARE(messageOf([&] { f.q().Post(); }), "qryAccount: Dataset not in edit or insert mode");
    // The field refuses by itself, without the record set's name in front of the text, and keeps
    // its loaded value as checked below.
    QCOMPARE(messageOf([&] { f.account.qryAccountsenha->setAsString("x"); }),
             "Dataset not in edit or insert mode");
    QCOMPARE(f.q().State(), DataSetState::Browsing);
    QCOMPARE(f.account.qryAccountsenha->AsString(), "900150983CD24FB0D6963F7D28E17F72");
}

void TestRecordSet::noRowStartsAnInsert() {
    Fixture f(TestDatabase::standardTable, false);
    f.open();
    QCOMPARE(f.q().RecordCount(), 0);
    // With no row loaded, Edit() has nothing to change and starts an insert instead, with all
    // fields null.
    f.q().Edit();
    QCOMPARE(f.q().State(), DataSetState::Inserting);
    for (Field* field : f.q().Fields())
        QVERIFY2(field->IsNull(), qPrintable(field->FieldName()));

    // The required fields are checked in column order. The key is not required, so "email" is the
    // first one missing, and it is also the one for which the focus is requested.
    QCOMPARE(messageOf([&] { f.q().Post(); }), "Field 'email' must have a value");
    QCOMPARE(f.links.focusRequests, QStringList{"email"});
    QCOMPARE(f.q().State(), DataSetState::Inserting);

    f.account.qryAccountemail->setAsString("novo@example.com");
    f.account.qryAccountsenha->setAsString("D41D8CD98F00B204E9800998ECF8427E");
    f.account.qryAccounttoken->setAsString("t");
    // The date arrives as a box's pending change, written when Post asks for it.
    f.links.pending = [&] {
        f.account.qryAccountvalidade_token->setAsDate(QDate(2030, 1, 2));
    };
    // Post() asks the links for pending changes before it checks the required fields; the other
    // way round, validade_token would be reported as missing.
    f.q().Post();
    // The untouched key is left out of the column list, so the server numbers the row.
    QCOMPARE(f.sent(),
             QStringList{"Query: INSERT INTO `autenticacao_account_quorvanta` (`email`, `senha`, "
                         "`token`, `validade_token`) VALUES ('novo@example.com', "
                         "'D41D8CD98F00B204E9800998ECF8427E', 't', '2030-01-02')"});
    QCOMPARE(f.q().State(), DataSetState::Browsing);
    // The number given by the server comes back into the key field without the row being read
    // again by the test.
    QCOMPARE(f.account.qryAccountid_autenticacao_acount_quorvanta->AsString(), "1");
    QCOMPARE(f.db.row("id_autenticacao_acount_quorvanta = 1").at(1).value(), "novo@example.com");
}

void TestRecordSet::postWithoutChangeSendsNothing() {
    Fixture f;
    f.open();
    f.q().Edit();
    f.q().Post();
    QCOMPARE(f.q().State(), DataSetState::Browsing);
    // Assigning a text or date equal to the loaded value is not a change, so the second Post()
    // sends nothing either.
    f.q().Edit();
    f.account.qryAccountsenha->setAsString("900150983CD24FB0D6963F7D28E17F72"); // the same digest
    f.account.qryAccountvalidade_token->setAsDate(QDate(2027, 12, 31));
    f.q().Post();
    QCOMPARE(f.sent(), QStringList());
}

// A null QString means that the column is not assigned at all; "sets" is the SET part expected in
// the UPDATE.
void TestRecordSet::onlyChangedColumnsAreWritten_data() {
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("sets");
    QTest::newRow("email only") << "bea@example.com" << QString() << "`email` = 'bea@example.com'";
    // The comparison with the loaded value is exact, though many server collations would call
    // these two addresses equal.
    QTest::newRow("case counts") << "ANA@example.com" << QString() << "`email` = 'ANA@example.com'";
    QTest::newRow("trailing blank counts")
        << "ana@example.com " << QString() << "`email` = 'ana@example.com '";
    // A memo counts as changed once it is assigned, even with the same text. The string and date
    // fields in postWithoutChangeSendsNothing() compare their values instead.
    QTest::newRow("memo written with same text") << QString() << "tok-1"
                                                 << "`token` = 'tok-1'";
    QTest::newRow("both") << "b@x"
                          << "tok-2"
                          << "`email` = 'b@x', `token` = 'tok-2'";
}

void TestRecordSet::onlyChangedColumnsAreWritten() {
    QFETCH(QString, email);
    QFETCH(QString, token);
    QFETCH(QString, sets);
    Fixture f;
    f.open();
    f.q().Edit();
    if (!email.isNull())
        f.account.qryAccountemail->setAsString(email);
    if (!token.isNull())
        f.account.qryAccounttoken->setAsString(token);
    f.q().Post();
    QCOMPARE(f.sent(), QStringList{"Query: UPDATE `autenticacao_account_quorvanta` SET " + sets +
                                   " " + kKeyCondition});
    if (!email.isNull())
        QCOMPARE(f.db.row().at(1).value(), email.toLatin1());
    // The next edit starts afresh: what the one before wrote, the memo too, is not sent again.
    f.q().Edit();
    f.account.qryAccountsenha->setAsString("S2");
    f.q().Post();
    QCOMPARE(f.sent().mid(1), QStringList{"Query: UPDATE `autenticacao_account_quorvanta` SET "
                                          "`senha` = 'S2' " +
                                          kKeyCondition});
}

void TestRecordSet::textIsCutToTheFieldSize_data() {
    QTest::addColumn<QString>("table");
    QTest::addColumn<int>("codePage");
    QTest::addColumn<QString>("assigned");
    QTest::addColumn<QString>("kept");      // what the field gives back
    QTest::addColumn<QByteArray>("stored"); // the column's bytes, in its own character set
    QTest::addColumn<int>("size");
    const QString standard = TestDatabase::standardTable;
    const QString unicode = kUnicodeTable;
    QTest::newRow("60 characters to 45")
        << standard << 65001 << QString(60, 'x') << QString(45, 'x') << QByteArray(45, 'x') << 45;
    QTest::newRow("declared with 30")
        << QString(standard).replace("email VARCHAR(45)", "email VARCHAR(30)") << 65001
        << QString(60, 'y') << QString(30, 'y') << QByteArray(30, 'y') << 30;
    // A wider column holds all it can: nothing the column keeps is cut on its way through.
    QTest::newRow("declared with 100")
        << QString(standard).replace("email VARCHAR(45)", "email VARCHAR(100)") << 65001
        << QString(120, 'z') << QString(100, 'z') << QByteArray(100, 'z') << 100;
    // The text ends at the NUL character: of the five characters assigned, "ab" remains.
    QTest::newRow("embedded NUL") << standard << 65001 << QString("ab") + QChar(0) + "cd"
                                  << "ab" << QByteArray("ab") << 45;
    // The server converts between the link's UTF-8 and the column. Its latin1 is code page 1252,
    // where the euro sign is the single byte 80.
    QTest::newRow("latin1 column over UTF-8")
        << standard << 65001 << QString::fromUtf8("é€ßÿ") << QString::fromUtf8("é€ßÿ")
        << QByteArray("\xE9\x80\xDF\xFF") << 45;
    // A utf8mb4 column is declared in characters of up to four bytes: its size is in characters.
    QTest::newRow("Cyrillic, 60 to 45 characters")
        << unicode << 65001 << QString(60, QChar(0x436)) << QString(45, QChar(0x436))
        << QString(45, QChar(0x436)).toUtf8() << 45;
    // One such character takes two UTF-16 units in a QString and four bytes in UTF-8. The 45 that
    // are kept are thus 90 units and 180 bytes, yet the size stays 45.
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    QTest::newRow("emoji count one character each")
        << unicode << 65001 << emoji.repeated(50) << emoji.repeated(45)
        << emoji.repeated(45).toUtf8() << 45;
    // The assigned text has 13 characters of three UTF-8 bytes each; the first 10 remain, which
    // are 30 bytes.
    QTest::newRow("CJK in a column declared with 10")
        << QString(unicode).replace("email VARCHAR(45)", "email VARCHAR(10)") << 65001
        << QString::fromUtf8("日本語のテキストです。長い")
        << QString::fromUtf8("日本語のテキストです")
        << QString::fromUtf8("日本語のテキストです").toUtf8() << 10;
    // "ab" and the emoji are three characters but four UTF-16 units. A cut after three units would
    // leave half of the surrogate pair.
    QTest::newRow("a cut keeps a pair whole")
        << QString(unicode).replace("email VARCHAR(45)", "email VARCHAR(3)") << 65001
        << "ab" + emoji + "c"
        << "ab" + emoji << ("ab" + emoji).toUtf8() << 3;
    // A single-byte code page: a byte a character, "?" for what it lacks.
    QTest::newRow("code page characters")
        << standard << 1252 << QString::fromUtf8("é€ß") << QString::fromUtf8("é€ß")
        << QByteArray("\xE9\x80\xDF") << 45;
    // Code page 1252 has no "ā", so the field already gives back "a?b", the same text that the
    // column will hold.
    QTest::newRow("outside the code page")
        << standard << 1252 << QString::fromUtf8("aāb") << "a?b" << QByteArray("a?b") << 45;
    QTest::newRow("code page 1252, 60 characters to 45")
        << standard << 1252 << QString(60, 'x') << QString(45, 'x') << QByteArray(45, 'x') << 45;
}

void TestRecordSet::textIsCutToTheFieldSize() {
    QFETCH(QString, table);
    QFETCH(int, codePage);
    QFETCH(QString, assigned);
    QFETCH(QString, kept);
    QFETCH(QByteArray, stored);
    QFETCH(int, size);
    // The Fixture takes a plain pointer; this variable keeps the bytes alive for as long as the
    // test runs.
    const QByteArray body = table.toLatin1();
    Fixture f(body.constData(), false); // a short e-mail fits every column
    f.db.admin().exec("INSERT INTO " + f.db.name() +
                      ".autenticacao_account_quorvanta VALUES (1, 'e', 's', 't', '2027-12-31')");
    // Set before open(), which makes the connection and with it the link's character set.
    f.connection.setCodePage(codePage);
    f.open();
    // The size comes from the column as declared on the server, such as 30 or 100, and not from
    // the 45 that the field starts with.
    QCOMPARE(f.account.qryAccountemail->Size(), size);
    f.q().Edit();
    f.account.qryAccountemail->setAsString(assigned);
    QCOMPARE(f.account.qryAccountemail->AsString(), kept);
    // keptText() tells what an assignment would keep, and must agree with what the assignment
    // really kept.
    QCOMPARE(f.account.qryAccountemail->keptText(assigned), kept);
    f.q().Post();
    // Compares the column's bytes through HEX(), so that the admin link's own character set plays
    // no part in the result.
    QCOMPARE(f.db.admin().value("SELECT HEX(email) FROM " + f.db.name() +
                                ".autenticacao_account_quorvanta"),
             stored.toHex().toUpper());
    // The column's size stays after closing and opening again, and the value reads back.
    f.q().Close();
    f.q().Open();
    QCOMPARE(f.account.qryAccountemail->Size(), size);
    QCOMPARE(f.account.qryAccountemail->AsString(), kept);
}

// Texts beyond any 8-bit code page come back and go out as stored: the link carries utf8mb4.
void TestRecordSet::nonLatinTextRoundTrips_data() {
    QTest::addColumn<QString>("stored"); // e-mail and token before the program opens the row
    QTest::addColumn<QString>("email");  // what the operator types into the e-mail box
    QTest::newRow("Cyrillic") << QString::fromUtf8("иван@пример.рф")
                              << QString::fromUtf8("пётр@пример.рф");
    QTest::newRow("CJK") << QString::fromUtf8("山田@例え.jp") << QString::fromUtf8("田中@例え.jp");
    QTest::newRow("emoji") << QString::fromUtf8("tok-日本-😀-end") << QString::fromUtf8("a😀b🎉@x");
    QTest::newRow("mixed with Latin accents")
        << QString::fromUtf8("José-Ж-中-🙂") << QString::fromUtf8("Zoë-Ж-中-🙂");
}

// Reads both columns, changes both, checks the stored bytes and reads them again, so that a loss
// in either direction shows.
void TestRecordSet::nonLatinTextRoundTrips() {
    QFETCH(QString, stored);
    QFETCH(QString, email);
    Fixture f(kUnicodeTable);
    const QByteArray table = f.db.name() + ".autenticacao_account_quorvanta";
    f.db.admin().exec("UPDATE " + table + " SET email = " + utf8Literal(stored) +
                      ", token = " + utf8Literal(stored));
    f.open();
    QCOMPARE(f.account.qryAccountemail->AsString(), stored);
    QCOMPARE(f.account.qryAccounttoken->AsString(), stored);

    // One character appended to the token, the e-mail typed anew.
    f.q().Edit();
    // Appending to the loaded text writes back what was read: a character lost on the way in would
    // be stored as lost.
    f.account.qryAccounttoken->setAsString(f.account.qryAccounttoken->AsString() + "X");
    f.account.qryAccountemail->setAsString(email);
    f.q().Post();
    QCOMPARE(f.db.admin().value("SELECT HEX(token) FROM " + table), hexOf(stored + "X"));
    QCOMPARE(f.db.admin().value("SELECT HEX(email) FROM " + table), hexOf(email));

    f.q().Close();
    f.q().Open();
    QCOMPARE(f.account.qryAccountemail->AsString(), email);
    QCOMPARE(f.account.qryAccounttoken->AsString(), stored + "X");
}

// A text key with characters beyond Latin-1 finds the row that was loaded, not one that merely
// shows the same on a narrower link.
void TestRecordSet::textKeyFindsTheLoadedRow() {
    // The e-mail is the primary key here, so it is the text in the UPDATE's condition that has to
    // find the row.
    Fixture f("id_autenticacao_acount_quorvanta INT, "
              "email VARCHAR(45) CHARACTER SET utf8mb4 PRIMARY KEY, senha VARCHAR(45), "
              "token LONGTEXT CHARACTER SET utf8mb4, validade_token DATE",
              false);
    const QByteArray table = f.db.name() + ".autenticacao_account_quorvanta";
    // The second key is what the first would look like on a link without Cyrillic: four letters
    // become four question marks. A condition built from such a text would change row 2 instead of
    // row 1.
    f.db.admin().exec("INSERT INTO " + table + " VALUES (1, " +
                      utf8Literal(QString::fromUtf8("иван@x")) +
                      ", 's', 'one', '2027-12-31'), (2, '????@x', 's', 'two', '2027-12-31')");
    f.open();
    QCOMPARE(f.q().keyColumns(), QStringList{"email"});
    QCOMPARE(f.account.qryAccountemail->AsString(), QString::fromUtf8("иван@x"));
    f.q().Edit();
    f.account.qryAccounttoken->setAsString("changed");
    f.q().Post();
    // Row 1 changed and row 2 kept its token, so the condition matched the loaded row alone.
    QCOMPARE(f.db.admin().value("SELECT GROUP_CONCAT(token ORDER BY "
                                "id_autenticacao_acount_quorvanta) FROM " +
                                table),
             "changed,two");
}

// Where the link's code page lacks a character that was loaded, the server sent "?" for it:
// such a value is never written back, nor used to find the row. A "?" that is really stored is.
void TestRecordSet::replacedValuesAreNeverSaved_data() {
    QTest::addColumn<QString>("table");
    QTest::addColumn<QByteArrayList>("rows"); // the table's rows, as VALUES tuples
    QTest::addColumn<int>("codePage");
    QTest::addColumn<QString>("column");      // the field given one more character, "X"
    QTest::addColumn<QString>("message");     // empty: saved
    QTest::addColumn<QByteArray>("expected"); // the table afterwards; empty: as before
    const QString unicode = kUnicodeTable;
    const QString emailKey = "id_autenticacao_acount_quorvanta INT, "
                             "email VARCHAR(45) CHARACTER SET utf8mb4 PRIMARY KEY, "
                             "senha VARCHAR(45), token LONGTEXT CHARACTER SET utf8mb4, "
                             "validade_token DATE";
    const QString token = QString::fromUtf8("tok-日本-😀-end");
    const QString ivan = QString::fromUtf8("иван@x");
    // The token is passed as a finished SQL literal, so a row can hold quoted text, a converted
    // text or raw bytes.
    auto row = [](int id, const QString& email, const QByteArray& tokenLiteral) {
        return "(" + QByteArray::number(id) + ", " + utf8Literal(email) + ", 's', " + tokenLiteral +
               ", '2027-12-31')";
    };
    // Builds the form that tableDump() returns for one row, so the two can be compared directly.
    auto dump = [](int id, const QString& email, const QString& tokenText) {
        return QByteArray::number(id) + ":" + hexOf(email) + ":" + hexOf(tokenText);
    };
    const QString tokenRefused =
        "Nothing was saved: the column 'token' holds characters that code page 1252 cannot "
        "show (they appear as \"?\"), and saving it would replace them with \"?\".";
    const QString keyRefused =
        "Nothing was saved: the column 'email' finds the row and holds characters that code "
        "page 1252 cannot show (they appear as \"?\"), so the row cannot be found by it.";

    QTest::newRow("token beyond the code page, appended to")
        << unicode << QByteArrayList{row(1, "a@x", utf8Literal(token))} << 1252 << "token"
        << tokenRefused << QByteArray();
    QTest::newRow("text key beyond the code page")
        << emailKey << QByteArrayList{row(1, ivan, "'one'"), row(2, "????@x", "'two'")} << 1252
        << "token" << keyRefused << QByteArray();
    // A key that is written too still finds the row: the refusal says so.
    QTest::newRow("text key beyond the code page, itself changed")
        << emailKey << QByteArrayList{row(1, ivan, "'one'")} << 1252 << "email" << keyRefused
        << QByteArray();
    // The loaded key may be the real "????@x" or show so: the link cannot tell, nothing is saved.
    QTest::newRow("a real ? key beside one that shows the same")
        << emailKey << QByteArrayList{row(1, "????@x", "'one'"), row(2, ivan, "'two'")} << 1252
        << "token" << keyRefused << QByteArray();
    QTest::newRow("a real ? key alone")
        << emailKey << QByteArrayList{row(1, "????@x", "'one'"), row(2, "b@x", "'two'")} << 1252
        << "token" << QString() << dump(1, "????@x", "oneX") + " " + dump(2, "b@x", "two");
    // The question mark was really stored, so writing the token back loses nothing.
    QTest::newRow("a real ? in a utf8mb4 token")
        << unicode << QByteArrayList{row(1, "a@x", "'what?'")} << 1252 << "token" << QString()
        << dump(1, "a@x", "what?X");
    // The token shows replaced characters but is not assigned, so it stays out of the UPDATE and
    // its stored bytes survive.
    QTest::newRow("only an untouched column holds them")
        << unicode << QByteArrayList{row(1, "a@x", utf8Literal(token))} << 1252 << "email"
        << QString() << dump(1, "a@xX", token);
    QTest::newRow("a ? in a latin1 table")
        << QString(TestDatabase::standardTable) << QByteArrayList{row(1, "a?@x", "'t?'")} << 1252
        << "token" << QString() << dump(1, "a?@x", "t?X");
    // Over UTF-8 every text comes whole; a binary token's bytes that are no UTF-8 do not.
    QTest::newRow("the same token over UTF-8")
        << unicode << QByteArrayList{row(1, "a@x", utf8Literal(token))} << 65001 << "token"
        << QString() << dump(1, "a@x", token + "X");
    const QString blob =
        QString(unicode).replace("token LONGTEXT CHARACTER SET utf8mb4", "token LONGBLOB");
    // The byte FF never occurs in UTF-8, so the value between "A" and "B" cannot be turned into
    // text and back.
    QTest::newRow("binary token with bytes that are no UTF-8")
        << blob << QByteArrayList{row(1, "a@x", "X'41FF42'")} << 65001 << "token"
        << "Nothing was saved: the column 'token' holds bytes that are no text in code page "
           "65001, and saving it would change them."
        << QByteArray();
    // The expected token is spelled as hexadecimal digits because hexOf() starts from a text,
    // which could not express that byte.
    QTest::newRow("binary token untouched")
        << blob << QByteArrayList{row(1, "a@x", "X'41FF42'")} << 65001 << "email" << QString()
        << "1:" + hexOf("a@xX") + ":41FF42";
}

void TestRecordSet::replacedValuesAreNeverSaved() {
    QFETCH(QString, table);
    QFETCH(QByteArrayList, rows);
    QFETCH(int, codePage);
    QFETCH(QString, column);
    QFETCH(QString, message);
    QFETCH(QByteArray, expected);
    const QByteArray body = table.toLatin1();
    Fixture f(body.constData(), false);
    f.db.admin().exec("INSERT INTO " + f.db.name() + ".autenticacao_account_quorvanta VALUES " +
                      rows.join(", "));
    f.connection.setCodePage(codePage);
    f.open();
    // The table is recorded before the edit; a refused save must leave it byte for byte the same.
    const QByteArray before = tableDump(f.db);
    f.q().Edit();
    Field* field = f.q().FindField(column);
    // The appended "X" makes the loaded value, as the link delivered it, part of what would be
    // saved.
    field->setAsString(field->AsString() + "X");
    // An empty message marks a row whose save must succeed; it ends here with the table compared
    // to what is expected.
    if (message.isEmpty()) {
        QCOMPARE(messageOf([&] { f.q().Post(); }), "<no error>");
        QCOMPARE(tableDump(f.db), expected);
        return;
    }
    QCOMPARE(messageOf([&] { f.q().Post(); }), message);
    // After a refusal the operator's edit is still there, including the added character.
    QCOMPARE(f.q().State(), DataSetState::Editing);
    QCOMPARE(field->AsString().right(1), "X");
    QCOMPARE(tableDump(f.db), before);
    // Looks for UPDATE alone, so other statements may have been sent while the post was being
    // judged.
    QCOMPARE(f.sent().filter("UPDATE"), QStringList());
}

// With the server's autocommit off, a save is committed, and others see it at once. The program
// itself never changes autocommit: here the test does, as such a server's session starts.
void TestRecordSet::autocommitOffSavesAreCommitted_data() {
    QTest::addColumn<bool>("withRow");
    QTest::addColumn<QString>("deletedFirst"); // the row another program deletes after Open
    QTest::addColumn<QString>("message");
    QTest::newRow("update") << true << QString() << "<no error>";
    QTest::newRow("insert") << false << QString() << "<no error>";
    // The statement has run when the count fails: it ends as it does with autocommit on.
    QTest::newRow("row deleted meanwhile") << true << "DELETE"
                                           << "Update failed. Found 0 records";
}

void TestRecordSet::autocommitOffSavesAreCommitted() {
    QFETCH(bool, withRow);
    QFETCH(QString, deletedFirst);
    QFETCH(QString, message);
    Fixture f(TestDatabase::standardTable, withRow);
    f.connection.Connect();
    // Needs the open link, hence Connect() first; open() then loads the row over the same session.
    f.connection.execute("SET SESSION autocommit = 0");
    f.open();
    const QByteArray table = f.db.name() + ".autenticacao_account_quorvanta";
    // The column only acts as a switch: a text that is not empty makes the admin link delete the
    // row between loading and saving.
    if (!deletedFirst.isEmpty())
        f.db.admin().exec("DELETE FROM " + table);
    f.q().Edit();
    f.account.qryAccountemail->setAsString("saved@x");
    f.account.qryAccountsenha->setAsString("S");
    f.account.qryAccounttoken->setAsString("T");
    f.account.qryAccountvalidade_token->setAsDate(QDate(2030, 1, 2));
    QCOMPARE(messageOf([&] { f.q().Post(); }), message);
    // Copied before the checks below, because the query for @@autocommit goes over the same link
    // and would lengthen the log.
    const QStringList sent = f.sent();
    // The INSERT or UPDATE and then the COMMIT, even where the count of changed rows makes Post()
    // fail.
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent.last(), "Query: COMMIT");
    QCOMPARE(openTransactions(f.db, f.connection.threadId()), "0");
    // Another link sees the change.
    QCOMPARE(f.db.admin().value("SELECT COUNT(*) FROM " + table + " WHERE email = 'saved@x'"),
             deletedFirst.isEmpty() ? "1" : "0");
    // The session still has autocommit off, so the save was committed explicitly and not by
    // changing the setting.
    QCOMPARE(f.connection.execute("SELECT @@autocommit").rows.at(0).at(0).value(), "0");
    // The row that vanished leaves the edit open although its transaction has ended.
    QCOMPARE(f.q().State(),
             message == "<no error>" ? DataSetState::Browsing : DataSetState::Editing);
}

// The record set's SELECT opens a transaction when autocommit is off. Its snapshot is not kept:
// nothing holds the table, and reading again sees what others saved since.
void TestRecordSet::autocommitOffOpenHoldsNoSnapshot() {
    Fixture f;
    f.connection.Connect();
    f.connection.execute("SET SESSION autocommit = 0");
    f.open();
    QCOMPARE(openTransactions(f.db, f.connection.threadId()), "0");
    // Another link changes the row between the two reads. If the first SELECT's transaction were
    // still open under InnoDB's default isolation, the second would show the old e-mail.
    f.db.admin().exec("UPDATE " + f.db.name() +
                      ".autenticacao_account_quorvanta SET email = 'other@x'");
    f.q().Close();
    f.q().Open();
    QCOMPARE(f.account.qryAccountemail->AsString(), "other@x");
    // Ended without committing anything: the read changed nothing.
    QCOMPARE(f.db.admin().logOf(f.connection.threadId()).mid(1),
             (QStringList{"Query: SET SESSION autocommit = 0",
                          "Query: " + Account::statement().chopped(3), "Query: ROLLBACK",
                          "Query: " + Account::statement().chopped(3), "Query: ROLLBACK"}));
}

// The link breaks where the COMMIT goes: the COMMIT went out, so for all the program can tell the
// server may have run it, and the error says so; the edit stays, and nothing was saved.
void TestRecordSet::failedCommitKeepsTheEdit() {
    // The proxy reads the statements, which TLS would hide: a server that offers none.
    std::unique_ptr<ScratchServer> plain;
    // plain is declared before the Fixture so that a server started here outlives the database
    // that uses it.
    if (TestServer::get().tls)
        plain = std::make_unique<ScratchServer>(TestServer::get().tlsOffOptions());
    Fixture f(TestDatabase::standardTable, true, plain ? plain->port() : 0);
    // The proxy stands between the program and the server and cuts the link when the COMMIT comes.
    // The database's own port stays free for the admin link.
    FakePeer proxy(f.db.port(), FakePeer::CutBefore{"COMMIT"});
    // Replaces the port that the Fixture configured, and has to come before Connect().
    f.connection.setPort(proxy.port());
    f.connection.Connect();
    f.connection.execute("SET SESSION autocommit = 0");
    f.q().Open();
    f.q().Edit();
    f.account.qryAccountemail->setAsString("kept@x");
    QCOMPARE(messageOf([&] { f.q().Post(); }),
             "The connection was lost before the server answered. The row may or may not have "
             "been changed; Conectar shows it as stored.");
    QCOMPARE(f.q().State(), DataSetState::Editing);
    QCOMPARE(f.account.qryAccountemail->AsString(), "kept@x");
    // The UPDATE ran without its COMMIT, so the server drops it when the link ends and the old
    // e-mail remains.
    QTRY_COMPARE(f.db.row().at(1).value(), "ana@example.com");
}

// The server fails the statement after the first row went out: that row is no result.
void TestRecordSet::errorAfterRowsLeavesTheRecordSetClosed() {
    Fixture f;
    // The second row is needed for the failure: with one row in the table the subquery below would
    // succeed.
    f.db.admin().exec("INSERT INTO " + f.db.name() +
                      ".autenticacao_account_quorvanta VALUES (2, 'b@x', 's', 't', '2027-12-31')");
    // The subquery finds one row for the first row and two for the second.
    f.q().setSQL("SELECT a.*, (SELECT b.email FROM autenticacao_account_quorvanta AS b WHERE "
                 "b.id_autenticacao_acount_quorvanta <= a.id_autenticacao_acount_quorvanta) AS "
                 "probe FROM autenticacao_account_quorvanta AS a ORDER BY "
                 "a.id_autenticacao_acount_quorvanta");
    // The error arrives after a row has already been received, so Open() has to read the result to
    // its end before it may report success. The SQL state "#21000" stands in front of the text.
    QCOMPARE(messageOf([&] { f.q().Open(); }), "#21000Subquery returns more than 1 row");
    // The row that did arrive is thrown away, while the connection stays usable because the
    // statement failed and not the link.
    QCOMPARE(f.q().State(), DataSetState::Closed);
    QCOMPARE(f.q().RecordCount(), 0);
    QVERIFY(f.connection.Connected());
}

void TestRecordSet::emptiedValues_data() {
    // Index into Fields(), where 0 is the key. The same index is used for the columns of the
    // stored row, as both have the same order.
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("message");
    QTest::newRow("email empty is a value") << 1 << "<no error>";
    QTest::newRow("senha empty is a value") << 2 << "<no error>";
    QTest::newRow("token empty is null") << 3 << "Field 'token' must have a value";
    QTest::newRow("date empty is null") << 4 << "Field 'validade_token' must have a value";
}

// Emptying a string field gives an empty text, which satisfies the required check. Emptying a memo
// or a date gives null, which does not.
void TestRecordSet::emptiedValues() {
    QFETCH(int, field);
    QFETCH(QString, message);
    Fixture f;
    f.open();
    f.q().Edit();
    Field* target = f.q().Fields().at(field);
    target->setAsString("");
    QCOMPARE(messageOf([&] { f.q().Post(); }), message);
    if (message == "<no error>") {
        // The fallback "<null>" keeps a stored NULL from passing as an empty text.
        QCOMPARE(f.db.row().at(field).value_or("<null>"), QByteArray());
    } else {
        QCOMPARE(f.links.focusRequests, QStringList{target->FieldName()});
        QCOMPARE(f.q().State(), DataSetState::Editing);
        // The required check comes before a statement is sent, so the row on the server is
        // untouched.
        QCOMPARE(f.sent(), QStringList());
    }
}

// A vanished row is noticed by the UPDATE's count of matching rows, so it takes a real change to
// bring the failure out. The typed value then stays in the edit.
void TestRecordSet::rowDeletedByAnotherProgram() {
    Fixture f;
    f.open();
    f.db.admin().exec("DELETE FROM " + f.db.name() + ".autenticacao_account_quorvanta");
    f.q().Edit();
    f.q().Post(); // no change: nothing is sent, no failure
    QCOMPARE(f.q().State(), DataSetState::Browsing);
    f.q().Edit();
    f.account.qryAccountemail->setAsString("gone@x");
    QCOMPARE(messageOf([&] { f.q().Post(); }), "Update failed. Found 0 records");
    QCOMPARE(f.q().State(), DataSetState::Editing);
    QCOMPARE(f.account.qryAccountemail->AsString(), "gone@x");
}

void TestRecordSet::twoRowsWithKeyOne() {
    // The index on the key column is not unique, so two rows can share the key 1.
    Fixture f("id_autenticacao_acount_quorvanta INT, email VARCHAR(45), senha VARCHAR(45), "
              "token LONGTEXT, validade_token DATE, KEY (id_autenticacao_acount_quorvanta)");
    f.db.admin().exec("INSERT INTO " + f.db.name() +
                      ".autenticacao_account_quorvanta VALUES "
                      "(1, 'second@x', 's', 't', '2026-01-01')");
    f.open();
    QCOMPARE(f.q().RecordCount(), 2);
    QCOMPARE(f.q().keyColumns(), QStringList{"id_autenticacao_acount_quorvanta"});
    // Of the two loaded rows the first is the current one, and the edit below starts from its
    // values.
    QCOMPARE(f.account.qryAccountemail->AsString(), "ana@example.com");
    f.q().Edit();
    f.account.qryAccountsenha->setAsString("both");
    // The count is known only once the UPDATE has run. The message reports it and keeps the edit
    // open, but both rows already hold the new senha, as the last query shows.
    QCOMPARE(messageOf([&] { f.q().Post(); }), "Update failed. Found 2 records");
    QCOMPARE(f.q().State(), DataSetState::Editing);
    QCOMPARE(f.db.admin().value("SELECT COUNT(*) FROM " + f.db.name() +
                                ".autenticacao_account_quorvanta WHERE senha = 'both'"),
             "2");
}

// Close() is not a save: an edit under way is dropped without a statement, and opening again shows
// the stored value.
void TestRecordSet::closeDropsChanges() {
    Fixture f;
    f.open();
    f.q().Edit();
    f.account.qryAccountemail->setAsString("dropped@x");
    f.q().Close();
    QCOMPARE(f.q().State(), DataSetState::Closed);
    QCOMPARE(f.sent(), QStringList());
    f.q().Open();
    QCOMPARE(f.account.qryAccountemail->AsString(), "ana@example.com");
}

void TestRecordSet::openRefusesIncompatibleTables_data() {
    QTest::addColumn<QString>("table");
    QTest::addColumn<int>("codePage");
    QTest::addColumn<QString>("message");
    const QString standard = TestDatabase::standardTable;
    QTest::newRow("BIGINT key")
        << QString(standard).replace("id_autenticacao_acount_quorvanta INT",
                                     "id_autenticacao_acount_quorvanta BIGINT")
        << 1252
        << "qryAccount: Type mismatch for field 'id_autenticacao_acount_quorvanta', "
           "expecting: Integer actual: LargeInt";
    // The replacement cuts the column out of the table definition; the record set has a field for
    // it and finds no column to bind.
    QTest::newRow("missing column") << QString(standard).replace(", token LONGTEXT", "") << 1252
                                    << "qryAccount: Field 'token' not found";
    // An unsigned INT reaches above what a 32-bit signed integer holds.
    QTest::newRow("INT UNSIGNED key")
        << QString(standard).replace("id_autenticacao_acount_quorvanta INT",
                                     "id_autenticacao_acount_quorvanta INT UNSIGNED")
        << 65001
        << "qryAccount: Type mismatch for field 'id_autenticacao_acount_quorvanta', "
           "expecting: Integer actual: LargeInt";
    // Its largest value, 65535, fits a 32-bit signed integer, so the Integer field accepts it
    // where it refuses the unsigned INT above.
    QTest::newRow("SMALLINT UNSIGNED key is a Word")
        << QString(standard).replace("id_autenticacao_acount_quorvanta INT",
                                     "id_autenticacao_acount_quorvanta SMALLINT UNSIGNED")
        << 65001 << "";
    // The link's code page is UTF-8 on Linux: its texts are the code page's 8-bit text.
    QTest::newRow("text over UTF-8") << standard << 65001 << "";
    QTest::newRow("utf8mb4 text over UTF-8") << QString(kUnicodeTable) << 65001 << "";
    QTest::newRow("date as text")
        << QString(standard).replace("validade_token DATE", "validade_token VARCHAR(10)") << 1252
        << "qryAccount: Type mismatch for field 'validade_token', expecting: Date "
           "actual: String";
    // The column is created as EMAIL while the field asks for "email", and the binding must still
    // succeed.
    QTest::newRow("column names ignore case")
        << QString(standard).replace("email", "EMAIL") << 1252 << "";
}

void TestRecordSet::openRefusesIncompatibleTables() {
    QFETCH(QString, table);
    QFETCH(int, codePage);
    QFETCH(QString, message);
    const QByteArray body = table.toLatin1();
    // The table that lacks the token column is created without the standard row.
    Fixture f(body.constData(), table.contains("token LONGTEXT"));
    f.connection.setCodePage(codePage);
    // An empty message marks a table that must open; reading the e-mail shows that the fields are
    // really bound.
    if (message.isEmpty()) {
        f.open();
        QCOMPARE(f.account.qryAccountemail->AsString(), "ana@example.com");
        return;
    }
    QCOMPARE(messageOf([&] { f.q().Open(); }), message);
    // The refusal leaves the record set closed but keeps the link, so another attempt needs no
    // reconnection.
    QCOMPARE(f.q().State(), DataSetState::Closed);
    QVERIFY(f.connection.Connected());
}

// The rows go through what may identify a row: a primary key wherever it stands, otherwise an
// index, unique or not, and with neither of them the columns themselves.
void TestRecordSet::keyRules_data() {
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("where"); // what finds the row in the UPDATE
    QTest::newRow("auto-increment")
        << TestDatabase::standardTable << QStringList{"id_autenticacao_acount_quorvanta"}
        << "`id_autenticacao_acount_quorvanta` = 1";
    // Every column of the key goes into the condition, although the first one alone is already
    // unique here.
    QTest::newRow("two-column primary key")
        << "id_autenticacao_acount_quorvanta INT AUTO_INCREMENT, email VARCHAR(45), senha "
           "VARCHAR(45), "
           "token LONGTEXT, validade_token DATE, PRIMARY KEY (id_autenticacao_acount_quorvanta, "
           "email)"
        << QStringList{"id_autenticacao_acount_quorvanta", "email"}
        << "`id_autenticacao_acount_quorvanta` = 1 AND `email` = 'ana@example.com'";
    QTest::newRow("primary key elsewhere") << "id_autenticacao_acount_quorvanta INT, email "
                                              "VARCHAR(45) PRIMARY KEY, senha VARCHAR(45), "
                                              "token LONGTEXT, validade_token DATE"
                                           << QStringList{"email"} << "`email` = 'ana@example.com'";
    QTest::newRow("two-column index")
        << "id_autenticacao_acount_quorvanta INT, email VARCHAR(45), senha VARCHAR(45), "
           "token LONGTEXT, validade_token DATE, INDEX (id_autenticacao_acount_quorvanta, email)"
        << QStringList{"id_autenticacao_acount_quorvanta", "email"}
        << "`id_autenticacao_acount_quorvanta` = 1 AND `email` = 'ana@example.com'";
    QTest::newRow("unique index")
        << "id_autenticacao_acount_quorvanta INT UNIQUE, email VARCHAR(45), "
           "senha VARCHAR(45), token LONGTEXT, validade_token DATE"
        << QStringList{"id_autenticacao_acount_quorvanta"}
        << "`id_autenticacao_acount_quorvanta` = 1";
    // Without a key the loaded values of the columns find the row, except for the long token. A
    // NULL needs IS NULL, since a comparison with = matches no row for it.
    QTest::newRow("no key")
        << "id_autenticacao_acount_quorvanta INT, email VARCHAR(45), senha VARCHAR(45), "
           "token LONGTEXT, validade_token DATE"
        << QStringList{}
        << "`id_autenticacao_acount_quorvanta` = 1 AND `email` = 'ana@example.com' AND `senha` IS "
           "NULL AND `validade_token` = '2027-12-31'";
}

void TestRecordSet::keyRules() {
    QFETCH(QString, table);
    QFETCH(QStringList, keys);
    QFETCH(QString, where);
    const QByteArray body = table.toLatin1();
    Fixture f(body.constData());
    // Makes senha NULL before loading, so that the row without a key has a null value in its
    // condition.
    f.db.admin().exec("UPDATE " + f.db.name() + ".autenticacao_account_quorvanta SET senha = NULL");
    f.open();
    QCOMPARE(f.q().keyColumns(), keys);
    f.q().Edit();
    f.account.qryAccounttoken->setAsString("new token");
    // The condition uses the value as loaded: senha is set to 'S' while the WHERE still asks for
    // NULL.
    f.account.qryAccountsenha->setAsString("S");
    f.q().Post();
    // SET follows the order of the columns and not of the assignments: senha comes first though
    // the token was assigned before it.
    QCOMPARE(f.sent(),
             QStringList{"Query: UPDATE `autenticacao_account_quorvanta` SET `senha` = 'S', "
                         "`token` = 'new token' WHERE " +
                         where});
    QCOMPARE(f.db.row().at(3).value(), "new token");
}

void TestRecordSet::readOnlyAndKeylessTables() {
    // The server ties every column of a table or view to it, so other statements over the same
    // record set show what happens when the metadata ties nothing, or only a long column.
    Fixture f;
    // Several statements in one call. The helper table has one row, so the scalar subquery below
    // yields exactly one value.
    f.db.admin().exec("USE " + f.db.name() +
                      "; CREATE TABLE tokens (n INT, token LONGTEXT); "
                      "INSERT INTO tokens VALUES (1, 't')");
    // MySQL types every integer expression BIGINT, which the key's Integer field refuses; a
    // scalar subquery keeps its column's INT and ties nothing, on both servers.
    const QString computed =
        "(SELECT n FROM tokens) AS id_autenticacao_acount_quorvanta, 'e' AS email, 's' AS senha, "
        "%1, CURDATE() AS validade_token";
    // CONCAT makes the token an expression too, so no column leads back to a table that an UPDATE
    // could name, and Edit() is refused.
    f.q().setSQL("SELECT * FROM (SELECT " + computed.arg("CONCAT(token, '') AS token") +
                 " FROM tokens) AS x");
    f.open();
    QCOMPARE(messageOf([&] { f.q().Edit(); }), "qryAccount: Cannot modify a read-only dataset");
    QCOMPARE(f.q().State(), DataSetState::Browsing);

    f.q().Close();
    // Now the token is a real column, which makes "tokens" the table to update. It is the one
    // column tied to that table and too long to find a row by.
    f.q().setSQL("SELECT " + computed.arg("token") + " FROM tokens");
    f.open();
    QCOMPARE(f.q().updatingTable(), "tokens");
    f.q().Edit();
    f.q().Post(); // nothing changed: no key needed
    f.q().Edit();
    f.account.qryAccounttoken->setAsString("u");
    // Refused before a statement is sent: an UPDATE without a condition would change the whole
    // table.
    QCOMPARE(messageOf([&] { f.q().Post(); }), "Key fields not found");
    QCOMPARE(f.q().State(), DataSetState::Editing);
    QCOMPARE(f.sent(), QStringList());
}

void TestRecordSet::identifiersAreQuoted() {
    // Without a key, every writable column finds the row, a column with a backtick included.
    Fixture f("id_autenticacao_acount_quorvanta INT, email VARCHAR(45), senha VARCHAR(45), "
              "token LONGTEXT, validade_token DATE, `x``y` VARCHAR(5) DEFAULT 'v'");
    // The extra column has no field in the account record set, yet it takes part in the condition.
    f.open();
    f.q().Edit();
    f.account.qryAccountemail->setAsString("q@x");
    f.q().Post();
    const QStringList sent = f.sent();
    QCOMPARE(sent.size(), 1);
    // A backtick inside a name is doubled within the quotes. Left single, it would end the name
    // early and break the statement.
    QVERIFY2(sent[0].endsWith(" AND `x``y` = 'v'"), qPrintable(sent[0]));
    QCOMPARE(f.db.row().at(1).value(), "q@x");
}

// After Post() the record set is back in browsing, where assigning to a field is refused. The data
// source's edit() has to open a new edit first, and it reports whether it did.
void TestRecordSet::typingAfterPostEditsAgain() {
    Fixture f;
    f.open();
    f.q().Edit();
    f.q().Post();
    QVERIFY(f.account.dscAccount->edit()); // the first keystroke in a box
    QCOMPARE(f.q().State(), DataSetState::Editing);
    f.account.qryAccounttoken->setAsString("tok-1x");
    f.q().Post();
    QCOMPARE(f.sent(),
             QStringList{"Query: UPDATE `autenticacao_account_quorvanta` SET `token` = 'tok-1x' " +
                         kKeyCondition});
}

void TestRecordSet::hostileValuesRoundTrip() {
    Fixture f;
    // A second row that must keep its token: it shows that the UPDATE touched one row and that the
    // table still exists.
    f.db.admin().exec("INSERT INTO " + f.db.name() +
                      ".autenticacao_account_quorvanta VALUES "
                      "(2, 'other@x', 'o', 'other', '2020-02-02')");
    f.open();
    QByteArray allHigh;
    // The counter is an int so that it can pass 0xFF and end the loop. The 128 bytes cover the
    // upper half of an 8-bit code page.
    for (int b = 0x80; b <= 0xFF; ++b)
        allHigh.append(static_cast<char>(b));
    const QByteArray email = "a'b\"c\\d`e;f--";
    // A trailing backslash would swallow the closing quote of its SQL literal if it were not
    // escaped.
    const QByteArray senha = "x\\";
    // Closes a literal and a list, adds a statement and a comment, and goes on with quotes, a
    // control character and a line break. It must arrive as plain data.
    const QByteArray token =
        "'); DROP TABLE autenticacao_account_quorvanta; -- \\' \" ` \x1a\r\n" + allHigh;
    f.q().Edit();
    f.account.qryAccountemail->setAsString(ansi::toUnicode(email));
    f.account.qryAccountsenha->setAsString(ansi::toUnicode(senha));
    f.account.qryAccounttoken->setAsString(ansi::toUnicode(token));
    f.q().Post();
    // The admin link returns the stored bytes, which are compared with the bytes before their
    // conversion to Unicode.
    const auto row = f.db.row();
    QCOMPARE(row.at(1).value(), email);
    QCOMPARE(row.at(2).value(), senha);
    QCOMPARE(row.at(3).value(), token);
    QCOMPARE(f.db.row("id_autenticacao_acount_quorvanta = 2").at(3).value(), "other");
    // Read back through the record set, too.
    f.q().Close();
    f.q().Open();
    QCOMPARE(ansi::fromUnicode(f.account.qryAccounttoken->AsString()), token);
}

// Values in which escaping doubles every byte, the e-mail and password at their columns' full
// size: each statement must have room for them escaped whole, in what it sets and, in a table
// without a key, in what finds the row.
void TestRecordSet::valuesEscapedWholeRoundTrip_data() {
    QTest::addColumn<QByteArray>("table");
    QTest::newRow("with a key") << QByteArray(TestDatabase::standardTable);
    QTest::newRow("without a key")
        << QByteArray("id_autenticacao_acount_quorvanta INT, email VARCHAR(45), "
                      "senha VARCHAR(45), token LONGTEXT, validade_token DATE");
}

void TestRecordSet::valuesEscapedWholeRoundTrip() {
    QFETCH(QByteArray, table);
    Fixture f(table.constData());
    f.open();
    const QByteArray email(45, '\'');
    const QByteArray senha(45, '\\');
    QByteArray token;
    while (token.size() < 64 * 1024)
        token += "\\'\"\n\r\x1a";
    f.q().Edit();
    f.account.qryAccountemail->setAsString(ansi::toUnicode(email));
    f.account.qryAccountsenha->setAsString(ansi::toUnicode(senha));
    f.account.qryAccounttoken->setAsString(ansi::toUnicode(token));
    f.q().Post();
    QCOMPARE(f.db.row().at(1).value(), email);
    QCOMPARE(f.db.row().at(2).value(), senha);
    QCOMPARE(f.db.row().at(3).value(), token);
    // Saved again, the row is found by what the first save wrote.
    f.q().Edit();
    f.account.qryAccountemail->setAsString(QStringLiteral("after@x"));
    f.q().Post();
    QCOMPARE(f.db.row().at(1).value(), "after@x");
    QCOMPARE(f.db.row().at(2).value(), senha);
    QCOMPARE(f.db.row().at(3).value(), token);
}

void TestRecordSet::largeTokenRoundTrips() {
    Fixture f;
    f.open();
    // 16 MiB is one byte more than the largest payload of a MySQL protocol packet, 16777215 bytes,
    // so the statement has to travel in several packets.
    QByteArray token(16 * 1024 * 1024, 'k');
    // Breaks up the uniform filling with a letter every 4099 bytes, moving 17 places through the
    // alphabet each time: a, r, i and so on. A lost, doubled or shifted piece then changes the
    // hash.
    for (qsizetype i = 0; i < token.size(); i += 4099)
        token[i] = static_cast<char>('a' + i % 26);
    f.q().Edit();
    f.account.qryAccounttoken->setAsString(ansi::toUnicode(token));
    f.q().Post();
    // MySQL 9.7 has no MD5() function any more; both servers have SHA2().
    QCOMPARE(f.db.admin().value("SELECT SHA2(token, 256) FROM " + f.db.name() +
                                ".autenticacao_account_quorvanta"),
             QCryptographicHash::hash(token, QCryptographicHash::Sha256).toHex());
}

void TestRecordSet::linkKilledBeforePostKeepsTheEdit() {
    Fixture f;
    f.open();
    f.q().Edit();
    f.account.qryAccountemail->setAsString("kept@x");
    f.db.admin().exec("KILL CONNECTION " + QByteArray::number(qulonglong(f.connection.threadId())));
    // The close arrives, and the link is quiet long enough that the save asks whether it is
    // still open (its clock may lag a scheduler tick).
    QTest::qWait(Connection::answeredLatelyMs + 50);
    QCOMPARE(messageOf([&] { f.q().Post(); }), "Lost connection to MySQL server during query");
    QCOMPARE(f.q().State(), DataSetState::Editing);
    QCOMPARE(f.account.qryAccountemail->AsString(), "kept@x");
    QCOMPARE(f.db.row().at(1).value(), "ana@example.com");
}

// The window owns the record set and its fields side by side; either may go first.
void TestRecordSet::objectsGoInAnyOrder() {
    {
        // The inner scope also lets the Fixture be destroyed while one of its fields is already
        // gone.
        Fixture f;
        // The pointer in account is dangling from here on and must not be used again. The record
        // set has to drop its own reference when the field goes.
        delete f.account.qryAccountemail;
        QCOMPARE(f.q().FindField("email"), nullptr);
        QCOMPARE(f.q().FindField("senha"), f.account.qryAccountsenha);
        QCOMPARE(f.q().Fields().size(), std::size_t(4));
        // Four fields are enough to open and save: the e-mail column simply has no field to bind
        // to.
        f.open();
        f.q().Edit();
        f.account.qryAccountsenha->setAsString("nova");
        f.q().Post();
        QCOMPARE(f.db.row().at(2).value(), "nova");
    }
    // The other order. The query is made with new so that it can be deleted while the field on the
    // stack lives on.
    auto* query = new Query;
    Field field(query, Field::Kind::String, "email", 45, true, nullptr);
    delete query;
    // The field has lost its record set: it reads as null and empty, and it refuses an assignment
    // as it does outside an edit.
    QCOMPARE(field.DataSet(), nullptr);
    QVERIFY(field.IsNull());
    QCOMPARE(field.AsString(), QString());
    QCOMPARE(messageOf([&] { field.setAsString("x"); }), "Dataset not in edit or insert mode");
}

// Creates a QCoreApplication alone, as no widget is used here; the tests run without a display.
QTEST_GUILESS_MAIN(TestRecordSet)
#include "tst_recordset.moc"
