// Fault drills: a failing server and long use never crash the program, never write what the
// operator did not ask for, and never lose an edit silently.
#include "FakePeer.h"
#include "WindowDriver.h"
#include "crypto/Quorvanta.Crypto.h"

#include <QtTest>

#include <malloc.h>

#include <utility>
#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime; GCC ships no header for it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// Bytes of heap in use: the allocator's own count (ASan keeps freed memory in quarantine, so
// resident size would not tell).
std::size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

int connectedThreads(AdminLink& admin) {
    return admin.query("SHOW GLOBAL STATUS LIKE 'Threads_connected'").at(0).at(1)->toInt();
}

// How many of the given server threads are still connected. Counted by id, so that links of
// other suites running meanwhile do not count.
int stillConnected(AdminLink& admin, const QList<unsigned long>& threads) {
    QStringList ids;
    for (unsigned long thread : threads)
        ids << QString::number(thread);
    return admin
        .query(("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID IN (" +
                ids.join(',') + ")")
                   .toUtf8())
        .at(0)
        .at(0)
        ->toInt();
}

// Every statement a connection of the program sent is one the operator caused: the login's
// SET NAMES, the account SELECT, an UPDATE or INSERT of the row from "Salvar", and the quit.
void checkSent(TestDatabase& db, unsigned long thread, const QStringList& secrets) {
    for (const QString& line : db.admin().logOf(thread)) {
        const bool expected =
            line == "Query: SET NAMES 'utf8mb4'" || line == "Quit: " ||
            line.startsWith(
                "Query: SELECT \r\n    *\r\nFROM\r\n    autenticacao_account_quorvanta") ||
            line.startsWith("Query: UPDATE `autenticacao_account_quorvanta` SET ") ||
            line.startsWith("Query: INSERT INTO `autenticacao_account_quorvanta` ");
        QVERIFY2(expected, qPrintable(line));
        for (const QString& secret : secrets)
            QVERIFY2(!line.contains(secret), qPrintable(line));
    }
}

} // namespace

class TestDrills : public QObject {
    Q_OBJECT
private slots:
    void serverStoppedBeforeSalvar();
    void rowLockedByAnotherConnection();
    void tooManyConnections();
    void linkCut_data();
    void linkCut();
    void linkLostDuringSalvar_data();
    void linkLostDuringSalvar();
    void silentTlsPeer_data();
    void silentTlsPeer();
    void serverTextIsShownNotInterpreted();
    void twoHundredRounds();
};

void TestDrills::serverStoppedBeforeSalvar() {
    ScratchServer server;
    WindowDriver d(TestDatabase::standardTable, true, server.port());
    Tmain& w = *d.window;
    d.connectToServer();
    d.retype("dbeEmail", "kept@example.com");
    d.press(Qt::Key_Tab);
    server.stop();
    d.click("btnSalvar");
    QCOMPARE(d.errors.take(), QStringList{"Lost connection to MySQL server during query."});
    QCOMPARE(w.qryAccount->State(), DataSetState::Editing);
    QCOMPARE(w.qryAccountemail->AsString(), "kept@example.com");
    QCOMPARE(w.dbeEmail->text(), "kept@example.com");
    // The next press gives the next failure of the same dead link; nothing reconnects.
    d.click("btnSalvar");
    QCOMPARE(d.errors.take(), QStringList{"MySQL server has gone away."});

    server.start();
    d.click("btnConectar");
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(w.dbeEmail->text(), "ana@example.com");
    QCOMPARE(d.db.row().at(1).value(), "ana@example.com");
    QCOMPARE(
        d.db.admin().value("SELECT COUNT(*) FROM mysql.general_log WHERE argument LIKE 'UPDATE%'"),
        "0");
    checkSent(d.db, w.Conexao->threadId(), {});
}

void TestDrills::rowLockedByAnotherConnection() {
    ScratchServer server({"--innodb-lock-wait-timeout=1"});
    WindowDriver d(TestDatabase::standardTable, true, server.port());
    Tmain& w = *d.window;
    d.connectToServer();
    d.retype("dbeEmail", "locked@example.com");
    d.retype("dbeToken", "new token");
    AdminLink locker(server.port());
    locker.exec(
        "BEGIN; SELECT * FROM " + d.db.name() +
        ".autenticacao_account_quorvanta WHERE id_autenticacao_acount_quorvanta = 1 FOR UPDATE");
    d.click("btnSalvar");
    QCOMPARE(d.errors.take(),
             QStringList{"#HY000Lock wait timeout exceeded; try restarting transaction."});
    QCOMPARE(w.qryAccount->State(), DataSetState::Editing);
    QCOMPARE(w.qryAccountemail->AsString(), "locked@example.com");
    QCOMPARE(w.qryAccounttoken->AsString(), "new token");
    locker.exec("COMMIT");
    // Nothing was half-written: both columns still hold what they held.
    QCOMPARE(d.db.row().at(1).value(), "ana@example.com");
    QCOMPARE(d.db.row().at(3).value(), "tok-1");
    d.click("btnSalvar");
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(d.db.row().at(1).value(), "locked@example.com");
    QCOMPARE(d.db.row().at(3).value(), "new token");
    checkSent(d.db, w.Conexao->threadId(), {});
}

void TestDrills::tooManyConnections() {
    ScratchServer server({"--max-connections=10"}); // the server's least
    WindowDriver d(TestDatabase::standardTable, true, server.port());
    Tmain& w = *d.window;
    d.db.admin().exec(
        "CREATE USER 'operador'@'127.0.0.1' IDENTIFIED BY 'op-pass'; GRANT SELECT, UPDATE ON " +
        d.db.name() + ".* TO 'operador'@'127.0.0.1'");
    // Links of the same login fill every place the test's own admin link leaves.
    std::vector<std::unique_ptr<Connection>> holders;
    const int free = 10 - connectedThreads(d.db.admin());
    for (int i = 0; i < free; ++i) {
        holders.push_back(std::make_unique<Connection>());
        d.db.configure(*holders.back());
        holders.back()->setUsername("operador");
        holders.back()->setPassword("op-pass");
        holders.back()->Connect();
    }
    d.fillConnection(QString::number(server.port()), "operador", "op-pass");
    d.click("btnConectar");
    QCOMPARE(d.errors.take(), QStringList{"#08004Too many connections."});
    QVERIFY(!w.Conexao->Connected());
    QCOMPARE(w.qryAccount->State(), DataSetState::Closed);
    holders.pop_back();
    QTest::qWait(100);
    d.click("btnConectar");
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(w.qryAccount->State(), DataSetState::Editing);
}

void TestDrills::linkCut_data() {
    // Where the cut comes: so many bytes before the client's burst that is so many from its last.
    QTest::addColumn<int>("burstFromEnd");
    QTest::addColumn<int>("bytesBefore");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("loggedIn");         // the server logged the cut link in
    QTest::addColumn<QStringList>("serverSaw"); // and then saw these statements
    // A Conectar ends with the login, SET NAMES and the record set's SELECT, SET NAMES and the
    // SELECT each a burst of the client's bytes after the server's answer; the login keeps
    // its last byte back. Over TLS the handshake's bursts come first, and where the login's
    // own burst begins depends on when the server's session tickets arrive.
    QTest::newRow("during the login") << 2 << 1 << "Lost connection to MySQL server during query"
                                      << false << false << QStringList();
    QTest::newRow("during SET NAMES") << 2 << 0 << "Lost connection to MySQL server during query."
                                      << false << true << QStringList();
    QTest::newRow("during Open") << 1 << 0 << "Lost connection to MySQL server during query."
                                 << true << true << QStringList{"Query: SET NAMES 'utf8mb4'"};
}

// The link is cut where the client's bytes for a step begin: a Conectar through a recording
// proxy shows where that is, in bytes, so the same works whether the server takes up TLS or not.
void TestDrills::linkCut() {
    QFETCH(int, burstFromEnd);
    QFETCH(int, bytesBefore);
    QFETCH(QString, message);
    QFETCH(bool, connected);
    QFETCH(bool, loggedIn);
    QFETCH(QStringList, serverSaw);
    WindowDriver d;
    Tmain& w = *d.window;
    std::vector<std::size_t> bursts;
    {
        FakePeer recorder(TestServer::get().port, FakePeer::Recording{});
        d.fillConnection(QString::number(recorder.port()));
        d.click("btnConectar");
        QCOMPARE(d.errors.texts(), QStringList());
        QCOMPARE(w.dbeEmail->text(), "ana@example.com");
        bursts = recorder.bursts();
    }
    QVERIFY2(bursts.size() >= 3, qPrintable(QString::number(bursts.size())));
    FakePeer proxy(TestServer::get().port,
                   FakePeer::CutAfterBytes{bursts[bursts.size() - std::size_t(burstFromEnd)] -
                                           std::size_t(bytesBefore)});
    d.retype("edtPorta", QString::number(proxy.port()));
    d.click("btnConectar");
    const QStringList shown = d.errors.take();
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown[0].startsWith(message), qPrintable(shown[0]));
    QCOMPARE(w.Conexao->Connected(), connected);
    QCOMPARE(w.qryAccount->State(), DataSetState::Closed);
    QCOMPARE(w.dbeEmail->text(), QString());
    // The server saw the steps before the cut, and nothing of the one it cut.
    const auto logins = d.db.admin().query(
        "SELECT thread_id FROM mysql.general_log WHERE command_type = 'Connect' AND argument "
        "LIKE '% on " +
        d.db.name() + " %' ORDER BY thread_id");
    QCOMPARE(logins.size(), loggedIn ? 2u : 1u); // the recorded Conectar's, and the cut one's
    if (loggedIn)
        QCOMPARE(d.db.admin().logOf(logins.back().at(0)->toULong()), serverSaw);
    // Straight to the server, "Conectar" works again.
    d.retype("edtPorta", QString::number(TestServer::get().port));
    d.click("btnConectar");
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(w.dbeEmail->text(), "ana@example.com");
}

void TestDrills::linkLostDuringSalvar_data() {
    QTest::addColumn<int>("how");
    QTest::addColumn<bool>("afterUpdate"); // the link is lost once the server ran the UPDATE
    for (const auto& [name, how] :
         {std::pair{"FIN", FakePeer::HangUp::Fin}, std::pair{"reset", FakePeer::HangUp::Reset}}) {
        QTest::addRow("%s after the UPDATE went out", name) << int(how) << true;
        QTest::addRow("%s before Salvar", name) << int(how) << false;
    }
}

// A proxy passes Salvar's UPDATE to the server, holds back its answer and closes the link (with
// a FIN or a reset): the row was changed, and the error box says that it may have been, as when
// the server does not answer in time. A link closed before Salvar sent anything fails as before:
// nothing was written. The edit stays either way, and Conectar shows the row as stored.
void TestDrills::linkLostDuringSalvar() {
    QFETCH(int, how);
    QFETCH(bool, afterUpdate);
    WindowDriver d;
    Tmain& w = *d.window;
    FakePeer proxy(TestServer::get().port, FakePeer::HangsUp{});
    d.fillConnection(QString::number(proxy.port()));
    d.click("btnConectar");
    QCOMPARE(d.errors.texts(), QStringList());
    d.retype("dbeEmail", "lost@example.com");
    d.press(Qt::Key_Tab);
    proxy.hangUp(FakePeer::HangUp(how), afterUpdate);
    if (!afterUpdate)
        QTest::qWait(300); // the close has arrived, and the link has been quiet a while
    d.click("btnSalvar");
    const QStringList shown = d.errors.take();
    QCOMPARE(shown.size(), 1);
    const QString unknown = "The connection was lost before the server answered. The row may or "
                            "may not have been changed; Conectar shows it as stored.";
    if (afterUpdate) {
        QCOMPARE(shown[0], unknown);
        QCOMPARE(d.db.row().at(1).value(), "lost@example.com");
    } else {
        QVERIFY2(shown[0] == "Lost connection to MySQL server during query." ||
                     shown[0] == "MySQL server has gone away.",
                 qPrintable(shown[0]));
        QCOMPARE(d.db.row().at(1).value(), "ana@example.com");
    }
    QCOMPARE(w.qryAccount->State(), DataSetState::Editing);
    QCOMPARE(w.dbeEmail->text(), "lost@example.com");
    // Nothing more goes over the lost link: the next Salvar says it is gone.
    d.click("btnSalvar");
    QCOMPARE(d.errors.take(), QStringList{"MySQL server has gone away."});
    d.retype("edtPorta", QString::number(TestServer::get().port));
    d.click("btnConectar");
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(w.dbeEmail->text(), afterUpdate ? "lost@example.com" : "ana@example.com");
}

void TestDrills::silentTlsPeer_data() {
    using Silence = FakePeer::LoginAsk::Silence;
    QTest::addColumn<int>("silentAt");
    QTest::newRow("before the TLS handshake") << int(Silence::BeforeTls);
    QTest::newRow("at Open, inside TLS") << int(Silence::AtOpen);
}

// A peer that offers TLS and then falls silent: the error box comes within the bound, the next
// "Conectar" to a real server works, and the window still closes.
void TestDrills::silentTlsPeer() {
    QFETCH(int, silentAt);
    PeerCertificate certificate;
    FakePeer::LoginAsk ask{"mysql_native_password", false, certificate.certificate(),
                           certificate.key()};
    ask.silentAt = FakePeer::LoginAsk::Silence(silentAt);
    FakePeer peer(ask);
    WindowDriver d;
    Tmain& w = *d.window;
    d.fillConnection(QString::number(peer.port()));
    QElapsedTimer timer;
    timer.start();
    d.click("btnConectar");
    const qint64 elapsed = timer.elapsed();
    QCOMPARE(d.errors.take(),
             QStringList{"Lost connection to MySQL server during query\r\nConnection timed out."});
    // 15 s, on a machine that may be loaded.
    QVERIFY2(elapsed >= 14500 && elapsed < 25000, qPrintable(QString::number(elapsed)));
    QVERIFY(peer.tlsRequested());
    QCOMPARE(w.qryAccount->State(), DataSetState::Closed);

    d.retype("edtPorta", QString::number(TestServer::get().port));
    d.click("btnConectar");
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(w.dbeEmail->text(), "ana@example.com");
    const unsigned long thread = w.Conexao->threadId();
    QVERIFY(w.close());
    QVERIFY(!w.isVisible());
    d.window.reset();
    QTRY_COMPARE(d.sent(thread), QStringList{"Quit: "});
}

void TestDrills::serverTextIsShownNotInterpreted() {
    // A table name with markup and format characters comes back inside the server's text.
    WindowDriver d;
    Tmain& w = *d.window;
    d.fillConnection(QString::number(TestServer::get().port));
    d.retype("edtBanco", "<b>%1 %s</b>");
    d.click("btnConectar");
    QCOMPARE(d.errors.take(), QStringList{"#42000Unknown database '<b>%1 %s</b>'"});
    QVERIFY(!w.Conexao->Connected());
}

void TestDrills::twoHundredRounds() {
    WindowDriver d;
    Tmain& w = *d.window;
    AdminLink observer;
    std::size_t heapAtRound20 = 0;
    QStringList passwords;
    QList<unsigned long> threads;
    for (int round = 1; round <= 200; ++round) {
        if (round == 1)
            d.connectToServer();
        else
            d.click("btnConectar");
        threads << w.Conexao->threadId();
        d.retype("dbeEmail", QString("round%1@example.com").arg(round));
        if (round % 10 == 0) {
            passwords << QString("senha-da-rodada-%1").arg(round);
            d.click("btnTrocarSenha");
            d.type(passwords.back());
        }
        d.click("btnSalvar");
        if (round == 20)
            heapAtRound20 = heapInUse();
    }
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(d.db.row().at(1).value(), "round200@example.com");
    QCOMPARE(d.db.row().at(2).value(), TCryptoQuorvanta::MD5(passwords.back()).toLatin1());
    const std::size_t heapAtRound200 = heapInUse();
    const qint64 growth = qint64(heapAtRound200) - qint64(heapAtRound20);
    QVERIFY2(growth < 512 * 1024, qPrintable(QString("heap grew by %1 bytes").arg(growth)));
    // One link of ours is open; every earlier one was ended.
    QTRY_COMPARE(stillConnected(observer, threads.mid(0, threads.size() - 1)), 0);
    QCOMPARE(stillConnected(observer, {threads.back()}), 1);
    d.window.reset();
    QTRY_COMPARE(stillConnected(observer, threads), 0);
    for (unsigned long thread : threads)
        checkSent(d.db, thread, passwords);
}

QTEST_MAIN(TestDrills)
#include "tst_drills.moc"
