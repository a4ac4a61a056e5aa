#include "FakePeer.h"
#include "MessageOf.h"
#include "TestPorts.h"
#include "TestServer.h"
#include "common/Error.h"
#include "data/Account.h"
#include "data/Connection.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

// The suite's administrator, on a server of this address and port.
void adminLogin(Connection& c, int port) {
    c.setServer("127.0.0.1");
    c.setPort(port);
    c.setUsername("quorvanta_admin");
    c.setPassword(qEnvironmentVariable("QUORVANTA_TEST_ADMIN_PASSWORD"));
    c.setDatabase("");
}

int run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    process.waitForFinished(120000);
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// A raw TCP connection to 127.0.0.1:port and the first packet the server sends on it.
struct RawLink {
    int fd = -1;
    QByteArray first;
    explicit RawLink(int port) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return;
        pollfd p{fd, POLLIN, 0};
        char buffer[1024];
        if (poll(&p, 1, 5000) == 1) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n > 0)
                first = QByteArray(buffer, n);
        }
    }
    ~RawLink() { close(fd); }
    // Reads until the server has closed the link (at most 5 s): it is done with it then.
    bool closedByServer() const {
        char buffer[1024];
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, 5000) == 1)
            if (recv(fd, buffer, sizeof buffer, 0) <= 0)
                return true;
        return false;
    }
    bool refused() const { return first.size() > 4 && first.at(4) == '\xff'; }
};

} // namespace

// The cases that wait out the fifteen-second bounds, or start servers of their own.
class TestConnectionSlow : public QObject {
    Q_OBJECT
private slots:
    void timeouts_data();
    void timeouts();
    void silentAtEachStep_data();
    void silentAtEachStep();
    void loginEndsInTime_data();
    void loginEndsInTime();
    void greetingStopsPartway_data();
    void greetingStopsPartway();
    void refusalsInPlaceOfTheGreeting_data();
    void refusalsInPlaceOfTheGreeting();
    void accentedValuesRoundTrip_data();
    void accentedValuesRoundTrip();
    void tlsWhenOffered();
    void portZeroMeans3306();
    void serverWithAutocommitOff();
    void saveWaitsOutARowLock();
};

void TestConnectionSlow::timeouts_data() {
    QTest::addColumn<int>("behaviour");
    QTest::addColumn<QString>("message");
    QTest::newRow("accept queue full")
        << int(FakePeer::Behaviour::FullQueue)
        << "Cannot connect to server on host 'localhost': Connection timed out";
    QTest::newRow("silent peer")
        << int(FakePeer::Behaviour::Silent)
        << "Lost connection to MySQL server during query\r\nConnection timed out";
    QTest::newRow("no answer to SET NAMES")
        << int(FakePeer::Behaviour::SilentAfterLogin)
        << "Lost connection to MySQL server during query\r\nConnection timed out";
}

void TestConnectionSlow::timeouts() {
    QFETCH(int, behaviour);
    QFETCH(QString, message);
    FakePeer peer{FakePeer::Behaviour(behaviour)};
    Connection c;
    c.setServer("localhost");
    c.setPort(peer.port());
    QElapsedTimer timer;
    timer.start();
    QString shown;
    try {
        c.Connect();
    } catch (const Error& e) {
        shown = e.message();
    }
    const qint64 elapsed = timer.elapsed();
    QCOMPARE(shown, message);
    QVERIFY2(elapsed >= 14500 && elapsed < 20000, qPrintable(QString::number(elapsed)));
    QVERIFY(!c.Connected());
}

void TestConnectionSlow::silentAtEachStep_data() {
    using Silence = FakePeer::LoginAsk::Silence;
    QTest::addColumn<bool>("tls");
    QTest::addColumn<int>("silentAt");
    QTest::newRow("TLS: before the handshake") << true << int(Silence::BeforeTls);
    QTest::newRow("TLS: inside the handshake") << true << int(Silence::InTlsHandshake);
    QTest::newRow("TLS: at the login") << true << int(Silence::AtLogin);
    QTest::newRow("TLS: at SET NAMES") << true << int(Silence::AtSetNames);
    QTest::newRow("TLS: at Open") << true << int(Silence::AtOpen);
    QTest::newRow("plain: at the login") << false << int(Silence::AtLogin);
    QTest::newRow("plain: at Open") << false << int(Silence::AtOpen);
}

// A peer that falls silent at any step of Conectar, over TLS or not, ends it within the bound
// with the timeout's error; the same connection then opens to a real server.
void TestConnectionSlow::silentAtEachStep() {
    using Silence = FakePeer::LoginAsk::Silence;
    QFETCH(bool, tls);
    QFETCH(int, silentAt);
    PeerCertificate certificate;
    FakePeer::LoginAsk ask{"mysql_native_password", false,
                           tls ? certificate.certificate() : std::string(),
                           tls ? certificate.key() : std::string()};
    ask.silentAt = Silence(silentAt);
    FakePeer peer(ask);
    QObject owner;
    Connection c;
    Account account(&owner, &c);
    c.setServer("127.0.0.1");
    c.setPort(peer.port());
    c.setUsername("operator");
    c.setPassword("secret");
    QElapsedTimer timer;
    timer.start();
    bool connected = false;
    // Conectar's steps: the login with SET NAMES, then the record set's SELECT.
    const QString shown = messageOf([&] {
        c.Connect();
        connected = true;
        timer.start();
        account.qryAccount->Open();
    });
    const qint64 elapsed = timer.elapsed();
    QCOMPARE(shown, "Lost connection to MySQL server during query\r\nConnection timed out");
    // 15 s, on a machine that may be loaded.
    QVERIFY2(elapsed >= 14500 && elapsed < 25000, qPrintable(QString::number(elapsed)));
    QCOMPARE(connected, silentAt == int(Silence::AtOpen));
    QCOMPARE(account.qryAccount->State(), DataSetState::Closed);
    QCOMPARE(peer.tlsRequested(), tls);

    TestDatabase db;
    db.configure(c);
    c.Disconnect();
    c.Connect();
    account.qryAccount->Open();
    QCOMPARE(account.qryAccountemail->AsString(), "ana@example.com");
}

void TestConnectionSlow::loginEndsInTime_data() {
    using Drip = FakePeer::LoginAsk::Drip;
    QTest::addColumn<bool>("tls");
    QTest::addColumn<int>("drip");
    QTest::addColumn<int>("dripMs");
    // A switch whose bytes come a second apart, each in a packet (a TLS record) of its own.
    QTest::newRow("plain") << false << int(Drip::Never) << 0;
    QTest::newRow("TLS") << true << int(Drip::Never) << 0;
    // Bytes inside one TLS record, which the client library cannot take before it is whole.
    QTest::newRow("TLS handshake, a byte every 0.2 s") << true << int(Drip::TlsHandshake) << 200;
    QTest::newRow("switch inside one TLS record, a byte every 0.1 s")
        << true << int(Drip::SwitchInOneRecord) << 100;
    QTest::newRow("switch inside one TLS record, a byte every 12 s")
        << true << int(Drip::SwitchInOneRecord) << 12000;
}

// A peer that answers the login with bytes that come apart never lets a wait run out; the login
// as a whole ends at its bound, with an error that says so, TLS or not.
void TestConnectionSlow::loginEndsInTime() {
    QFETCH(bool, tls);
    QFETCH(int, drip);
    QFETCH(int, dripMs);
    PeerCertificate certificate;
    FakePeer::LoginAsk ask{"mysql_native_password", false,
                           tls ? certificate.certificate() : std::string(),
                           tls ? certificate.key() : std::string()};
    ask.drip = FakePeer::LoginAsk::Drip(drip);
    ask.dripMs = dripMs;
    if (ask.drip == FakePeer::LoginAsk::Drip::Never)
        ask.silentAt = FakePeer::LoginAsk::Silence::Dribbling;
    FakePeer peer(ask);
    Connection c;
    c.setServer("127.0.0.1");
    c.setPort(peer.port());
    c.setUsername("operator");
    c.setPassword("secret");
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(messageOf([&] { c.Connect(); }),
             "The server on host '127.0.0.1' did not finish the login within 45 seconds, though "
             "it kept sending; the login was ended.");
    const qint64 elapsed = timer.elapsed();
    // 45 s, on a machine that may be loaded.
    QVERIFY2(elapsed >= 44500 && elapsed < 55000, qPrintable(QString::number(elapsed)));
    QVERIFY(!c.Connected());
    QCOMPARE(peer.tlsRequested(), tls);
}

void TestConnectionSlow::greetingStopsPartway_data() {
    QTest::addColumn<int>("mode");
    QTest::newRow("PREFERRED") << int(TlsSettings::Mode::Preferred);
    QTest::newRow("REQUIRED") << int(TlsSettings::Mode::Required);
}

// A greeting that stops partway is one read of the login: it gets one 15-second bound, not one
// for the program's look at it and another for the client library's read.
void TestConnectionSlow::greetingStopsPartway() {
    QFETCH(int, mode);
    FakePeer peer(FakePeer::Behaviour::PartialGreeting);
    Connection c;
    c.setServer("127.0.0.1");
    c.setPort(peer.port());
    TlsSettings tls;
    tls.mode = TlsSettings::Mode(mode);
    c.setTls(tls);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(messageOf([&] { c.Connect(); }),
             "Lost connection to MySQL server during query\r\nConnection timed out");
    const qint64 elapsed = timer.elapsed();
    QVERIFY2(elapsed >= 14500 && elapsed < 25000, qPrintable(QString::number(elapsed)));
    QVERIFY(!c.Connected());
}

enum Refusal { HostNotAllowed, HostBlocked, TooManyConnections };

void TestConnectionSlow::refusalsInPlaceOfTheGreeting_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("refusal");
    QTest::addColumn<QString>("message");
    // The server sends these before its greeting, so with no SQL state; the client asks for TLS,
    // which the library would answer with an error of its own.
    QTest::newRow("host not allowed") << QStringList{} << int(HostNotAllowed)
                                      << "Host '127.0.0.1' is not allowed to connect to this " +
                                             TestServer::get().product() + " server";
    // The server never blocks 127.0.0.1 itself, so the link comes through a proxy from 127.0.0.2.
    QTest::newRow("host blocked")
        << QStringList{"--skip-name-resolve=0", "--max-connect-errors=1"} << int(HostBlocked)
        << "Host '127.0.0.2' is blocked because of many connection errors; unblock with "
           "'mariadb-admin flush-hosts'";
    QTest::newRow("too many connections")
        << QStringList{"--max-connections=10"} << int(TooManyConnections) << "Too many connections";
}

void TestConnectionSlow::refusalsInPlaceOfTheGreeting() {
    QFETCH(QStringList, options);
    QFETCH(int, refusal);
    QFETCH(QString, message);
    if (refusal == HostBlocked && TestServer::get().mysql)
        QSKIP("MySQL blocks no loopback address: it keeps none in its host cache");
    ScratchServer server(options);
    std::unique_ptr<FakePeer> proxy;
    std::vector<std::unique_ptr<RawLink>> held;
    int port = server.port();
    switch (refusal) {
    case HostNotAllowed:
        // MySQL keeps its logins in mysql.user, MariaDB in mysql.global_priv.
        server.sql(QByteArray("DELETE FROM ") +
                   (TestServer::get().mysql ? "mysql.user" : "mysql.global_priv") +
                   " WHERE Host <> 'localhost'; FLUSH PRIVILEGES");
        break;
    case HostBlocked: {
        server.sql("CREATE USER 'quorvanta_admin'@'127.0.0.2' IDENTIFIED BY 'admin'");
        proxy = std::make_unique<FakePeer>(server.port(), "127.0.0.2");
        port = proxy->port();
        // One login that is garbage counts as a connection error of the host, once the server
        // has dealt with it, which a loaded server may do after the next link came in: garbage
        // goes until a link is refused in place of the greeting.
        for (int attempt = 0; attempt < 20; ++attempt) {
            RawLink junk(port);
            QVERIFY(!junk.first.isEmpty());
            if (junk.refused())
                break;
            send(junk.fd, "junkjunkjunk", 12, MSG_NOSIGNAL);
            shutdown(junk.fd, SHUT_WR);
            QVERIFY(junk.closedByServer());
        }
        break;
    }
    case TooManyConnections:
        // Connections in the handshake take their places until the server refuses one.
        while (held.size() < 100) {
            held.push_back(std::make_unique<RawLink>(port));
            if (held.back()->refused())
                break;
        }
        QVERIFY(held.back()->refused());
        held.pop_back();
        break;
    }
    Connection c;
    adminLogin(c, port);
    QCOMPARE(messageOf([&] { c.Connect(); }), message);
    QVERIFY(!c.Connected());
}

void TestConnectionSlow::accentedValuesRoundTrip_data() {
    QTest::addColumn<bool>("utf8mb4Server"); // a server whose default character set is utf8mb4
    QTest::addColumn<QString>("table");
    QTest::addColumn<int>("codePage");
    QTest::addColumn<QString>("stored");  // what another program stored
    QTest::addColumn<QString>("written"); // what the operator writes
    const QString utf8mb4Table =
        "id_autenticacao_acount_quorvanta INT AUTO_INCREMENT PRIMARY KEY, "
        "email VARCHAR(45) CHARACTER SET utf8mb4, senha VARCHAR(45) CHARACTER SET utf8mb4, "
        "token LONGTEXT CHARACTER SET utf8mb4, validade_token DATE";
    const QString standard = TestDatabase::standardTable;
    // A link in code page 1252 (latin1), as a Western Windows makes it.
    QTest::newRow("utf8mb4 table")
        << false << utf8mb4Table << 1252 << QStringLiteral(u"José Ação Müller")
        << QStringLiteral(u"Çà é ü ñ ß ÿ");
    QTest::newRow("utf8mb4 server") << true << standard << 1252 << QStringLiteral(u"Zoë Ångström")
                                    << QStringLiteral(u"Ñandú côté ação");
    // A link in UTF-8, as on Linux: every character, beyond Latin-1 too.
    QTest::newRow("utf8mb4 table over UTF-8")
        << false << utf8mb4Table << 65001 << QStringLiteral(u"Иван Петров 山田 😀")
        << QStringLiteral(u"Zoë 日本 🎉 ж");
    QTest::newRow("utf8mb4 server over UTF-8")
        << true << standard << 65001 << QStringLiteral(u"Ñandú 中文 🙂")
        << QStringLiteral(u"Пётр 한국어 🚀");
}

// The link's character set is not the table's: the server converts both ways, and accented
// letters come back as they went in.
void TestConnectionSlow::accentedValuesRoundTrip() {
    QFETCH(bool, utf8mb4Server);
    QFETCH(QString, table);
    QFETCH(int, codePage);
    QFETCH(QString, stored);
    QFETCH(QString, written);
    std::unique_ptr<ScratchServer> server;
    if (utf8mb4Server)
        server = std::make_unique<ScratchServer>(
            QStringList{"--character-set-server=utf8mb4", "--collation-server=utf8mb4_unicode_ci"});
    const QByteArray body = table.toLatin1();
    TestDatabase db(body.constData(), true, server ? server->port() : 0,
                    server ? nullptr : "latin1");
    QObject owner;
    Connection connection;
    Account account(&owner, &connection);
    db.configure(connection);
    AdminLink& admin = db.admin();
    const QByteArray where = " FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '" + db.name() +
                             "' AND COLUMN_NAME = ";
    QCOMPARE(admin.value("SELECT CHARACTER_SET_NAME" + where + "'email'"), "utf8mb4");
    QCOMPARE(admin.value("SELECT CHARACTER_SET_NAME" + where + "'token'"), "utf8mb4");
    // Hexadecimal literals keep the admin link's own character set out of the way.
    const auto literal = [](const QString& text) {
        return "CONVERT(X'" + text.toUtf8().toHex() + "' USING utf8mb4)";
    };
    const QByteArray rowTable = db.name() + ".autenticacao_account_quorvanta";
    admin.exec("UPDATE " + rowTable + " SET email = " + literal(stored) +
               ", token = " + literal(stored + " token"));
    connection.setCodePage(codePage);
    account.qryAccount->Open();
    QCOMPARE(account.qryAccountemail->AsString(), stored);
    QCOMPARE(account.qryAccounttoken->AsString(), stored + " token");

    account.qryAccount->Edit();
    account.qryAccountemail->setAsString(written);
    account.qryAccounttoken->setAsString(written + " token");
    account.qryAccount->Post();
    QCOMPARE(admin.value("SELECT HEX(email) FROM " + rowTable), written.toUtf8().toHex().toUpper());
    QCOMPARE(admin.value("SELECT HEX(token) FROM " + rowTable),
             (written + " token").toUtf8().toHex().toUpper());
    account.qryAccount->Close();
    account.qryAccount->Open();
    QCOMPARE(account.qryAccountemail->AsString(), written);
    QCOMPARE(account.qryAccounttoken->AsString(), written + " token");
}

void TestConnectionSlow::tlsWhenOffered() {
    QTemporaryDir dir;
    const QString certs = dir.filePath("certs");
    QDir().mkpath(certs);
    QCOMPARE(run("openssl",
                 {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                  "/CN=127.0.0.1", "-keyout", certs + "/key.pem", "-out", certs + "/cert.pem"}),
             0);
    const QString server = dir.filePath("server");
    const int port = TestPorts::take();
    QCOMPARE(serverScript({"start", server, QString::number(port),
                           "--ssl-cert=" + certs + "/cert.pem", "--ssl-key=" + certs + "/key.pem"}),
             0);
    auto stop = qScopeGuard([&] { serverScript({"stop", server}); });

    Connection c;
    adminLogin(c, port);
    c.Connect();
    const auto cipher = c.execute("SHOW SESSION STATUS LIKE 'Ssl_cipher'");
    QVERIFY(!cipher.rows.at(0).at(1).value_or("").isEmpty());

    // A server that offers no TLS: the login goes on in the clear.
    ServerWithoutTls withoutTls;
    TestDatabase db(TestDatabase::standardTable, true, withoutTls.port());
    Connection plain;
    db.configure(plain);
    // A MySQL login's full exchange goes without TLS only to the server's key file.
    TlsSettings keyFile;
    keyFile.serverPublicKeyPath = withoutTls.publicKeyPath();
    plain.setTls(keyFile);
    plain.Connect();
    const auto none = plain.execute("SHOW SESSION STATUS LIKE 'Ssl_cipher'");
    QCOMPARE(none.rows.at(0).at(1).value_or("x"), QByteArray());
}

void TestConnectionSlow::portZeroMeans3306() {
    // Passes run side by side; each takes its turn with the port.
    TestPorts::Hold turn(3306);
    Connection probe;
    probe.setServer("127.0.0.1");
    probe.setPort(3306);
    try {
        probe.Connect();
    } catch (const Error& e) {
        if (!e.message().contains("Connection refused"))
            QSKIP("something else answers on port 3306 here");
    }
    if (probe.Connected())
        QSKIP("a server already listens on port 3306 here");

    QTemporaryDir dir;
    QCOMPARE(serverScript({"start", dir.path(), "3306"}), 0);
    auto stop = qScopeGuard([&] { serverScript({"stop", dir.path()}); });
    Connection c;
    adminLogin(c, 0);
    c.Connect();
    QCOMPARE(c.execute("SELECT @@port").rows.at(0).at(0).value(), "3306");
    QCOMPARE(c.Port(), 0);
}

// A server whose global autocommit is 0: a save is committed, another client sees it at once,
// and the program leaves the setting as the server gave it.
void TestConnectionSlow::serverWithAutocommitOff() {
    ScratchServer server({"--autocommit=0"});
    TestDatabase db(TestDatabase::standardTable, false, server.port());
    AdminLink& admin = db.admin();
    // The administrator's own link commits at once, and reads afresh each time.
    admin.exec("SET SESSION autocommit = 1");
    const QByteArray table = db.name() + ".autenticacao_account_quorvanta";
    admin.exec("INSERT INTO " + table + " VALUES (1, 'ana@example.com', 's', 't', '2027-12-31')");
    QObject owner;
    Connection connection;
    Account account(&owner, &connection);
    db.configure(connection);
    account.qryAccount->Open();
    account.qryAccount->Edit();
    account.qryAccountemail->setAsString("novo@example.com");
    account.qryAccount->Post();
    QCOMPARE(admin.value("SELECT email FROM " + table), "novo@example.com");
    QCOMPARE(connection.execute("SELECT @@autocommit").rows.at(0).at(0).value(), "0");
    for (const QString& line : admin.logOf(connection.threadId()))
        QVERIFY2(!line.contains("autocommit", Qt::CaseInsensitive) ||
                     line == "Query: SELECT @@autocommit",
                 qPrintable(line));
    // A new row, too.
    admin.exec("DELETE FROM " + table);
    account.qryAccount->Close();
    account.qryAccount->Open();
    account.qryAccount->Edit();
    QCOMPARE(account.qryAccount->State(), DataSetState::Inserting);
    account.qryAccountemail->setAsString("nova@example.com");
    account.qryAccountsenha->setAsString("S");
    account.qryAccounttoken->setAsString("T");
    account.qryAccountvalidade_token->setAsDate(QDate(2030, 1, 2));
    account.qryAccount->Post();
    QCOMPARE(admin.value("SELECT email FROM " + table), "nova@example.com");
}

// A save that waits on another program's row lock past the link's bound gets the server's own
// answer: the row is written, and the save says so, not that the link timed out.
void TestConnectionSlow::saveWaitsOutARowLock() {
    TestDatabase db;
    const QByteArray table = db.name() + ".autenticacao_account_quorvanta";
    QObject owner;
    Connection connection;
    Account account(&owner, &connection);
    db.configure(connection);
    account.qryAccount->Open();
    account.qryAccount->Edit();
    account.qryAccountemail->setAsString("depois@example.com");

    AdminLink locker(db.port());
    locker.exec("BEGIN; SELECT * FROM " + table + " FOR UPDATE");
    // Released well past the bound and well before the server's own lock wait timeout (50 s).
    const int heldMs = Connection::timeoutMs + 6000;
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(heldMs));
        locker.exec("COMMIT");
    });
    QElapsedTimer timer;
    timer.start();
    const QString shown = messageOf([&] { account.qryAccount->Post(); });
    const qint64 elapsed = timer.elapsed();
    release.join();
    QCOMPARE(shown, "<no error>");
    QVERIFY2(elapsed >= heldMs - 1000, qPrintable(QString::number(elapsed)));
    QCOMPARE(account.qryAccount->State(), DataSetState::Browsing);
    QCOMPARE(db.row().at(1).value(), "depois@example.com");
    // The link is still good for the next statement.
    account.qryAccount->Close();
    account.qryAccount->Open();
    QCOMPARE(account.qryAccountemail->AsString(), "depois@example.com");
}

QTEST_GUILESS_MAIN(TestConnectionSlow)
#include "tst_connection_slow.moc"
