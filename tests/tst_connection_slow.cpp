#include "Connection.h"
#include "Error.h"
#include "FakePeer.h"
#include "TestServer.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

int run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    process.waitForFinished(120000);
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

// The cases that wait out the fifteen-second bounds, or start servers of their own.
class TestConnectionSlow : public QObject {
    Q_OBJECT
private slots:
    void timeouts_data();
    void timeouts();
    void tlsWhenOffered();
    void portZeroMeans3306();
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

void TestConnectionSlow::tlsWhenOffered() {
    QTemporaryDir dir;
    const QString certs = dir.filePath("certs");
    QDir().mkpath(certs);
    QCOMPARE(run("openssl",
                 {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                  "/CN=127.0.0.1", "-keyout", certs + "/key.pem", "-out", certs + "/cert.pem"}),
             0);
    const QString scripts = qEnvironmentVariable("QUORVANTA_TEST_SCRIPTS");
    const QString server = dir.filePath("server");
    const int port = closedPort();
    QCOMPARE(run(scripts + "/mariadb.sh",
                 {"start", server, QString::number(port), "--ssl-cert=" + certs + "/cert.pem",
                  "--ssl-key=" + certs + "/key.pem"}),
             0);
    auto stop = qScopeGuard([&] { run(scripts + "/mariadb.sh", {"stop", server}); });

    Connection c;
    c.setServer("127.0.0.1");
    c.setPort(port);
    c.setUsername("quorvanta_admin");
    c.setPassword(qEnvironmentVariable("QUORVANTA_TEST_ADMIN_PASSWORD"));
    c.setDatabase("");
    c.Connect();
    const auto cipher = c.execute("SHOW SESSION STATUS LIKE 'Ssl_cipher'");
    QVERIFY(!cipher.rows.at(0).at(1).value_or("").isEmpty());

    // The main test server offers no TLS: the login goes on in the clear.
    TestDatabase db;
    Connection plain;
    db.configure(plain);
    plain.Connect();
    const auto none = plain.execute("SHOW SESSION STATUS LIKE 'Ssl_cipher'");
    QCOMPARE(none.rows.at(0).at(1).value_or("x"), QByteArray());
}

void TestConnectionSlow::portZeroMeans3306() {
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
    const QString scripts = qEnvironmentVariable("QUORVANTA_TEST_SCRIPTS");
    QCOMPARE(run(scripts + "/mariadb.sh", {"start", dir.path(), "3306"}), 0);
    auto stop = qScopeGuard([&] { run(scripts + "/mariadb.sh", {"stop", dir.path()}); });
    Connection c;
    c.setServer("127.0.0.1");
    c.setPort(0);
    c.setUsername("quorvanta_admin");
    c.setPassword(qEnvironmentVariable("QUORVANTA_TEST_ADMIN_PASSWORD"));
    c.setDatabase("");
    c.Connect();
    QCOMPARE(c.execute("SELECT @@port").rows.at(0).at(0).value(), "3306");
    QCOMPARE(c.Port(), 0);
}

QTEST_GUILESS_MAIN(TestConnectionSlow)
#include "tst_connection_slow.moc"
