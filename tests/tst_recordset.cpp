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
    QStringList focusRequests;
    int updates = 0;
    int changes = 0;
    std::function<void()> pending; // a box's pending change, written when asked
    void dataSetChanged() override { ++changes; }
    void fieldChanged(Field*) override { ++changes; }
    void updateData() override {
        ++updates;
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
    explicit Fixture(const char* table = TestDatabase::standardTable, bool withRow = true)
        : db(table, withRow), account(&owner, &connection) {
        db.configure(connection);
        account.dscAccount->addLink(&links);
    }
    ~Fixture() { account.dscAccount->removeLink(&links); }

    void open() {
        account.qryAccount->Open();
        logged = db.admin().logOf(connection.threadId()).size();
    }
    // Statements sent since open().
    QStringList sent() { return db.admin().logOf(connection.threadId()).mid(logged); }
    Query& q() { return *account.qryAccount; }

    TestDatabase db;
    QObject owner;
    Connection connection;
    Account account;
    Links links;
    qsizetype logged = 0;
};

const QString kKeyCondition = "WHERE `id_autenticacao_acount_quorvanta` = 1";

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
    void largeTokenRoundTrips();
    void linkKilledBeforePostKeepsTheEdit();
    void objectsGoInAnyOrder();
};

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

void TestRecordSet::openSendsTheStatementAndBinds() {
    Fixture f;
    f.connection.Connect();
    f.open();
    const QString statement =
        "SELECT \r\n    *\r\nFROM\r\n    autenticacao_account_quorvanta\r\nWHERE\r\n"
        "    id_autenticacao_acount_quorvanta = 1;\r\n";
    QCOMPARE(f.q().SQL(), statement);
    // The server's log drops the closing semicolon and line break of what it received.
    QCOMPARE(f.db.admin().logOf(f.connection.threadId()),
             (QStringList{"Query: SET NAMES 'latin1'", "Query: " + statement.chopped(3)}));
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
    f.q().Edit();
    QCOMPARE(f.q().State(), DataSetState::Editing);
    QCOMPARE(f.sent(), QStringList());
}

void TestRecordSet::openConnectsAClosedConnection() {
    Fixture f;
    f.q().Open();
    QVERIFY(f.connection.Connected());
    QCOMPARE(f.q().State(), DataSetState::Browsing);
    f.connection.Disconnect(); // closes the record set with the link
    QCOMPARE(f.q().State(), DataSetState::Closed);
    QVERIFY(f.account.qryAccountemail->AsString().isEmpty());
}

void TestRecordSet::stateMessages() {
    Fixture f;
    QCOMPARE(messageOf([&] { f.q().Edit(); }),
             "qryAccount: Cannot perform this operation on a closed dataset");
    QCOMPARE(messageOf([&] { f.q().Post(); }), "qryAccount: Dataset not in edit or insert mode");
    f.open();
    QCOMPARE(messageOf([&] { f.q().Post(); }), "qryAccount: Dataset not in edit or insert mode");
    QCOMPARE(messageOf([&] { f.account.qryAccountsenha->setAsString("x"); }),
             "Dataset not in edit or insert mode");
    QCOMPARE(f.q().State(), DataSetState::Browsing);
    QCOMPARE(f.account.qryAccountsenha->AsString(), "900150983CD24FB0D6963F7D28E17F72");
}

void TestRecordSet::noRowStartsAnInsert() {
    Fixture f(TestDatabase::standardTable, false);
    f.open();
    QCOMPARE(f.q().RecordCount(), 0);
    f.q().Edit();
    QCOMPARE(f.q().State(), DataSetState::Inserting);
    for (Field* field : f.q().Fields())
        QVERIFY2(field->IsNull(), qPrintable(field->FieldName()));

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
    f.q().Post();
    QCOMPARE(f.sent(),
             QStringList{"Query: INSERT INTO `autenticacao_account_quorvanta` (`email`, `senha`, "
                         "`token`, `validade_token`) VALUES ('novo@example.com', "
                         "'D41D8CD98F00B204E9800998ECF8427E', 't', '2030-01-02')"});
    QCOMPARE(f.q().State(), DataSetState::Browsing);
    QCOMPARE(f.account.qryAccountid_autenticacao_acount_quorvanta->AsString(), "1");
    QCOMPARE(f.db.row("id_autenticacao_acount_quorvanta = 1").at(1).value(), "novo@example.com");
}

void TestRecordSet::postWithoutChangeSendsNothing() {
    Fixture f;
    f.open();
    f.q().Edit();
    f.q().Post();
    QCOMPARE(f.q().State(), DataSetState::Browsing);
    f.q().Edit();
    f.account.qryAccountsenha->setAsString("900150983CD24FB0D6963F7D28E17F72"); // the same digest
    f.account.qryAccountvalidade_token->setAsDate(QDate(2027, 12, 31));
    f.q().Post();
    QCOMPARE(f.sent(), QStringList());
}

void TestRecordSet::onlyChangedColumnsAreWritten_data() {
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("sets");
    QTest::newRow("email only") << "bea@example.com" << QString() << "`email` = 'bea@example.com'";
    QTest::newRow("case counts") << "ANA@example.com" << QString() << "`email` = 'ANA@example.com'";
    QTest::newRow("trailing blank counts")
        << "ana@example.com " << QString() << "`email` = 'ana@example.com '";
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
}

void TestRecordSet::textIsCutToTheFieldSize_data() {
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("assigned");
    QTest::addColumn<QByteArray>("stored");
    const QString standard = TestDatabase::standardTable;
    QTest::newRow("60 characters to 45") << standard << QString(60, 'x') << QByteArray(45, 'x');
    QTest::newRow("declared with 30")
        << QString(standard).replace("email VARCHAR(45)", "email VARCHAR(30)") << QString(60, 'y')
        << QByteArray(30, 'y');
    // A wider column holds all it can: nothing the column keeps is cut on its way through.
    QTest::newRow("declared with 100")
        << QString(standard).replace("email VARCHAR(45)", "email VARCHAR(100)") << QString(120, 'z')
        << QByteArray(100, 'z');
    QTest::newRow("embedded NUL") << standard << QString("ab") + QChar(0) + "cd"
                                  << QByteArray("ab");
    QTest::newRow("code page characters")
        << standard << QString::fromUtf8("é€ß") << QByteArray("\xE9\x80\xDF");
    QTest::newRow("outside the code page")
        << standard << QString::fromUtf8("aāb") << QByteArray("a?b");
}

void TestRecordSet::textIsCutToTheFieldSize() {
    QFETCH(QString, table);
    QFETCH(QString, assigned);
    QFETCH(QByteArray, stored);
    const QByteArray body = table.toLatin1();
    Fixture f(body.constData());
    f.open();
    f.q().Edit();
    f.account.qryAccountemail->setAsString(assigned);
    QCOMPARE(ansi::fromUnicode(f.account.qryAccountemail->AsString()), stored);
    f.q().Post();
    QCOMPARE(f.db.row().at(1).value(), stored);
    // The column's size stays after closing and opening again.
    const int size = f.account.qryAccountemail->Size();
    f.q().Close();
    f.q().Open();
    QCOMPARE(f.account.qryAccountemail->Size(), size);
}

void TestRecordSet::emptiedValues_data() {
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("message");
    QTest::newRow("email empty is a value") << 1 << "<no error>";
    QTest::newRow("senha empty is a value") << 2 << "<no error>";
    QTest::newRow("token empty is null") << 3 << "Field 'token' must have a value";
    QTest::newRow("date empty is null") << 4 << "Field 'validade_token' must have a value";
}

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
        QCOMPARE(f.db.row().at(field).value_or("<null>"), QByteArray());
    } else {
        QCOMPARE(f.links.focusRequests, QStringList{target->FieldName()});
        QCOMPARE(f.q().State(), DataSetState::Editing);
        QCOMPARE(f.sent(), QStringList());
    }
}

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
    Fixture f("id_autenticacao_acount_quorvanta INT, email VARCHAR(45), senha VARCHAR(45), "
              "token LONGTEXT, validade_token DATE, KEY (id_autenticacao_acount_quorvanta)");
    f.db.admin().exec("INSERT INTO " + f.db.name() +
                      ".autenticacao_account_quorvanta VALUES "
                      "(1, 'second@x', 's', 't', '2026-01-01')");
    f.open();
    QCOMPARE(f.q().RecordCount(), 2);
    QCOMPARE(f.q().keyColumns(), QStringList{"id_autenticacao_acount_quorvanta"});
    QCOMPARE(f.account.qryAccountemail->AsString(), "ana@example.com");
    f.q().Edit();
    f.account.qryAccountsenha->setAsString("both");
    QCOMPARE(messageOf([&] { f.q().Post(); }), "Update failed. Found 2 records");
    QCOMPARE(f.q().State(), DataSetState::Editing);
    QCOMPARE(f.db.admin().value("SELECT COUNT(*) FROM " + f.db.name() +
                                ".autenticacao_account_quorvanta WHERE senha = 'both'"),
             "2");
}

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
    QTest::newRow("missing column") << QString(standard).replace(", token LONGTEXT", "") << 1252
                                    << "qryAccount: Field 'token' not found";
    QTest::newRow("text as Unicode")
        << standard << 65001
        << "qryAccount: Type mismatch for field 'email', expecting: String "
           "actual: WideString";
    QTest::newRow("date as text")
        << QString(standard).replace("validade_token DATE", "validade_token VARCHAR(10)") << 1252
        << "qryAccount: Type mismatch for field 'validade_token', expecting: Date "
           "actual: String";
    QTest::newRow("column names ignore case")
        << QString(standard).replace("email", "EMAIL") << 1252 << "";
}

void TestRecordSet::openRefusesIncompatibleTables() {
    QFETCH(QString, table);
    QFETCH(int, codePage);
    QFETCH(QString, message);
    const QByteArray body = table.toLatin1();
    Fixture f(body.constData(), table.contains("token LONGTEXT"));
    f.connection.setCodePage(codePage);
    if (message.isEmpty()) {
        f.open();
        QCOMPARE(f.account.qryAccountemail->AsString(), "ana@example.com");
        return;
    }
    QCOMPARE(messageOf([&] { f.q().Open(); }), message);
    QCOMPARE(f.q().State(), DataSetState::Closed);
    QVERIFY(f.connection.Connected());
}

void TestRecordSet::keyRules_data() {
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("where"); // what finds the row in the UPDATE
    QTest::newRow("auto-increment")
        << TestDatabase::standardTable << QStringList{"id_autenticacao_acount_quorvanta"}
        << "`id_autenticacao_acount_quorvanta` = 1";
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
    f.db.admin().exec("UPDATE " + f.db.name() + ".autenticacao_account_quorvanta SET senha = NULL");
    f.open();
    QCOMPARE(f.q().keyColumns(), keys);
    f.q().Edit();
    f.account.qryAccounttoken->setAsString("new token");
    f.account.qryAccountsenha->setAsString("S");
    f.q().Post();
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
    f.db.admin().exec("USE " + f.db.name() +
                      "; CREATE TABLE tokens (n INT, token LONGTEXT); "
                      "INSERT INTO tokens VALUES (1, 't')");
    // MySQL types every integer expression BIGINT, which the key's Integer field refuses; a
    // scalar subquery keeps its column's INT and ties nothing, on both servers.
    const QString computed =
        "(SELECT n FROM tokens) AS id_autenticacao_acount_quorvanta, 'e' AS email, 's' AS senha, "
        "%1, CURDATE() AS validade_token";
    f.q().setSQL("SELECT * FROM (SELECT " + computed.arg("CONCAT(token, '') AS token") +
                 " FROM tokens) AS x");
    f.open();
    QCOMPARE(messageOf([&] { f.q().Edit(); }), "qryAccount: Cannot modify a read-only dataset");
    QCOMPARE(f.q().State(), DataSetState::Browsing);

    f.q().Close();
    f.q().setSQL("SELECT " + computed.arg("token") + " FROM tokens");
    f.open();
    QCOMPARE(f.q().updatingTable(), "tokens");
    f.q().Edit();
    f.q().Post(); // nothing changed: no key needed
    f.q().Edit();
    f.account.qryAccounttoken->setAsString("u");
    QCOMPARE(messageOf([&] { f.q().Post(); }), "Key fields not found");
    QCOMPARE(f.q().State(), DataSetState::Editing);
    QCOMPARE(f.sent(), QStringList());
}

void TestRecordSet::identifiersAreQuoted() {
    // Without a key, every writable column finds the row, a column with a backtick included.
    Fixture f("id_autenticacao_acount_quorvanta INT, email VARCHAR(45), senha VARCHAR(45), "
              "token LONGTEXT, validade_token DATE, `x``y` VARCHAR(5) DEFAULT 'v'");
    f.open();
    f.q().Edit();
    f.account.qryAccountemail->setAsString("q@x");
    f.q().Post();
    const QStringList sent = f.sent();
    QCOMPARE(sent.size(), 1);
    QVERIFY2(sent[0].endsWith(" AND `x``y` = 'v'"), qPrintable(sent[0]));
    QCOMPARE(f.db.row().at(1).value(), "q@x");
}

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
    f.db.admin().exec("INSERT INTO " + f.db.name() +
                      ".autenticacao_account_quorvanta VALUES "
                      "(2, 'other@x', 'o', 'other', '2020-02-02')");
    f.open();
    QByteArray allHigh;
    for (int b = 0x80; b <= 0xFF; ++b)
        allHigh.append(static_cast<char>(b));
    const QByteArray email = "a'b\"c\\d`e;f--";
    const QByteArray senha = "x\\";
    const QByteArray token =
        "'); DROP TABLE autenticacao_account_quorvanta; -- \\' \" ` \x1a\r\n" + allHigh;
    f.q().Edit();
    f.account.qryAccountemail->setAsString(ansi::toUnicode(email));
    f.account.qryAccountsenha->setAsString(ansi::toUnicode(senha));
    f.account.qryAccounttoken->setAsString(ansi::toUnicode(token));
    f.q().Post();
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

void TestRecordSet::largeTokenRoundTrips() {
    Fixture f;
    f.open();
    QByteArray token(16 * 1024 * 1024, 'k');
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
    QTest::qWait(100);
    QCOMPARE(messageOf([&] { f.q().Post(); }), "Lost connection to MySQL server during query");
    QCOMPARE(f.q().State(), DataSetState::Editing);
    QCOMPARE(f.account.qryAccountemail->AsString(), "kept@x");
    QCOMPARE(f.db.row().at(1).value(), "ana@example.com");
}

// The window owns the record set and its fields side by side; either may go first.
void TestRecordSet::objectsGoInAnyOrder() {
    {
        Fixture f;
        delete f.account.qryAccountemail;
        QCOMPARE(f.q().FindField("email"), nullptr);
        QCOMPARE(f.q().FindField("senha"), f.account.qryAccountsenha);
        QCOMPARE(f.q().Fields().size(), std::size_t(4));
        f.open();
        f.q().Edit();
        f.account.qryAccountsenha->setAsString("nova");
        f.q().Post();
        QCOMPARE(f.db.row().at(2).value(), "nova");
    }
    auto* query = new Query;
    Field field(query, Field::Kind::String, "email", 45, true, nullptr);
    delete query;
    QCOMPARE(field.DataSet(), nullptr);
    QVERIFY(field.IsNull());
    QCOMPARE(field.AsString(), QString());
    QCOMPARE(messageOf([&] { field.setAsString("x"); }), "Dataset not in edit or insert mode");
}

QTEST_GUILESS_MAIN(TestRecordSet)
#include "tst_recordset.moc"
