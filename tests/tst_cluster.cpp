// Drills against replicated servers on the loopback: a two-node Galera cluster and a primary with
// a read-only replica. What "Salvar" reports is what the servers hold, a refused save keeps the
// edits, and every refusal shows the server's own text.
#include "FakePeer.h"
#include "TestPorts.h"
#include "WindowDriver.h"

#include <mysql.h>

#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <chrono>
#include <memory>
#include <thread>

namespace {

using Row = QList<QByteArray>;

// The e-mail and the token of the row of key 1, as the link sees them.
Row accountRow(AdminLink& link, const QByteArray& database) {
    const auto rows = link.query("SELECT email, token FROM " + database +
                                 ".autenticacao_account_quorvanta "
                                 "WHERE id_autenticacao_acount_quorvanta = 1");
    if (rows.size() != 1)
        return {};
    return {rows[0][0].value_or("NULL"), rows[0][1].value_or("NULL")};
}

QByteArray status(AdminLink& link, const QByteArray& name) {
    return link.query("SHOW STATUS LIKE '" + name + "'").at(0).at(1).value_or("");
}

// A link that reads a node's data only once the node has applied everything the cluster
// committed before the read (a causal read).
struct CausalLink : AdminLink {
    explicit CausalLink(int port) : AdminLink(port) { exec("SET SESSION wsrep_sync_wait = 1"); }
};

// A plain client link for statements that may fail, usable from a thread of the drill's own.
class Link {
public:
    explicit Link(int port) : mysql_(mysql_init(nullptr)) {
        const TestServer& s = TestServer::get();
        if (!mysql_real_connect(mysql_, s.host.toUtf8(), s.admin.toUtf8(), s.adminPassword.toUtf8(),
                                nullptr, static_cast<unsigned>(port), nullptr, 0))
            qFatal("link to port %d failed: %s", port, mysql_error(mysql_));
    }
    ~Link() { mysql_close(mysql_); }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // The server's error text, empty when the statement succeeded; any result is read and dropped.
    QByteArray run(const QByteArray& sql) {
        if (mysql_real_query(mysql_, sql.constData(), static_cast<unsigned long>(sql.size())) != 0)
            return mysql_error(mysql_);
        mysql_free_result(mysql_store_result(mysql_));
        return {};
    }
    QByteArray value(const QByteArray& sql) {
        QByteArray out;
        if (mysql_real_query(mysql_, sql.constData(), static_cast<unsigned long>(sql.size())) == 0)
            if (MYSQL_RES* res = mysql_store_result(mysql_)) {
                if (MYSQL_ROW r = mysql_fetch_row(res); r && r[0])
                    out = r[0];
                mysql_free_result(res);
            }
        return out;
    }

private:
    MYSQL* mysql_;
};

int runScript(const QString& name, const QStringList& arguments) {
    QProcess script;
    script.setProcessChannelMode(QProcess::ForwardedChannels);
    script.start(qEnvironmentVariable("QUORVANTA_TEST_SCRIPTS") + "/" + name, arguments);
    script.waitForFinished(300000);
    return script.exitStatus() == QProcess::NormalExit ? script.exitCode() : -1;
}

// Two Galera nodes of the suite's own (scripts/galera.sh): B outweighs A, so A alone is the
// non-primary side.
class GaleraCluster {
public:
    GaleraCluster() : portA_(TestPorts::take()), portB_(TestPorts::take()) {
        char pattern[] = "/tmp/quorvanta-cluster.XXXXXX";
        dir_ = QString::fromLocal8Bit(mkdtemp(pattern));
        // The cluster's own ports come from the suite's range too.
        QStringList arguments{"start", dir_, QString::number(portA_), QString::number(portB_)};
        for (int i = 0; i < 6; ++i)
            arguments << QString::number(TestPorts::take());
        if (runScript("galera.sh", arguments) != 0) {
            runScript("galera.sh", {"stop", dir_});
            qFatal("the Galera cluster did not start");
        }
    }
    ~GaleraCluster() {
        runScript("galera.sh", {"stop", dir_});
        QDir(dir_).removeRecursively();
    }
    GaleraCluster(const GaleraCluster&) = delete;
    GaleraCluster& operator=(const GaleraCluster&) = delete;

    int portA() const { return portA_; }
    int portB() const { return portB_; }

private:
    QString dir_;
    int portA_;
    int portB_;
};

// Node A cut off from the cluster until the end of the scope, then back in it and synced.
class Isolation {
public:
    explicit Isolation(int port) : link_(port) {
        link_.exec("SET GLOBAL wsrep_provider_options = 'gmcast.isolate=1'");
    }
    ~Isolation() {
        link_.exec("SET GLOBAL wsrep_provider_options = 'gmcast.isolate=0'");
        for (int i = 0; i < 600 && status(link_, "wsrep_local_state_comment") != "Synced"; ++i)
            QTest::qWait(100);
    }
    Isolation(const Isolation&) = delete;
    Isolation& operator=(const Isolation&) = delete;

    AdminLink& link() { return link_; }

private:
    AdminLink link_;
};

} // namespace

class TestCluster : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void savedOnAIsReadOnB();
    void concurrentChangeOnB_data();
    void concurrentChangeOnB();
    void nodeCutOff();
    void readOnlyReplica();

private:
    std::unique_ptr<GaleraCluster> cluster_;
};

void TestCluster::initTestCase() {
    cluster_ = std::make_unique<GaleraCluster>();
    AdminLink a(cluster_->portA());
    QCOMPARE(status(a, "wsrep_cluster_size"), "2");
    QCOMPARE(status(a, "wsrep_cluster_status"), "Primary");
}

void TestCluster::cleanupTestCase() {
    cluster_.reset();
}

void TestCluster::savedOnAIsReadOnB() {
    WindowDriver d(TestDatabase::standardTable, true, cluster_->portA());
    Tmain& w = *d.window;
    CausalLink onB(cluster_->portB());
    QCOMPARE(accountRow(onB, d.db.name()), (Row{"ana@example.com", "tok-1"}));
    d.connectToServer();
    d.retype("dbeEmail", "cluster@example.com");
    d.retype("dbeToken", "token saved on A");
    d.click("btnSalvar");
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(w.qryAccount->State(), DataSetState::Browsing);
    // Closed straight after "Salvar": the save was committed in the cluster, not held open.
    d.window.reset();
    QCOMPARE(accountRow(onB, d.db.name()), (Row{"cluster@example.com", "token saved on A"}));
}

void TestCluster::concurrentChangeOnB_data() {
    QTest::addColumn<bool>("inFlight");
    QTest::addColumn<int>("retries"); // node A's wsrep_retry_autocommit; 1 is the server default
    QTest::addColumn<bool>("refused");
    // B's change has been applied on A before "Salvar": the save overwrites the columns it
    // changed, as on one server, and B's other change stays.
    QTest::newRow("arrived before the save") << false << 1 << false;
    // B's change reaches A while A's UPDATE is still running (a trigger holds it on node A
    // alone): node A aborts the UPDATE for B's write, SQL state 40001. By default the server
    // runs the statement again by itself, after B's change; without that retry it refuses.
    QTest::newRow("arrives during the save, retried") << true << 1 << false;
    QTest::newRow("arrives during the save, no retry") << true << 0 << true;
}

void TestCluster::concurrentChangeOnB() {
    QFETCH(bool, inFlight);
    QFETCH(int, retries);
    QFETCH(bool, refused);
    AdminLink nodeA(cluster_->portA());
    nodeA.exec("SET GLOBAL wsrep_retry_autocommit = " + QByteArray::number(retries));
    const auto restore = qScopeGuard([&] { nodeA.exec("SET GLOBAL wsrep_retry_autocommit = 1"); });
    WindowDriver d(TestDatabase::standardTable, true, cluster_->portA());
    Tmain& w = *d.window;
    CausalLink onA(cluster_->portA());
    CausalLink onB(cluster_->portB());
    const QByteArray table = d.db.name() + ".autenticacao_account_quorvanta";
    const QByteArray changeOnB = "UPDATE " + table +
                                 " SET email = 'from-b@example.com', token = 'token from B' "
                                 "WHERE id_autenticacao_acount_quorvanta = 1";
    const Row onlyB{"from-b@example.com", "token from B"};
    const Row aOverB{"from-a@example.com", "token from B"};
    if (inFlight)
        d.db.admin().exec("CREATE TRIGGER " + d.db.name() + ".slow_on_a BEFORE UPDATE ON " + table +
                          " FOR EACH ROW SET @slept = IF(@@wsrep_node_name = 'a', SLEEP(3), 0)");
    QCOMPARE(accountRow(onB, d.db.name()), (Row{"ana@example.com", "tok-1"}));
    const int abortsBefore = status(nodeA, "wsrep_local_bf_aborts").toInt();
    d.connectToServer();
    d.retype("dbeEmail", "from-a@example.com");
    d.press(Qt::Key_Tab);

    if (!inFlight) {
        onB.exec(changeOnB);
        QCOMPARE(accountRow(onA, d.db.name()), onlyB);
        d.click("btnSalvar");
    } else {
        const unsigned long saver = w.Conexao->threadId();
        QByteArray changeOnBError = "not run";
        std::thread other([&] {
            Link watcher(cluster_->portA());
            const QByteArray running =
                "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " +
                QByteArray::number(qulonglong(saver)) + " AND STATE = 'User sleep'";
            for (int i = 0; i < 600 && watcher.value(running) != "1"; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            changeOnBError = Link(cluster_->portB()).run(changeOnB);
        });
        d.click("btnSalvar");
        other.join();
        QCOMPARE(changeOnBError, QByteArray());
    }
    // Only a save that was running when B's write came was aborted for it.
    QCOMPARE(status(nodeA, "wsrep_local_bf_aborts").toInt() - abortsBefore, inFlight ? 1 : 0);

    const QStringList shown = d.errors.take();
    const Row stored = accountRow(onA, d.db.name());
    QCOMPARE(accountRow(onB, d.db.name()), stored);
    if (!refused) {
        QCOMPARE(shown, QStringList());
        QCOMPARE(w.qryAccount->State(), DataSetState::Browsing);
        QCOMPARE(stored, aOverB);
    } else {
        QCOMPARE(shown, QStringList{"#40001Deadlock found when trying to get lock; try restarting "
                                    "transaction."});
        // Nothing of A's edit was written, and the edit is still there to save again.
        QCOMPARE(stored, onlyB);
        QCOMPARE(w.qryAccount->State(), DataSetState::Editing);
        QCOMPARE(w.qryAccountemail->AsString(), "from-a@example.com");
        QCOMPARE(w.dbeEmail->text(), "from-a@example.com");
        d.click("btnSalvar");
        QCOMPARE(d.errors.texts(), QStringList());
        QCOMPARE(accountRow(onA, d.db.name()), aOverB);
        QCOMPARE(accountRow(onB, d.db.name()), aOverB);
    }
    // The next "Conectar" shows what both nodes hold.
    d.click("btnConectar");
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(w.dbeEmail->text(), "from-a@example.com");
    QCOMPARE(w.dbeToken->toPlainText(), "token from B");
}

void TestCluster::nodeCutOff() {
    WindowDriver d(TestDatabase::standardTable, true, cluster_->portA());
    Tmain& w = *d.window;
    CausalLink onB(cluster_->portB());
    const QString notReady = "#08S01WSREP has not yet prepared node for application use.";
    d.connectToServer();
    d.retype("dbeEmail", "cut-off@example.com");
    d.press(Qt::Key_Tab);
    {
        Isolation cut(cluster_->portA());
        QTRY_COMPARE_WITH_TIMEOUT(status(cut.link(), "wsrep_cluster_status"), "non-Primary", 30000);
        QCOMPARE(status(onB, "wsrep_cluster_status"), "Primary");

        d.click("btnSalvar");
        QCOMPARE(d.errors.take(), QStringList{notReady});
        QCOMPARE(w.qryAccount->State(), DataSetState::Editing);
        QCOMPARE(w.qryAccountemail->AsString(), "cut-off@example.com");
        QCOMPARE(w.dbeEmail->text(), "cut-off@example.com");
        QCOMPARE(accountRow(onB, d.db.name()), (Row{"ana@example.com", "tok-1"}));

        // "Conectar" on the cut-off node: the login passes, loading the row does not.
        d.click("btnConectar");
        QCOMPARE(d.errors.take(), QStringList{notReady});
        QCOMPARE(w.qryAccount->State(), DataSetState::Closed);
        QCOMPARE(w.dbeEmail->text(), QString());

        // Node B, the primary component, takes the save meanwhile.
        d.retype("edtPorta", QString::number(cluster_->portB()));
        d.click("btnConectar");
        QCOMPARE(d.errors.texts(), QStringList());
        QCOMPARE(w.dbeEmail->text(), "ana@example.com");
        d.retype("dbeEmail", "saved-on-b@example.com");
        d.click("btnSalvar");
        QCOMPARE(d.errors.texts(), QStringList());
    }
    // Back in the cluster, node A has caught up and its own refused save left no trace.
    CausalLink onA(cluster_->portA());
    QCOMPARE(status(onA, "wsrep_cluster_status"), "Primary");
    QCOMPARE(accountRow(onA, d.db.name()), (Row{"saved-on-b@example.com", "tok-1"}));
    d.retype("edtPorta", QString::number(cluster_->portA()));
    d.click("btnConectar");
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(w.dbeEmail->text(), "saved-on-b@example.com");
}

void TestCluster::readOnlyReplica() {
    ScratchServer primary({"--log-bin=binlog", "--server-id=1", "--binlog-format=ROW"});
    ScratchServer replica({"--server-id=2", "--read-only"});
    AdminLink toPrimary(primary.port());
    AdminLink toReplica(replica.port());
    toPrimary.exec("CREATE USER 'replicador'@'127.0.0.1' IDENTIFIED BY 'repl-pass';"
                   "GRANT REPLICATION SLAVE ON *.* TO 'replicador'@'127.0.0.1'");
    // The replica starts where the primary is now; both were set up alike by the script.
    toReplica.exec("SET GLOBAL gtid_slave_pos = '" +
                   toPrimary.value("SELECT @@gtid_binlog_pos").value_or("") +
                   "'; CHANGE MASTER TO MASTER_HOST = '127.0.0.1', MASTER_PORT = " +
                   QByteArray::number(primary.port()) +
                   ", MASTER_USER = 'replicador', MASTER_PASSWORD = 'repl-pass', "
                   "MASTER_USE_GTID = slave_pos; START SLAVE");
    const auto caughtUp = [&] {
        return toReplica.value("SELECT MASTER_GTID_WAIT('" +
                               toPrimary.value("SELECT @@gtid_binlog_pos").value_or("") +
                               "', 30)") == "0";
    };

    WindowDriver d(TestDatabase::standardTable, true, primary.port());
    Tmain& w = *d.window;
    // An operator's login without SUPER or READ ONLY ADMIN, which would write past read_only.
    toPrimary.exec("CREATE USER 'operador'@'127.0.0.1' IDENTIFIED BY 'op-pass';"
                   "GRANT SELECT, UPDATE ON " +
                   d.db.name() + ".* TO 'operador'@'127.0.0.1'");
    QVERIFY(caughtUp());
    QCOMPARE(accountRow(toReplica, d.db.name()), (Row{"ana@example.com", "tok-1"}));

    d.fillConnection(QString::number(replica.port()), "operador", "op-pass");
    d.click("btnConectar");
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(w.dbeEmail->text(), "ana@example.com");
    d.retype("dbeEmail", "replica@example.com");
    d.click("btnSalvar");
    QCOMPARE(d.errors.take(),
             QStringList{"#HY000The MariaDB server is running with the --read-only option so "
                         "it cannot execute this statement."});
    QCOMPARE(w.qryAccount->State(), DataSetState::Editing);
    QCOMPARE(w.qryAccountemail->AsString(), "replica@example.com");
    QCOMPARE(w.dbeEmail->text(), "replica@example.com");
    QCOMPARE(accountRow(toReplica, d.db.name()), (Row{"ana@example.com", "tok-1"}));
    QCOMPARE(accountRow(toPrimary, d.db.name()), (Row{"ana@example.com", "tok-1"}));

    // Against the primary: "Conectar" reloads the row (dropping the unsaved edit, as always),
    // the edit is typed again and lands, and the replica follows.
    d.retype("edtPorta", QString::number(primary.port()));
    d.click("btnConectar");
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(w.dbeEmail->text(), "ana@example.com");
    d.retype("dbeEmail", "replica@example.com");
    d.click("btnSalvar");
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(accountRow(toPrimary, d.db.name()), (Row{"replica@example.com", "tok-1"}));
    QVERIFY(caughtUp());
    QCOMPARE(accountRow(toReplica, d.db.name()), (Row{"replica@example.com", "tok-1"}));
}

QTEST_MAIN(TestCluster)
#include "tst_cluster.moc"
