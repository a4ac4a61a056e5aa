/*
 * These tests check a database Connection from three sides: against a live test server, against a
 * FakePeer that sends broken replies, and, for error texts, through libraryFailure without any
 * link. A live test usually creates a TestDatabase, has it configure a Connection, connects, and
 * compares what the connection reports with what the server recorded for that thread id. Failures
 * are compared as the text an operator would see, which messageOf takes from the call. Settings
 * have to be in place before Connect, because it logs in and picks the character set from them.
 */
#include "FakePeer.h"
#include "MessageOf.h"
#include "TestServer.h"
#include "common/Error.h"
#include "data/ClientLibrary.h"
#include "data/Connection.h"
#include "data/ConnectionCharset.h"

#include <mysql.h>

#include <errmsg.h>

#include <QtTest>

#include <functional>

namespace {

// Keeps the callbacks in the order they arrive, so a test can compare the whole sequence at once
// and would notice an extra or missing call.
struct Recorder final : ConnectionClient {
    QStringList calls;
    // Must be set before the connection can close, because connectionClosing dereferences it.
    Connection* connection = nullptr;
    void connectionOpened() override { calls << "opened"; }
    void connectionClosing() noexcept override {
        // Samples the state during the callback. The bool is written as 1 or 0, so "closing
        // connected=1" shows that clients are told while the link is still open.
        calls << QStringLiteral("closing connected=%1").arg(connection->Connected());
    }
    void connectionDestroyed() noexcept override { calls << "destroyed"; }
};

} // namespace

// Qt Test runs the private slots in declaration order. A slot ending in _data supplies rows for
// the slot of the same name without the suffix, which then runs once per row.
class TestConnection : public QObject {
    Q_OBJECT
private slots:
    void initialSettings();
    void settingsAreStored_data();
    void settingsAreStored();
    void connectLogsInAndSendsOnlySetNames();
    void authenticationMethods_data();
    void authenticationMethods();
    void codePageDecidesTheCharacterSet_data();
    void codePageDecidesTheCharacterSet();
    void effectiveHost_data();
    void effectiveHost();
    void emptyDatabaseNamesNone();
    void connectFailures_data();
    void connectFailures();
    void connectWhileOpenDoesNothing();
    void malformedResultShowsTheLibrarysText();
    void resultTheLibraryCannotHandOut();
    void libraryFailures_data();
    void libraryFailures();
    void disconnectSendsQuitAfterClosingClients();
    void disconnectWhenClosedDoesNothing();
    void destroyingSendsQuit();
    void killedLinkFailsNextStatementAndDisconnects();
    void escapingKeepsValuesIntact_data();
    void escapingKeepsValuesIntact();
    void quotingAsTheLibraryQuotesTheWholeValue_data();
    void quotingAsTheLibraryQuotesTheWholeValue();
    void clientLibraryLoad_data();
    void clientLibraryLoad();
};

// Nothing connects here; the values are those of a freshly built object.
void TestConnection::initialSettings() {
    Connection c;
    QCOMPARE(c.ProviderName(), "mySQL");
    QCOMPARE(c.Server(), "localhost");
    QCOMPARE(c.Port(), 3307);
    QCOMPARE(c.Username(), "root");
    QCOMPARE(c.Password(), QString());
    QCOMPARE(c.Database(), "vkr_quorvanta");
    QVERIFY(!c.Connected());
    // Linux has no ANSI code page: its 8-bit encoding is UTF-8.
    QCOMPARE(c.codePage(), 65001);
}

void TestConnection::settingsAreStored_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("database");
    QTest::newRow("plain") << "vkr"
                           << "vkr";
    QTest::newRow("blanks around") << "  vkr  "
                                   << "vkr";
    // The trimming takes off control characters as well as white space: QString::trimmed would
    // leave the \x01. Together with the no-break space row, which that function would trim, this
    // row rules out a plain call to it.
    QTest::newRow("controls around") << "\t\r\nvkr\x01"
                                     << "vkr";
    QTest::newRow("blank inside kept") << " a b "
                                       << "a b";
    QTest::newRow("no-break space is not trimmed")
        << QString(QChar(0xA0)) + "x" << QString(QChar(0xA0)) + "x";
    // Blanks alone leave an empty name, which emptyDatabaseNamesNone then uses to log in without a
    // database.
    QTest::newRow("blanks only") << "   "
                                 << "";
}

void TestConnection::settingsAreStored() {
    QFETCH(QString, typed);
    QFETCH(QString, database);
    Connection c;
    // The setter itself trims, so the stored name can be checked without a link.
    c.setDatabase(typed);
    QCOMPARE(c.Database(), database);
    // Server, user and password are kept exactly as given.
    c.setServer(" h ");
    c.setUsername(" u ");
    c.setPassword(" p ");
    QCOMPARE(c.Server(), " h ");
    QCOMPARE(c.Username(), " u ");
    QCOMPARE(c.Password(), " p ");
    // Setting the name in another case still reads back in the one spelling that initialSettings
    // expects.
    c.setProviderName("MYSQL");
    QCOMPARE(c.ProviderName(), "mySQL");
}

void TestConnection::connectLogsInAndSendsOnlySetNames() {
    TestDatabase db;
    Connection c;
    db.configure(c);
    c.Connect();
    QVERIFY(c.Connected());
    // The whole log of the thread is compared, so any further statement sent by Connect would fail
    // here. The check has to come before the statements below, which would add their own entries.
    QCOMPARE(db.admin().logOf(c.threadId()), QStringList{"Query: SET NAMES 'utf8mb4'"});

    // The log above holds no USE, so DATABASE() can only return the name if it was given in the
    // login itself.
    const auto charset = c.execute("SELECT @@character_set_client, @@character_set_connection, "
                                   "@@character_set_results, DATABASE(), @@autocommit");
    QCOMPARE(charset.rows.at(0).at(0).value(), "utf8mb4");
    QCOMPARE(charset.rows.at(0).at(1).value(), "utf8mb4");
    QCOMPARE(charset.rows.at(0).at(2).value(), "utf8mb4");
    QCOMPARE(charset.rows.at(0).at(3).value(), db.name());
    QCOMPARE(charset.rows.at(0).at(4).value(), "1");
    // SHOW STATUS returns the variable's name in column 0 and its value in column 1.
    const auto compression = c.execute("SHOW SESSION STATUS LIKE 'Compression'");
    QCOMPARE(compression.rows.at(0).at(1).value(), "OFF");

    // Found rows: an UPDATE that matches the row but changes nothing reports one row.
    const auto update = c.execute("UPDATE autenticacao_account_quorvanta SET email = email "
                                  "WHERE id_autenticacao_acount_quorvanta = 1");
    // Without the found-rows option the server counts changed rows, and setting email to itself
    // would report 0.
    QCOMPARE(update.affectedRows, 1u);
    // Several statements per request, several results per reply.
    const auto multi = c.execute("SELECT 1; SELECT 2");
    // The rows are those of the first result, 1. The second result has to be read off the link as
    // well, or the UPDATE that follows would find the library out of step with the server.
    QCOMPARE(multi.rows.at(0).at(0).value(), "1");
    // Committed at once: another link sees it.
    c.execute("UPDATE autenticacao_account_quorvanta SET email = 'seen@x' WHERE "
              "id_autenticacao_acount_quorvanta = 1");
    // Column 1 is the email. No COMMIT was sent on c, so the new value is visible only because
    // autocommit is on.
    QCOMPARE(db.row().at(1).value(), "seen@x");
}

void TestConnection::authenticationMethods_data() {
    QTest::addColumn<QByteArray>("method"); // the server's plugin
    QTest::addColumn<QString>("password");  // as stored for the login
    QTest::addColumn<QString>("typed");     // as the operator types it
    QTest::addColumn<QString>("failure");   // empty: the login succeeds

    QTest::newRow("native") << QByteArray("mysql_native_password") << "nat-pass"
                            << "nat-pass" << QString();
    // The accent shows which encoding is sent: é is the two bytes C3 A9 in UTF-8, and a password
    // sent in a one-byte encoding would not match the stored one.
    QTest::newRow("native, accented")
        << QByteArray("mysql_native_password") << QStringLiteral(u"sénha")
        << QStringLiteral(u"sénha") << QString();
    QTest::newRow("ed25519") << QByteArray("ed25519") << "ed-pass"
                             << "ed-pass" << QString();
    // A server's refusal is shown as "#", the five-character SQL state and the server's text, with
    // nothing between them: "#28000" followed by "Access denied".
    QTest::newRow("ed25519, wrong password")
        << QByteArray("ed25519") << "ed-pass"
        << "other"
        << "#28000Access denied for user 'quorvanta_auth'@'127.0.0.1' (using password: YES)";
    // MySQL's own method, the one MySQL 9 has left (MariaDB has no server side for it).
    QTest::newRow("caching_sha2, accented")
        << QByteArray("caching_sha2_password") << QStringLiteral(u"sénha-sha2")
        << QStringLiteral(u"sénha-sha2") << QString();
    QTest::newRow("caching_sha2, wrong password")
        << QByteArray("caching_sha2_password") << "sha2-pass"
        << "other"
        << "#28000Access denied for user 'quorvanta_auth'@'127.0.0.1' (using password: YES)";
}

// Each login method goes through the plugin the client library loads for it.
void TestConnection::authenticationMethods() {
    QFETCH(QByteArray, method);
    QFETCH(QString, password);
    QFETCH(QString, typed);
    QFETCH(QString, failure);
    // Checked before any database or login is created, so a server without the plugin reports the
    // row as skipped and has nothing to clean up.
    if (!TestServer::get().hasLoginMethod(method))
        QSKIP(qPrintable(TestServer::get().version + " has no " + method));
    TestDatabase db;
    AdminLink& admin = db.admin();
    // The password as the link sends it: UTF-8, the 8-bit encoding of this system.
    admin.createLogin("quorvanta_auth", method, password.toUtf8());
    // The connection names the test database at login, and the server refuses a login to a
    // database on which the account has no privilege.
    admin.exec("GRANT SELECT ON " + db.name() + ".* TO 'quorvanta_auth'@'127.0.0.1'");
    Connection c;
    // Configure comes first, so that the user and password set next replace whatever it gave the
    // connection.
    db.configure(c);
    c.setUsername("quorvanta_auth");
    c.setPassword(typed);
    if (failure.isEmpty()) {
        c.Connect();
        // CURRENT_USER() names the account the server matched, host part included, rather than the
        // name the client sent.
        QCOMPARE(c.execute("SELECT CURRENT_USER()").rows.at(0).at(0).value(),
                 "quorvanta_auth@127.0.0.1");
        c.Disconnect();
    } else {
        // messageOf runs the call and returns the text of its error, or "<no error>" if there was
        // none, so a login that wrongly succeeds fails this comparison too.
        QCOMPARE(messageOf([&] { c.Connect(); }), failure);
        QVERIFY(!c.Connected());
    }
    admin.exec("DROP USER 'quorvanta_auth'@'127.0.0.1'");
}

void TestConnection::codePageDecidesTheCharacterSet_data() {
    QTest::addColumn<int>("codePage");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QString>("clientSet");
    QTest::addColumn<unsigned>("bytesPerChar");
    // Each row ties three things together: the statement Connect sends, the character set the
    // server then reports, and the most bytes one character may take.
    QTest::newRow("1252") << 1252 << QStringList{"Query: SET NAMES 'latin1'"} << "latin1" << 1u;
    QTest::newRow("1250") << 1250 << QStringList{"Query: SET NAMES 'latin2'"} << "latin2" << 1u;
    // utf8mb4, not utf8 (utf8mb3 on both servers), which has no four-byte characters.
    QTest::newRow("65001") << 65001 << QStringList{"Query: SET NAMES 'utf8mb4'"} << "utf8mb4" << 4u;
    // A code page without an entry sends no SET NAMES at all. The link stays in the character set
    // announced at login, latin1, with one byte per character.
    QTest::newRow("outside the table") << 12345 << QStringList{} << "latin1" << 1u;
}

void TestConnection::codePageDecidesTheCharacterSet() {
    QFETCH(int, codePage);
    QFETCH(QStringList, log);
    QFETCH(QString, clientSet);
    QFETCH(unsigned, bytesPerChar);
    TestDatabase db;
    Connection c;
    db.configure(c);
    // Has to precede Connect, which sends SET NAMES while it opens the link.
    c.setCodePage(codePage);
    c.Connect();
    QCOMPARE(db.admin().logOf(c.threadId()), log);
    const auto r = c.execute("SELECT @@character_set_client");
    QCOMPARE(QString::fromLatin1(r.rows.at(0).at(0).value()), clientSet);
    QCOMPARE(c.maxBytesPerChar(), bytesPerChar);
}

void TestConnection::effectiveHost_data() {
    QTest::addColumn<QString>("server");
    QTest::newRow("empty means localhost") << "";
    QTest::newRow("localhost") << "localhost";
    // Only the part before the comma is used as the host, so this row reaches 127.0.0.1.
    QTest::newRow("host,anything") << "127.0.0.1,ignored part";
    // What follows the comma is no part of the host name, even when it looks like a port.
    QTest::newRow("localhost,anything") << "localhost,3306";
}

void TestConnection::effectiveHost() {
    QFETCH(QString, server);
    TestDatabase db;
    Connection c;
    db.configure(c);
    c.setServer(server);
    c.Connect();
    QVERIFY(c.Connected());
    // The host is worked out when connecting; the stored setting keeps its text, comma and all.
    QCOMPARE(c.Server(), server);
}

void TestConnection::emptyDatabaseNamesNone() {
    TestDatabase db;
    Connection c;
    db.configure(c);
    c.setDatabase("   ");
    c.Connect();
    QCOMPARE(c.Database(), QString());
    // DATABASE() is NULL when none is selected, and a NULL column comes back as an empty optional,
    // not as an empty string.
    QVERIFY(!c.execute("SELECT DATABASE()").rows.at(0).at(0).has_value());
}

void TestConnection::connectFailures_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("port"); // -1000: the test server's port; -2000: a fake peer
    QTest::addColumn<int>("peer");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("message");
    // The two port markers lie well below -1 because -1 is itself a port under test. For the peer
    // column, -1 means that no fake peer is started.
    const int server = -1000, fake = -2000, none = -1;
    const QString ok = TestServer::get().adminPassword;
    // The socket error number appears in decimal and in hexadecimal: 111 is 6 * 16 + 15, so $6F.
    QTest::newRow("refused") << "127.0.0.1" << closedPort() << none << ok << ""
                             << QString(
                                    "Cannot connect to server on host '127.0.0.1':\r\nConnection "
                                    "refused.\r\nSocket Error Code: 111($6F)");
    QTest::newRow("refused, host with a comma")
        << "127.0.0.1,x" << closedPort() << none << ok << ""
        << QString("Cannot connect to server on host '127.0.0.1':\r\nConnection refused.\r\nSocket "
                   "Error Code: 111($6F)");
    // The resolver's error is negative, and its hexadecimal form is the 32-bit pattern: -2 gives
    // $FFFFFFFE. Names under .invalid are reserved and never resolve.
    QTest::newRow("unknown host")
        << "no-such-host.invalid" << server << none << ok << ""
        << QString("Unknown host 'no-such-host.invalid'.\r\nSocket Error Code: -2($FFFFFFFE)");
    // Unlike the database name, the host is not trimmed, and the message shows it with its blanks.
    QTest::newRow("blanks reach resolution")
        << " no-such-host.invalid " << server << none << ok << ""
        << QString("Unknown host ' no-such-host.invalid '.\r\nSocket Error Code: -2($FFFFFFFE)");
    // The peer's greeting announces a protocol other than 10, which ends the attempt before a
    // login is sent.
    QTest::newRow("protocol 9") << "127.0.0.1" << fake << int(FakePeer::Behaviour::Protocol9) << ok
                                << ""
                                << "Protocol mismatch. Server Version = 9 Client Version = 10";
    QTest::newRow("protocol 11") << "127.0.0.1" << fake << int(FakePeer::Behaviour::Protocol11)
                                 << ok << ""
                                 << "Protocol mismatch. Server Version = 11 Client Version = 10";
    QTest::newRow("peer hangs up")
        << "127.0.0.1" << fake << int(FakePeer::Behaviour::HangUp) << ok << ""
        << "Lost connection to MySQL server during query";
    QTest::newRow("wrong password")
        << "127.0.0.1" << server << none << "wrong"
        << ""
        << QString(
               "#28000Access denied for user 'quorvanta_admin'@'127.0.0.1' (using password: YES)");
    // The name is given with blanks around it, and the server's answer quotes it without them: the
    // trimmed name is what was sent.
    QTest::newRow("unknown database") << "127.0.0.1" << server << none << ok << " no_such_db "
                                      << "#42000Unknown database 'no_such_db'";
    // Cut to 16 bits, 65536 would become 0 and -1 would become 65535, so the range has to be
    // checked on the whole int.
    QTest::newRow("port above range")
        << "127.0.0.1" << 65536 << none << ok << ""
        << QString("Invalid port 65536: the port must lie between 1 and 65535");
    QTest::newRow("negative port")
        << "127.0.0.1" << -1 << none << ok << ""
        << QString("Invalid port -1: the port must lie between 1 and 65535");
}

void TestConnection::connectFailures() {
    QFETCH(QString, server);
    QFETCH(int, port);
    QFETCH(int, peer);
    QFETCH(QString, password);
    QFETCH(QString, database);
    QFETCH(QString, message);
    // Held for the whole test, because packetsRead is asked after the connection attempt has
    // failed.
    std::unique_ptr<FakePeer> fakePeer;
    if (port == -1000)
        port = TestServer::get().port;
    if (port == -2000) {
        fakePeer = std::make_unique<FakePeer>(FakePeer::Behaviour(peer));
        // The marker is overwritten with the real port, so the later comparison with c.Port() uses
        // the number that was actually set.
        port = fakePeer->port();
    }
    Connection c;
    c.setServer(server);
    c.setPort(port);
    c.setUsername(TestServer::get().admin);
    c.setPassword(password);
    c.setDatabase(database);
    const QString shown = messageOf([&] { c.Connect(); });
    // Every row must at least begin with the expected text. The peer that hangs up is checked no
    // further, as more may follow; all other rows must match to the last character.
    QCOMPARE(shown.left(message.size()), message);
    if (peer != int(FakePeer::Behaviour::HangUp))
        QCOMPARE(shown, message);
    QVERIFY(!c.Connected());
    if (fakePeer) // no login reaches a peer that failed the greeting
        QCOMPARE(fakePeer->packetsRead(), 0);
    // A failed attempt leaves the settings as they were given, password included.
    QCOMPARE(c.Server(), server);
    QCOMPARE(c.Port(), port);
    QCOMPARE(c.Password(), password);
}

void TestConnection::connectWhileOpenDoesNothing() {
    TestDatabase db;
    Connection c;
    db.configure(c);
    c.Connect();
    const auto first = c.threadId();
    c.Connect();
    // The server gives every link its own thread id, so an unchanged id means that no second login
    // took place.
    QCOMPARE(c.threadId(), first);
}

void TestConnection::malformedResultShowsTheLibrarysText() {
    FakePeer peer(FakePeer::Behaviour::MalformedResult);
    Connection c;
    c.setServer("127.0.0.1");
    c.setPort(peer.port());
    // This peer accepts the login, so Connect succeeds and the failure falls to the statement.
    c.Connect();
    // The library fails without an error number here: its own text, and no SQL state.
    QCOMPARE(messageOf([&] { c.execute("SELECT 1"); }), "Unknown or undefined error code");
}

// A result whose column descriptions were left out cannot be handed out for reading: the
// statement fails there, with what the library says (nothing), not later with another call's
// complaint, and never as a result without columns.
void TestConnection::resultTheLibraryCannotHandOut() {
    FakePeer peer(FakePeer::Behaviour::ResultWithoutColumns);
    Connection c;
    c.setServer("127.0.0.1");
    c.setPort(peer.port());
    c.Connect();
    QCOMPARE(messageOf([&] { c.execute("SELECT 1"); }), "Unknown or undefined error code");
}

void TestConnection::libraryFailures_data() {
    // The first three columns are what the library would report: its error number, text and SQL
    // state. The phase says whether this happened during login or in a statement, which can change
    // the message.
    QTest::addColumn<unsigned>("code");
    QTest::addColumn<QByteArray>("error");
    QTest::addColumn<QByteArray>("sqlState");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("phase");
    // Linux always gives the library a socket error number; these rows stand for a system that
    // gives none, or runs out of sockets.
    QTest::newRow("connect without detail")
        << unsigned(CR_CONN_HOST_ERROR) << QByteArray("Can't connect to server on 'db.example' (0)")
        << QByteArray("HY000") << "Can't connect to MySQL server on 'db.example' (10061)"
        << int(Phase::Login);
    // The library's text names no host here; the one in the message comes from the host passed to
    // libraryFailure.
    QTest::newRow("connection error without a number")
        << unsigned(CR_CONNECTION_ERROR) << QByteArray("Can't connect to server")
        << QByteArray("HY000") << "Can't connect to MySQL server on 'db.example' (10061)"
        << int(Phase::Login);
    // Here the number, 111, is taken from the end of the library's text and explained with the
    // system's own description of it.
    QTest::newRow("connect with the socket's error")
        << unsigned(CR_CONN_HOST_ERROR)
        << QByteArray("Can't connect to server on 'db.example' (111)") << QByteArray("HY000")
        << "Cannot connect to server on host 'db.example':\r\nConnection refused.\r\n"
           "Socket Error Code: 111($6F)"
        << int(Phase::Login);
    // Same reading of the trailing number, with a different first sentence: 24 is 16 + 8, so $18.
    QTest::newRow("no socket")
        << unsigned(CR_IPSOCK_ERROR) << QByteArray("Can't create TCP/IP socket (24)")
        << QByteArray("HY000")
        << "Cannot create TCP/IP socket:\r\nToo many open files.\r\nSocket Error Code: 24($18)"
        << int(Phase::Login);
    // Only the server's words after "1040 - " are shown; the library's preamble and the number are
    // dropped.
    QTest::newRow("a refusal the library read in place of the greeting")
        << unsigned(CR_CONNECTION_ERROR)
        << QByteArray("Received error packet before completion of TLS handshake. The "
                      "authenticity of the following error cannot be verified: 1040 - Too "
                      "many connections")
        << QByteArray("HY000") << "Too many connections" << int(Phase::Login);
    // An error raised by the library itself is shown without a "#HY000" in front, even though it
    // carries that state.
    QTest::newRow("the library's own text")
        << unsigned(CR_MALFORMED_PACKET) << QByteArray("Received malformed packet")
        << QByteArray("HY000") << "Received malformed packet" << int(Phase::Login);
    QTest::newRow("no number, no text") << 0u << QByteArray() << QByteArray("00000")
                                        << "Unknown or undefined error code" << int(Phase::Login);
    // A server's refusal may carry a number of the library's ranges, and no text.
    QTest::newRow("a login refused with a number of the library's, without text")
        << 5505u << QByteArray() << QByteArray("HY000")
        << "The server refused the connection with error 5505, without saying why"
        << int(Phase::Login);
    // In a statement the usual form of "#", state and text is kept, and with no text only "#HY000"
    // remains. The login row above gets a full sentence with the number instead.
    QTest::newRow("a statement refused with a number of the library's, without text")
        << 2050u << QByteArray() << QByteArray("HY000") << "#HY000" << int(Phase::Statement);
    QTest::newRow("the server's refusal")
        << 1045u << QByteArray("Access denied for user 'u'@'h' (using password: YES)")
        << QByteArray("28000") << "#28000Access denied for user 'u'@'h' (using password: YES)"
        << int(Phase::Login);
    // Once logged in, a link that breaks inside TLS fails in the TLS layer, in its own words.
    QTest::newRow("link broken inside TLS, in a statement")
        << unsigned(CR_SSL_CONNECTION_ERROR)
        << QByteArray("TLS/SSL error: unexpected eof while reading") << QByteArray("HY000")
        << "Lost connection to MySQL server during query" << int(Phase::Statement);
    // A different TLS text must give the same message as the row above: in a statement the error
    // number and phase decide, not the wording.
    QTest::newRow("link reset inside TLS, in a statement")
        << unsigned(CR_SSL_CONNECTION_ERROR)
        << QByteArray("TLS/SSL error: Connection reset by peer") << QByteArray("HY000")
        << "Lost connection to MySQL server during query" << int(Phase::Statement);
}

void TestConnection::libraryFailures() {
    QFETCH(unsigned, code);
    QFETCH(QByteArray, error);
    QFETCH(QByteArray, sqlState);
    QFETCH(QString, message);
    QFETCH(int, phase);
    // No link is needed. 1252 is the code page for the library's bytes, and "db.example" is the
    // host that messages fall back on.
    QCOMPARE(libraryFailure(code, error, sqlState, Phase(phase), 1252, "db.example").message(),
             message);
}

void TestConnection::disconnectSendsQuitAfterClosingClients() {
    TestDatabase db;
    // Declared before the connection, so it is destroyed after it and the attached pointer stays
    // valid for the connection's whole life.
    Recorder recorder;
    Connection c;
    recorder.connection = &c;
    // Attached before Connect, otherwise "opened" would not be recorded.
    c.attach(&recorder);
    db.configure(c);
    c.Connect();
    // Taken while the link is open, because the log is searched by this id after it has closed.
    const auto thread = c.threadId();
    c.Disconnect();
    QVERIFY(!c.Connected());
    QCOMPARE(recorder.calls, (QStringList{"opened", "closing connected=1"}));
    // The server logs the quit when it has read it.
    QTRY_COMPARE(db.admin().logOf(thread), (QStringList{"Query: SET NAMES 'utf8mb4'", "Quit: "}));
}

void TestConnection::disconnectWhenClosedDoesNothing() {
    Recorder recorder;
    Connection c;
    recorder.connection = &c;
    c.attach(&recorder);
    c.Disconnect();
    c.Disconnect();
    QVERIFY(!c.Connected());
    // A connection that was never open has nothing to announce, so clients get no closing call
    // either.
    QVERIFY(recorder.calls.isEmpty());
}

void TestConnection::destroyingSendsQuit() {
    TestDatabase db;
    // Declared outside the block so that the id outlives the connection whose destructor is being
    // tested.
    unsigned long thread = 0;
    {
        Connection c;
        db.configure(c);
        c.Connect();
        thread = c.threadId();
    }
    // Entry 0 is SET NAMES and entry 1 the quit. value(1) gives an empty string while the entry is
    // not there yet, so the check can be repeated, where at(1) would assert.
    QTRY_COMPARE(db.admin().logOf(thread).value(1), "Quit: ");
}

void TestConnection::killedLinkFailsNextStatementAndDisconnects() {
    TestDatabase db;
    Connection c;
    db.configure(c);
    c.Connect();
    db.admin().exec("KILL CONNECTION " + QByteArray::number(qulonglong(c.threadId())));
    // Gives the server time to close the link, so that the next statement meets a dead link
    // instead of overtaking the kill.
    QTest::qWait(100);
    QCOMPARE(messageOf([&] { c.execute("SELECT 1"); }),
             "Lost connection to MySQL server during query");
    // The first failure made the library drop its socket, so the second statement fails at once
    // and with a different text.
    QCOMPARE(messageOf([&] { c.execute("SELECT 1"); }), "MySQL server has gone away");
    // Closing must also work on a link that is already dead; an error thrown here would fail the
    // test.
    c.Disconnect();
    QVERIFY(!c.Connected());
    // A new Connect makes a new link.
    c.Connect();
    QCOMPARE(c.execute("SELECT 7").rows.at(0).at(0).value(), "7");
}

void TestConnection::escapingKeepsValuesIntact_data() {
    QTest::addColumn<int>("codePage");
    QTest::addColumn<bool>("noBackslashEscapes"); // the server takes a backslash as itself
    QTest::addColumn<QByteArray>("value");
    // Holds both quotes, backslashes, a statement separator and a comment start: a value that
    // ended its literal early would change the statement. The zero byte is appended separately,
    // since building from a C string stops at the first zero.
    QByteArray hostile = "it's \"q\" \\ ` ; DROP TABLE x; -- \\' \\\\' \x1a\n\r";
    hostile.append('\0');
    QByteArray everyHigh = hostile;
    // Adds every byte from 0x80 to 0xFF. That suits a one-byte character set but is not valid
    // UTF-8, so the UTF-8 rows use real characters instead, one of them four bytes long.
    for (int b = 0x80; b <= 0xFF; ++b)
        everyHigh.append(static_cast<char>(b));
    const QByteArray unicode = hostile + QStringLiteral(u"иван 日本 😀 \\'").toUtf8();
    QTest::newRow("code page 1252") << 1252 << false << everyHigh;
    QTest::newRow("code page 1252, no backslash escapes") << 1252 << true << everyHigh;
    QTest::newRow("UTF-8") << 65001 << false << unicode;
    QTest::newRow("UTF-8, no backslash escapes") << 65001 << true << unicode;
    // What the library is not asked to escape: plain text alone, and plain text up to the first
    // byte it might change; in cp932 a backslash may be the second byte of a character.
    QByteArray printable;
    // Runs from the blank to the tilde, 0x7E, so the quotes and the backslash are included.
    // Stopping before 0x7F also keeps the char from overflowing.
    for (char b = 0x20; b < 0x7f; ++b)
        printable.append(b);
    const QByteArray address = "ana.maria+tag_1~x@example.com ABC-09%/=?`;(){}[]|^#$&*,<>:!";
    QTest::newRow("plain text only") << 65001 << false << address;
    QTest::newRow("empty") << 65001 << false << QByteArray("");
    QTest::newRow("every printable ASCII byte") << 65001 << false << printable;
    QTest::newRow("every printable ASCII byte, no backslash escapes") << 65001 << true << printable;
    // The value is C:\temp\new. Left unescaped, the server would read \t as a tab and \n as a line
    // break.
    QTest::newRow("plain text before a backslash") << 65001 << false << QByteArray("C:\\temp\\new");
    // In this mode a backslash stands for itself, so doubling it would bring back two where the
    // value has one.
    QTest::newRow("plain text before a backslash, no backslash escapes")
        << 65001 << true << QByteArray("C:\\temp\\new");
    // 83 5C is one character in cp932, so its second byte must not be doubled. Only the last 5C is
    // a real backslash: 83 5C 5C has to be written as 83 5C 5C 5C.
    QTest::newRow("code page 932, plain text, then a character ending in a backslash")
        << 932 << false << QByteArray("ab\x83\x5c'\x83\x5c\\");
    QTest::newRow("code page 932, no backslash escapes")
        << 932 << true << QByteArray("ab\x83\x5c'\x83\x5c\\");
    QByteArray lines = "token-part-one\r\ntoken-part-two";
    // The zero sits in the middle, so quoting has to go by the value's length and not stop at a
    // terminator.
    lines.append('\0').append("end");
    QTest::newRow("UTF-8, plain text before a line break and a zero") << 65001 << false << lines;
}

void TestConnection::escapingKeepsValuesIntact() {
    QFETCH(int, codePage);
    QFETCH(bool, noBackslashEscapes);
    QFETCH(QByteArray, value);
    TestDatabase db;
    Connection c;
    // As a server whose sql_mode has it; the server's replies tell the library.
    db.connectInCodePage(c, codePage, noBackslashEscapes);
    // Confirms that the server really is in the wanted mode; otherwise a row could pass without
    // testing it.
    QCOMPARE(c.execute("SELECT @@sql_mode LIKE '%NO_BACKSLASH_ESCAPES%'").rows.at(0).at(0).value(),
             noBackslashEscapes ? "1" : "0");
    QByteArray select = "SELECT ";
    // Adds the literal, quotes included, to the end of what the buffer already holds.
    c.appendQuoted(select, value);
    StatementResult r;
    // The error text is compared before the rows are touched, so a broken literal shows the
    // server's complaint instead of an access to a row that is not there.
    QCOMPARE(messageOf([&] { r = c.execute(select); }), "<no error>");
    QCOMPARE(r.rows.at(0).at(0).value(), value);
}

void TestConnection::quotingAsTheLibraryQuotesTheWholeValue_data() {
    QTest::addColumn<int>("codePage");
    QTest::addColumn<bool>("noBackslashEscapes");
    // Every character set a code page gives a link, the multibyte ones first.
    const int codePages[] = {932,  936,  949,   950,   10001, 20932, 10008, 65001, 20107,
                             1252, 874,  20866, 21866, 437,   852,   866,   1250,  1251,
                             1253, 1254, 1255,  1256,  1257,  10000, 10029, 20127, 28603};
    for (const int codePage : codePages) {
        // The result is dereferenced at once, so the list above may name only code pages that have
        // an entry.
        const QByteArray name = charsetForCodePage(codePage)->name;
        QTest::addRow("%s", name.constData()) << codePage << false;
        QTest::addRow("%s, no backslash escapes", name.constData()) << codePage << true;
    }
}

// The quoting copies a value's leading plain bytes itself and has the library escape the rest:
// the literal must be the one the library makes of the whole value, on a link in the same
// character set and mode. (Whether the server reads a value back from it, the table above
// shows; a byte that is no character in the set may come back otherwise.)
void TestConnection::quotingAsTheLibraryQuotesTheWholeValue() {
    QFETCH(int, codePage);
    QFETCH(bool, noBackslashEscapes);
    TestDatabase db;
    Connection c;
    db.connectInCodePage(c, codePage, noBackslashEscapes);

    const TestServer& s = TestServer::get();
    MYSQL* library = mysql_init(nullptr);
    // A failing QVERIFY or QCOMPARE returns from the test early, and the guard closes the handle
    // on that path too.
    const auto closeLibrary = qScopeGuard([&] { mysql_close(library); });
    // Options count only if set before mysql_real_connect. The escaping function goes by the
    // handle's character set, so it has to match that of c.
    mysql_options(library, MYSQL_SET_CHARSET_NAME, charsetForCodePage(codePage)->name);
    mysql_ssl_set(library, nullptr, nullptr, nullptr, nullptr, nullptr);
    // The temporary byte arrays live until the end of this full expression, so the pointers stay
    // valid throughout the call.
    QVERIFY2(mysql_real_connect(library, s.host.toUtf8(), s.admin.toUtf8(),
                                s.adminPassword.toUtf8(), nullptr, static_cast<unsigned>(s.port),
                                nullptr, 0),
             mysql_error(library));
    if (noBackslashEscapes)
        QCOMPARE(mysql_query(library,
                             "SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')"),
                 0);
    // The library learns the mode from this flag in the server's replies and escapes accordingly.
    // Checking it in both directions makes sure that the two links are compared in the same mode.
    QCOMPARE((library->server_status & SERVER_STATUS_NO_BACKSLASH_ESCAPES) != 0,
             noBackslashEscapes);

    // Plain text, the bytes the library escapes, lead bytes of each multibyte set followed by
    // ASCII (a backslash, a quote, a letter), and every other byte.
    const QByteArray plain = "az09 .@-_+~`%/=?;(){}[]|^#$&*,<>:!";
    // The length is given because the fourth byte is a zero, at which a C string would end.
    const QByteArray special("'\\\"\0\n\r\x1a", 7);
    const QByteArray leads = "\x81\x83\x8e\x8f\x95\x9f\xa1\xb0\xc2\xe0\xe3\xf0\xf9\xfc\xfe";
    QList<QByteArray> values;
    // Puts each byte value after plain text, before plain text and at the very end, where a lead
    // byte has nothing to follow it, and also in front of a backslash and a quote.
    for (int b = 0; b < 256; ++b) {
        values << plain + char(b) + "'x" << plain + char(b) << QByteArray(1, char(b)) + plain;
        values << plain + char(b) + '\\' + '\'' << plain + char(b) + '\'' + "\\'";
    }
    for (const char lead : leads)
        for (const char next : QByteArray("\\'\"A@~\x40\x5c\x7e\x80\xa1", 12))
            values << "abc" + QByteArray(1, lead) + next + "'" << QByteArray(1, lead) + next;
    // A fixed seed repeats the same values on each run, so a failure can be reproduced. Doubling
    // the code page and adding the mode gives every row its own seed: 932 adds 1864 or 1865.
    QRandomGenerator random(20270103 + codePage * 2 + noBackslashEscapes);
    for (int i = 0; i < 4000; ++i) {
        QByteArray v;
        // Lengths run from 0 to 23, so empty values occur as well.
        const int length = random.bounded(24);
        for (int j = 0; j < length; ++j) {
            // Two draws in five are plain bytes, so the plain run at the start of a value varies
            // in length before the library's part begins.
            switch (random.bounded(5)) {
            case 0:
            case 1:
                v += plain.at(random.bounded(plain.size()));
                break;
            case 2:
                v += special.at(random.bounded(special.size()));
                break;
            case 3:
                v += leads.at(random.bounded(leads.size()));
                break;
            default:
                v += char(random.bounded(256));
            }
        }
        values << v;
    }

    for (const QByteArray& v : values) {
        QByteArray quoted;
        c.appendQuoted(quoted, v);
        // The function may double every byte and adds a zero at the end, so 3 bytes need room for
        // 7.
        QByteArray whole(v.size() * 2 + 1, Qt::Uninitialized);
        const unsigned long length = mysql_real_escape_string(library, whole.data(), v.constData(),
                                                              static_cast<unsigned long>(v.size()));
        // The library reports failure as -1, which is a huge unsigned number, so this has to be
        // ruled out before it is used as a length.
        QVERIFY(length != static_cast<unsigned long>(-1));
        whole.truncate(static_cast<qsizetype>(length));
        // The library's function adds no surrounding quotes, while appendQuoted does. The message
        // is in hexadecimal because the values contain bytes that cannot be printed.
        QVERIFY2(
            quoted == "'" + whole + "'",
            qPrintable(QStringLiteral("%1: %2, the library %3")
                           .arg(QString::fromLatin1(v.toHex()), QString::fromLatin1(quoted.toHex()),
                                QString::fromLatin1(whole.toHex()))));
    }
}

void TestConnection::clientLibraryLoad_data() {
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("failure"); // empty: every function found

    QTest::newRow("the platform's library") << ClientLibrary::defaultFileName() << QString();
    // Only the start of the message is given, since the system's own reason follows the colon.
    QTest::newRow("missing file") << "libquorvanta-no-such-client.so.3"
                                  << "Cannot load the MySQL client library "
                                     "libquorvanta-no-such-client.so.3: ";
#ifdef Q_OS_LINUX
    // This file loads but is not a MySQL client, so the failure comes from looking up the
    // functions, and the message names the one that was not found.
    QTest::newRow("another library") << "libz.so.1"
                                     << "The MySQL client library libz.so.1 has no function "
                                        "mysql_affected_rows";
#endif
}

void TestConnection::clientLibraryLoad() {
    QFETCH(QString, fileName);
    QFETCH(QString, failure);
    // The result holds either the loaded functions or the text of the failure, and get_if gives
    // null for the one it does not hold.
    const auto loaded = ClientLibrary::load(fileName);
    if (failure.isEmpty()) {
        const auto* functions = std::get_if<ClientLibrary>(&loaded);
        QVERIFY(functions);
        QVERIFY(functions->mysql_init && functions->mysql_real_query && functions->mysql_close);
        // Given null, mysql_init allocates the handle itself, and mysql_close frees it. The pair
        // shows that the functions found can be called, without needing a server.
        MYSQL* m = functions->mysql_init(nullptr);
        QVERIFY(m);
        functions->mysql_close(m);
    } else {
        const auto* why = std::get_if<QString>(&loaded);
        QVERIFY(why);
        QVERIFY2(why->startsWith(failure), qPrintable(*why));
    }
}

// Runs with a QCoreApplication and no GUI, so the tests need no display, while qWait and
// QTRY_COMPARE still have an event loop.
QTEST_GUILESS_MAIN(TestConnection)
#include "tst_connection.moc"
