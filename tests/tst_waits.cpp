// The window's waits for the server as the operator meets them: Salvar's bound on a link that
// went silent or dead, a close request made while Conectar or Salvar waits, what a write the
// server refused leaves held at the server, and a wait the operator stops with Esc or the stop
// button.
#include "FakePeer.h"
#include "MessageOf.h"
#include "WindowDriver.h"
#include "app/WindowWait.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <qpa/qwindowsysteminterface.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

const QString kNoAnswer = "The server did not answer in time, and the connection was closed. The "
                          "row may or may not have been changed; Conectar shows it as stored.";

// The window system's close request (the window manager's close button), sent from another
// thread after a while, when the window's own thread is blocked in a wait.
std::thread closeRequestAfter(QWidget& window, int ms) {
    QWindow* handle = window.windowHandle();
    return std::thread([handle, ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        QWindowSystemInterface::handleCloseEvent(handle);
    });
}

bool threadAlive(AdminLink& admin, unsigned long thread) {
    return admin.value("SELECT COUNT(*) FROM information_schema.processlist WHERE id = " +
                       QByteArray::number(qulonglong(thread))) != "0";
}

QByteArray lockRow(const TestDatabase& db) {
    return "BEGIN; SELECT * FROM " + db.name() +
           ".autenticacao_account_quorvanta WHERE id_autenticacao_acount_quorvanta = 1 FOR UPDATE";
}

// A peer that accepts one link and never says anything, and notes when the client closes it.
class SilentPeer {
public:
    SilentPeer() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            listen(listener_, 4) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            qFatal("no listener");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            const int link = accept(listener_, nullptr, nullptr);
            if (link < 0)
                return;
            accepted_ = true;
            char byte;
            while (recv(link, &byte, 1, 0) > 0) {
            }
            closedAt_ = std::chrono::steady_clock::now();
            closed_ = true;
            ::close(link);
        });
    }
    ~SilentPeer() {
        shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    int port() const { return port_; }
    bool accepted() const { return accepted_; }
    // Whether the client closed its link, and when.
    bool closed() const { return closed_; }
    std::chrono::steady_clock::time_point closedAt() const { return closedAt_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> accepted_{false};
    std::atomic<bool> closed_{false};
    std::chrono::steady_clock::time_point closedAt_;
    std::thread thread_;
};

// What the window shows while it waits, seen from within the wait, where a stop is then given.
struct SeenInTheWait {
    bool panelShown = false;
    QString line;
    QString stopName;
    QString focus;
    bool busyCursor = false;
};

SeenInTheWait lookAtTheWait(Tmain& w) {
    SeenInTheWait seen;
    auto* panel = w.findChild<QWidget*>("pnlEspera");
    auto* line = w.findChild<QLabel*>("lblEspera");
    auto* stop = w.findChild<QPushButton*>("btnParar");
    seen.panelShown = panel && panel->isVisible() && line && stop && stop->isVisible();
    if (line)
        seen.line = QAccessible::queryAccessibleInterface(line)->text(QAccessible::Name);
    if (stop)
        seen.stopName = QAccessible::queryAccessibleInterface(stop)->text(QAccessible::Name);
    seen.focus = w.focusWidget() ? w.focusWidget()->objectName() : "";
    const QCursor* cursor = QGuiApplication::overrideCursor();
    seen.busyCursor =
        cursor && (cursor->shape() == Qt::BusyCursor || cursor->shape() == Qt::WaitCursor);
    return seen;
}

// How the operator stops a wait: Esc, a click on the stop button, or Space on it (it has the
// focus).
enum class StopBy { Esc, Click, Space };

// Gives the stop after `ms` into the handler's wait, as real key and mouse events; notes what
// the window showed then and when the stop was given.
void stopAfter(Tmain& w, int ms, StopBy how, SeenInTheWait& seen, QElapsedTimer& stoppedAt) {
    QTimer::singleShot(ms, &w, [&w, how, &seen, &stoppedAt] {
        seen = lookAtTheWait(w);
        stoppedAt.start();
        auto* stop = w.findChild<QPushButton*>("btnParar");
        switch (how) {
        case StopBy::Esc:
            QTest::keyClick(w.focusWidget() ? w.focusWidget() : &w, Qt::Key_Escape);
            break;
        case StopBy::Click: // as the window system delivers it, to the window
            if (stop)
                QTest::mouseClick(w.windowHandle(), Qt::LeftButton, {},
                                  stop->mapTo(&w, stop->rect().center()));
            break;
        case StopBy::Space:
            QTest::keyClick(w.focusWidget() ? w.focusWidget() : &w, Qt::Key_Space);
            break;
        }
    });
}

// When anything of a wait first showed, in ms from the object's making (-1: never): the waiting
// strip, the busy cursor, the focus on the stop button.
class WaitShown : public QObject {
public:
    WaitShown() {
        since_.start();
        qApp->installEventFilter(this);
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
            if (now && now->objectName() == "btnParar")
                note(stopFocused);
        });
    }
    ~WaitShown() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* target, QEvent* event) override {
        if (event->type() == QEvent::Show &&
            (target->objectName() == "pnlEspera" || target->objectName() == "btnParar"))
            note(stripShown);
        if (QGuiApplication::overrideCursor())
            note(busyCursor);
        return false;
    }
    qint64 stripShown = -1;
    qint64 busyCursor = -1;
    qint64 stopFocused = -1;

private:
    void note(qint64& first) {
        if (first < 0)
            first = since_.elapsed();
    }
    QElapsedTimer since_;
};

// Nothing, or not before the wait has lasted a slice: on a busy machine even a quick server's
// answer may take that long.
bool notBeforeASlice(qint64 ms) {
    return ms < 0 || ms >= server_link::sliceMs;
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
    void closeRequestDuringConectar();
    void closeRequestDuringSalvarOnALockedRow();
    void refusedWriteWithAutocommitOff();
    void stopConectar_data();
    void stopConectar();
    void inputDuringAWaitIsDropped();
    void stopSalvarOnALockedRow_data();
    void stopSalvarOnALockedRow();
    void stoppedWaitIsAFailureOfItsOwn();
    void quickAnswerShowsNoWait_data();
    void quickAnswerShowsNoWait();
};

void TestWaits::silentAfterTheWrite_data() {
    QTest::addColumn<int>("swallowed");
    QTest::addColumn<bool>("closeRequest"); // made during the wait
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("statement swallowed, window closed during the wait")
        << int(FakePeer::Swallow::Statements) << true << QByteArray("ana@example.com");
    QTest::newRow("answer swallowed")
        << int(FakePeer::Swallow::Answers) << false << QByteArray("silent@example.com");
}

// A proxy passes the login and the read, then nothing more of Salvar's UPDATE or of its answer,
// holding both links open: the error box comes at the bound, the link is closed, and the edit
// stays; Conectar then shows the row as stored. A close request made meanwhile closes the
// window after the box, and nothing more reaches the server.
void TestWaits::silentAfterTheWrite() {
    QFETCH(int, swallowed);
    QFETCH(bool, closeRequest);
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
    std::thread closer;
    if (closeRequest) {
        d.errors.readFor(300);
        closer = closeRequestAfter(w, 2000);
    }
    QElapsedTimer timer;
    timer.start();
    d.click("btnSalvar");
    const qint64 elapsed = timer.elapsed();
    if (closer.joinable())
        closer.join();
    QCOMPARE(d.errors.take(), QStringList{kNoAnswer});
    QVERIFY2(elapsed >= Query::saveWaitMs - 1000 && elapsed < 65000,
             qPrintable(QString::number(elapsed)));
    // The link is closed at the server too (the proxy passes its end on).
    QTRY_VERIFY(!threadAlive(d.db.admin(), thread));
    QCOMPARE(d.db.row().at(1).value(), stored);
    const QStringList sent = d.sent(thread);
    if (closeRequest) {
        QVERIFY(!w.isVisible());
        d.window.reset();
        QCOMPARE(d.sent(thread), QStringList());
        return;
    }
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

// An impatient operator during Conectar's wait for a peer that never greets: a second click on
// "Conectar" is dropped, as the error box would drop it, and the close request closes the
// window once the wait has ended in its error box.
void TestWaits::closeRequestDuringConectar() {
    WindowDriver d;
    Tmain& w = *d.window;
    QWindow* handle = w.windowHandle();
    const QPointF at = w.btnConectar->mapTo(&w, w.btnConectar->rect().center());
    const QPointF global = handle->mapToGlobal(at);
    std::atomic<int> accepted{0};
    FakePeer peer(FakePeer::Behaviour::Silent, [&] {
        if (++accepted > 1)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
            QWindowSystemInterface::handleMouseEvent(
                handle, at, global,
                type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::LeftButton,
                type);
        QWindowSystemInterface::handleCloseEvent(handle);
    });
    d.fillConnection(QString::number(peer.port()));
    d.errors.readFor(300);
    d.click("btnConectar");
    QCOMPARE(d.errors.take(),
             QStringList{"Lost connection to MySQL server during query\r\nConnection timed out."});
    QCOMPARE(accepted.load(), 1);
    QVERIFY(!w.isVisible());
    QVERIFY(!w.Conexao->Connected());
}

// Salvar outwaits another program's row lock for as long as a server's own lock wait timeout
// (50 s by default), and shows its answer; a close request made meanwhile closes the window
// after that box, and nothing is written.
void TestWaits::closeRequestDuringSalvarOnALockedRow() {
    WindowDriver d;
    Tmain& w = *d.window;
    d.connectToServer();
    const unsigned long thread = w.Conexao->threadId();
    d.retype("dbeEmail", "blocked@example.com");
    d.press(Qt::Key_Tab);
    AdminLink locker;
    QCOMPARE(locker.value("SELECT @@innodb_lock_wait_timeout"), "50");
    locker.exec(lockRow(d.db));
    d.errors.readFor(300);
    std::thread closer = closeRequestAfter(w, 2000);
    QElapsedTimer timer;
    timer.start();
    d.click("btnSalvar");
    const qint64 elapsed = timer.elapsed();
    closer.join();
    QCOMPARE(d.errors.take(),
             QStringList{"#HY000Lock wait timeout exceeded; try restarting transaction."});
    QVERIFY2(elapsed >= 49000, qPrintable(QString::number(elapsed)));
    QVERIFY(!w.isVisible());
    locker.exec("COMMIT");
    d.window.reset();
    QCOMPARE(d.db.row().at(1).value(), "ana@example.com");
    // The quit gets no answer: the server logs it once it has read it, which on a busy machine
    // is a moment after the window closed.
    QTRY_COMPARE(d.sent(thread).value(1), "Quit: ");
    const QStringList sent = d.sent(thread);
    QCOMPARE(sent.size(), 2);
    QVERIFY2(sent[0].startsWith("Query: UPDATE "), qPrintable(sent[0]));
}

// With autocommit off, an UPDATE the server refuses (a character the latin1 column lacks, in
// strict mode) is rolled back at once: another program updates the row straight away, and the
// edit stays in the boxes.
void TestWaits::refusedWriteWithAutocommitOff() {
    ScratchServer server({"--autocommit=0"});
    WindowDriver d(TestDatabase::standardTable, false, server.port());
    Tmain& w = *d.window;
    const QByteArray table = d.db.name() + ".autenticacao_account_quorvanta";
    d.db.admin().exec("SET SESSION autocommit = 1; INSERT INTO " + table +
                      " VALUES (1, 'ana@example.com', 's', 'tok-1', '2027-12-31')");
    d.connectToServer();
    d.retype("dbeEmail", QString::fromUtf8("жанна@example.com"));
    d.press(Qt::Key_Tab);
    d.click("btnSalvar");
    const QStringList shown = d.errors.take();
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown[0].contains("Incorrect string value"), qPrintable(shown[0]));
    QCOMPARE(w.qryAccount->State(), DataSetState::Editing);
    QCOMPARE(w.dbeEmail->text(), QString::fromUtf8("жанна@example.com"));

    Connection other;
    d.db.configure(other);
    other.Connect();
    other.execute("SET SESSION innodb_lock_wait_timeout = 1");
    QCOMPARE(messageOf([&] {
                 other.execute("UPDATE " + table +
                               " SET token = 'other' WHERE "
                               "id_autenticacao_acount_quorvanta = 1");
                 other.execute("COMMIT");
             }),
             "<no error>");
    QCOMPARE(d.db.row().at(3).value(), "other");
    // The window's link stays usable: a value the column can hold is saved.
    d.retype("dbeEmail", "joana@example.com");
    d.click("btnSalvar");
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(d.db.row().at(1).value(), "joana@example.com");
}

void TestWaits::stopConectar_data() {
    QTest::addColumn<int>("how");
    QTest::newRow("Esc") << int(StopBy::Esc);
    QTest::newRow("click on Parar") << int(StopBy::Click);
    QTest::newRow("Space on Parar, which has the focus") << int(StopBy::Space);
}

// Conectar waits for a peer that never greets: the window shows what it waits for, and a stop
// ends the wait within a second, the link closed at the peer, without an error box (the
// operator knows why), the window as after a failed Conectar and at rest again.
void TestWaits::stopConectar() {
    QFETCH(int, how);
    WindowDriver d;
    Tmain& w = *d.window;
    SilentPeer peer;
    d.fillConnection(QString::number(peer.port()));
    SeenInTheWait seen;
    QElapsedTimer stoppedAt;
    stopAfter(w, 1500, StopBy(how), seen, stoppedAt);
    d.click("btnConectar");
    const qint64 stopTook = stoppedAt.isValid() ? stoppedAt.elapsed() : -1;
    QVERIFY(seen.panelShown);
    QVERIFY2(seen.line.contains(QString::fromUtf8("Aguardando o servidor (conexão e login): 1 s "
                                                  "de no máximo 45 s")),
             qPrintable(seen.line));
    QCOMPARE(seen.stopName, "Parar a espera");
    QCOMPARE(seen.focus, "btnParar");
    QVERIFY(seen.busyCursor);
    QVERIFY2(stopTook >= 0 && stopTook < 1000, qPrintable(QString::number(stopTook)));
    QTRY_VERIFY_WITH_TIMEOUT(peer.closed(), 1000);
    QVERIFY(peer.accepted());
    QCOMPARE(d.errors.texts(), QStringList());
    QVERIFY(!w.Conexao->Connected());
    QCOMPARE(w.qryAccount->State(), DataSetState::Closed);
    QCOMPARE(w.dbeEmail->text(), QString());
    // At rest again: no waiting strip, the focus where the click put it, the usual cursor.
    QCOMPARE(w.findChild<QWidget*>("pnlEspera"), nullptr);
    QCOMPARE(w.findChild<QWidget*>("btnParar"), nullptr);
    QCOMPARE(d.focusName(), "btnConectar");
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    QVERIFY(w.isVisible());
    // And Conectar works as before.
    d.retype("edtPorta", QString::number(d.db.port()));
    d.click("btnConectar");
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(w.dbeEmail->text(), "ana@example.com");
}

// While Conectar waits, the operator's keys and clicks go nowhere but to the stop: typing into
// a box, a click on Conectar or Salvar, Tab. None of them runs or changes anything; Space on
// the stop button, which keeps the focus, stops the wait.
void TestWaits::inputDuringAWaitIsDropped() {
    WindowDriver d;
    Tmain& w = *d.window;
    std::atomic<int> accepted{0};
    FakePeer peer(FakePeer::Behaviour::Silent, [&] { ++accepted; });
    d.fillConnection(QString::number(peer.port()));
    QString focusAfterTab;
    QTimer::singleShot(500, &w, [&] {
        d.systemClick(w.edtServidor);
        QTest::keyClicks(w.focusWidget(), "xyz");
        d.systemClick(w.btnConectar);
        d.systemClick(w.btnSalvar);
        QTest::keyClick(w.focusWidget(), Qt::Key_Tab);
        focusAfterTab = w.focusWidget()->objectName();
        QTest::keyClick(w.focusWidget(), Qt::Key_Space);
    });
    QElapsedTimer timer;
    timer.start();
    d.click("btnConectar");
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(focusAfterTab, "btnParar");
    QCOMPARE(accepted.load(), 1);
    QCOMPARE(w.edtServidor->text(), TestServer::get().host);
    QCOMPARE(w.qryAccount->State(), DataSetState::Closed);
}

void TestWaits::stopSalvarOnALockedRow_data() {
    QTest::addColumn<int>("how");
    QTest::addColumn<bool>("killAnswered");
    QTest::newRow("Esc") << int(StopBy::Esc) << true;
    QTest::newRow("click on Parar") << int(StopBy::Click) << true;
    QTest::newRow("Esc, the kill's link swallowed") << int(StopBy::Esc) << false;
}

// Salvar waits for a row lock another program holds. A stop asks the server, over a second
// connection with the same settings, to interrupt the statement: the box shows the server's
// answer, the row is as it was, the lock holder goes on unharmed, the edit stays and a later
// Salvar writes it. When the kill gets no answer within a few seconds (its link swallowed),
// the box says the outcome is unknown, as when the save's time runs out.
void TestWaits::stopSalvarOnALockedRow() {
    QFETCH(int, how);
    QFETCH(bool, killAnswered);
    WindowDriver d;
    Tmain& w = *d.window;
    std::unique_ptr<FakePeer> proxy;
    if (!killAnswered) {
        proxy = std::make_unique<FakePeer>(TestServer::get().port,
                                           FakePeer::GoesSilent{FakePeer::Swallow::Statements});
        d.fillConnection(QString::number(proxy->port()));
        d.click("btnConectar");
    } else {
        d.connectToServer();
    }
    QCOMPARE(d.errors.texts(), QStringList());
    const unsigned long thread = w.Conexao->threadId();
    d.retype("dbeEmail", "stopped@example.com");
    d.press(Qt::Key_Tab);
    AdminLink locker;
    locker.exec(lockRow(d.db));
    if (proxy) // the UPDATE passes, the kill's link does not
        QTimer::singleShot(800, &w, [&] { proxy->fallSilent(); });
    SeenInTheWait seen;
    QElapsedTimer stoppedAt;
    stopAfter(w, 1500, StopBy(how), seen, stoppedAt);
    // A click on Salvar held in the wait never runs.
    QTimer::singleShot(1200, &w, [&] { d.systemClick(w.btnSalvar); });
    d.click("btnSalvar");
    const qint64 stopTook = stoppedAt.isValid() ? stoppedAt.elapsed() : -1;
    QVERIFY(seen.panelShown);
    QVERIFY2(seen.line.contains(QString::fromUtf8("Aguardando o servidor (gravação do registro): "
                                                  "1 s de no máximo 60 s")),
             qPrintable(seen.line));
    if (killAnswered) {
        QCOMPARE(d.errors.take(), QStringList{"#70100Query execution was interrupted."});
        QVERIFY2(stopTook >= 0 && stopTook < 3000, qPrintable(QString::number(stopTook)));
    } else {
        QCOMPARE(d.errors.take(), QStringList{kNoAnswer});
        QVERIFY2(stopTook >= WindowWait::killAnswerMs && stopTook < WindowWait::killAnswerMs + 2000,
                 qPrintable(QString::number(stopTook)));
    }
    QCOMPARE(w.qryAccount->State(), DataSetState::Editing);
    QCOMPARE(w.dbeEmail->text(), "stopped@example.com");
    QCOMPARE(w.findChild<QWidget*>("pnlEspera"), nullptr);
    // The lock holder goes on in its transaction, and what it writes is kept.
    locker.exec("UPDATE " + d.db.name() +
                ".autenticacao_account_quorvanta SET token = 'held' WHERE "
                "id_autenticacao_acount_quorvanta = 1; COMMIT");
    QCOMPARE(d.db.row().at(3).value(), "held");
    // Unanswered, the UPDATE may still run at the server once the lock is free: that is why the
    // box says the outcome is unknown.
    if (!killAnswered)
        return;
    QCOMPARE(d.db.row().at(1).value(), "ana@example.com");
    // One UPDATE reached the server: the held click did not run a second save.
    QStringList updates = d.sent(thread);
    updates.removeIf([](const QString& line) { return !line.startsWith("Query: UPDATE"); });
    QCOMPARE(updates.size(), 1);
    // The link goes on: the edit is saved now that the row is free.
    d.click("btnSalvar");
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(d.db.row().at(1).value(), "stopped@example.com");
}

// Below the window: a wait watch that stops the wait ends Connect at once with a failure that
// says so, and a statement's wait likewise, the link closed.
void TestWaits::stoppedWaitIsAFailureOfItsOwn() {
    struct StopAfter : server_link::WaitWatch {
        QElapsedTimer since;
        bool waiting() override { return since.elapsed() >= 300; }
    } watch;
    server_link::setWaitWatch(&watch);
    auto unset = qScopeGuard([] { server_link::setWaitWatch(nullptr); });
    SilentPeer peer;
    Connection link;
    link.setServer("127.0.0.1");
    link.setPort(peer.port());
    watch.since.start();
    QCOMPARE(messageOf([&] { link.Connect(); }),
             "Connecting to the server on host '127.0.0.1' was stopped; the connection was "
             "closed.");
    QVERIFY2(watch.since.elapsed() < 1000, qPrintable(QString::number(watch.since.elapsed())));
    QVERIFY(!link.Connected());
    QTRY_VERIFY_WITH_TIMEOUT(peer.closed(), 1000);

    server_link::setWaitWatch(nullptr);
    TestDatabase db;
    Connection statement;
    db.configure(statement);
    statement.Connect();
    server_link::setWaitWatch(&watch);
    watch.since.start();
    QCOMPARE(messageOf([&] { statement.execute("SELECT SLEEP(5)"); }),
             "The wait for the server was stopped, and the connection was closed.");
    QVERIFY2(watch.since.elapsed() < 1500, qPrintable(QString::number(watch.since.elapsed())));
}

void TestWaits::quickAnswerShowsNoWait_data() {
    QTest::addColumn<bool>("byKey");
    QTest::newRow("clicks") << false;
    QTest::newRow("Space on the focused button") << true;
}

// A server that answers at once: Conectar and Salvar show nothing of their waits, the strip,
// Salvar's busy cursor and the stop button's focus being for a wait that has lasted a slice.
void TestWaits::quickAnswerShowsNoWait() {
    QFETCH(bool, byKey);
    WindowDriver d;
    Tmain& w = *d.window;
    d.fillConnection(QString::number(d.db.port()));
    auto press = [&](const char* button) {
        if (!byKey)
            return d.click(button);
        d.control(button)->setFocus(Qt::TabFocusReason);
        d.press(Qt::Key_Space);
    };
    {
        WaitShown shown;
        press("btnConectar");
        QCOMPARE(w.dbeEmail->text(), "ana@example.com");
        // Its hourglass it shows however quick the answer.
        QVERIFY2(notBeforeASlice(shown.stripShown), qPrintable(QString::number(shown.stripShown)));
        QVERIFY2(notBeforeASlice(shown.stopFocused),
                 qPrintable(QString::number(shown.stopFocused)));
    }
    for (const QString email : {"bia@example.com", "caio@example.com"}) {
        d.retype("dbeEmail", email);
        WaitShown shown;
        press("btnSalvar");
        QCOMPARE(d.errors.texts(), QStringList());
        QCOMPARE(d.db.admin().value("SELECT email FROM " + d.db.name() +
                                    ".autenticacao_account_quorvanta"),
                 std::optional<QByteArray>(email.toUtf8()));
        QVERIFY2(notBeforeASlice(shown.stripShown), qPrintable(QString::number(shown.stripShown)));
        QVERIFY2(notBeforeASlice(shown.busyCursor), qPrintable(QString::number(shown.busyCursor)));
        QVERIFY2(notBeforeASlice(shown.stopFocused),
                 qPrintable(QString::number(shown.stopFocused)));
        QCOMPARE(d.focusName(), "btnSalvar");
    }
}

QTEST_MAIN(TestWaits)
#include "tst_waits.moc"
