// The window's waits for the server as the operator meets them: Salvar's bound on a link that
// went silent or dead.
#include "FakePeer.h"
#include "WindowDriver.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

const QString kNoAnswer = "The server did not answer in time, and the connection was closed. The "
                          "row may or may not have been changed; Conectar shows it as stored.";

bool threadAlive(AdminLink& admin, unsigned long thread) {
    return admin.value("SELECT COUNT(*) FROM information_schema.processlist WHERE id = " +
                       QByteArray::number(qulonglong(thread))) != "0";
}

QByteArray lockRow(const TestDatabase& db) {
    return "BEGIN; SELECT * FROM " + db.name() +
           ".autenticacao_account_quorvanta WHERE id_autenticacao_acount_quorvanta = 1 FOR UPDATE";
}

// Runs `ip` with these arguments in the calling thread's network namespace.
void ip(const QStringList& arguments) {
    QCOMPARE(QProcess::execute("ip", arguments), 0);
}

} // namespace

class TestWaits : public QObject {
    Q_OBJECT
private slots:
    void silentAfterTheWrite_data();
    void silentAfterTheWrite();
    void deadLinkEndsSooner_data();
    void deadLinkEndsSooner();
};

void TestWaits::silentAfterTheWrite_data() {
    QTest::addColumn<int>("swallowed");
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("statement swallowed")
        << int(FakePeer::Swallow::Statements) << QByteArray("ana@example.com");
    QTest::newRow("answer swallowed")
        << int(FakePeer::Swallow::Answers) << QByteArray("silent@example.com");
}

// A proxy passes the login and the read, then nothing more of Salvar's UPDATE or of its answer,
// holding both links open: the error box comes at the bound, the link is closed, and the edit
// stays; Conectar then shows the row as stored.
void TestWaits::silentAfterTheWrite() {
    QFETCH(int, swallowed);
    QFETCH(QByteArray, stored);
    WindowDriver d;
    Tmain& w = *d.window;
    FakePeer proxy(TestServer::get().port, FakePeer::GoesSilent{FakePeer::Swallow(swallowed)});
    d.fillConnection(QString::number(proxy.port()));
    d.click("btnConectar");
    QCOMPARE(d.errors.texts(), QStringList());
    const unsigned long thread = w.Conexao->threadId();
    d.retype("dbeEmail", "silent@example.com");
    d.press(Qt::Key_Tab);
    proxy.fallSilent();
    QElapsedTimer timer;
    timer.start();
    d.click("btnSalvar");
    const qint64 elapsed = timer.elapsed();
    QCOMPARE(d.errors.take(), QStringList{kNoAnswer});
    QVERIFY2(elapsed >= Query::saveWaitMs - 1000 && elapsed < 65000,
             qPrintable(QString::number(elapsed)));
    // The link is closed at the server too (the proxy passes its end on).
    QTRY_VERIFY(!threadAlive(d.db.admin(), thread));
    QCOMPARE(d.db.row().at(1).value(), stored);
    const QStringList sent = d.sent(thread);
    QCOMPARE(sent.size(), 1);
    QVERIFY2(sent[0].startsWith("Query: UPDATE "), qPrintable(sent[0]));
    QVERIFY(w.isVisible());
    QCOMPARE(w.qryAccount->State(), DataSetState::Editing);
    QCOMPARE(w.dbeEmail->text(), "silent@example.com");
    // Nothing more goes over the closed link: the next Salvar says it is gone.
    d.click("btnSalvar");
    QCOMPARE(d.errors.take(), QStringList{"MySQL server has gone away."});
    d.retype("edtPorta", QString::number(TestServer::get().port));
    d.click("btnConectar");
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(w.dbeEmail->text(), QString::fromLatin1(stored));
}

void TestWaits::deadLinkEndsSooner_data() {
    QTest::addColumn<bool>("whileLocked");
    QTest::newRow("cable pulled before Salvar") << false;
    QTest::newRow("cable pulled while the server waits for a row lock") << true;
}

// The window and its proxy in a network of their own whose loopback goes down, as a pulled
// cable: the peer stops acknowledging, and Salvar ends well before its bound (TCP keepalive,
// the bound on unacknowledged data). Needs root for the network namespace.
void TestWaits::deadLinkEndsSooner() {
    QFETCH(bool, whileLocked);
    if (geteuid() != 0 || QStandardPaths::findExecutable("ip").isEmpty())
        QSKIP("a network namespace of its own needs root and ip(8)");
    WindowDriver d;
    Tmain& w = *d.window;
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/server").toStdString();
    FakePeer toServer(TestServer::get().port, FakePeer::UnixListener{path});
    AdminLink locker;

    // From here the window's thread, and what it starts, live in a network of their own, which
    // reaches the server only through the socket file.
    const int hostNetwork = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    QVERIFY(hostNetwork >= 0);
    if (unshare(CLONE_NEWNET) != 0) {
        close(hostNetwork);
        QSKIP("no network namespace of its own here");
    }
    auto back = qScopeGuard([&] {
        setns(hostNetwork, CLONE_NEWNET);
        close(hostNetwork);
    });
    ip({"link", "set", "lo", "up"});
    auto inside = std::make_unique<FakePeer>(FakePeer::UnixUpstream{path});
    d.fillConnection(QString::number(inside->port()));
    d.click("btnConectar");
    QCOMPARE(d.errors.texts(), QStringList());
    d.retype("dbeEmail", "dead@example.com");
    d.press(Qt::Key_Tab);

    std::thread pull;
    if (whileLocked) {
        locker.exec(lockRow(d.db));
        // Started here, the thread pulls the cable in this network once the UPDATE waits.
        pull = std::thread([] {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            std::system("ip link set lo down");
        });
    } else {
        ip({"link", "set", "lo", "down"});
    }
    QElapsedTimer timer;
    timer.start();
    d.click("btnSalvar");
    const qint64 elapsed = timer.elapsed();
    if (pull.joinable())
        pull.join();
    QCOMPARE(d.errors.take(), QStringList{kNoAnswer});
    QVERIFY2(elapsed < Query::saveWaitMs - 20000, qPrintable(QString::number(elapsed)));
    QCOMPARE(w.qryAccount->State(), DataSetState::Editing);
    QCOMPARE(w.dbeEmail->text(), "dead@example.com");
    if (whileLocked)
        locker.exec("COMMIT");
    inside.reset();
}

QTEST_MAIN(TestWaits)
#include "tst_waits.moc"
