// The window as the desktop sees it while it waits for the server: it answers the window
// manager's ping within a second and paints anew what another window uncovered, during
// Conectar's wait for a silent peer and during Salvar's wait for a row lock. A real X server is
// needed for both, so the suite starts an Xvfb of its own (the other suites run offscreen).
#include "Desktop.h"
#include "FakePeer.h"
#include "WindowDriver.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

const VirtualScreen* screen = nullptr;

// What the desktop saw of the window during its wait.
struct Seen {
    int coveredPixels = -1;
    int repaintMs = -1; // until no pixel of the cover was left, or -1
    QList<int> pingMs;  // each ping's answer, or -1
};

// The desktop, on a thread of its own, once the window's wait is under way: covers the window
// and uncovers it, then pings it three times.
class DesktopDuringTheWait {
public:
    explicit DesktopDuringTheWait(std::uint32_t window) {
        thread_ = std::thread([this, window] {
            Desktop desktop(screen->display());
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            const QRect place = desktop.placeOf(window);
            desktop.cover(place);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            seen_.coveredPixels = desktop.coverPixels(place);
            desktop.uncover();
            const auto start = std::chrono::steady_clock::now();
            for (;;) {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count();
                if (desktop.coverPixels(place) == 0) {
                    seen_.repaintMs = int(ms);
                    break;
                }
                if (ms > 3000)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            for (int i = 0; i < 3; ++i) {
                seen_.pingMs << desktop.ping(window, 3000);
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
            }
            done_ = true;
        });
    }
    ~DesktopDuringTheWait() {
        if (thread_.joinable())
            thread_.join();
    }
    bool done() const { return done_; }
    const Seen& seen() {
        thread_.join();
        return seen_;
    }

private:
    Seen seen_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// A ping while the window is at rest, from another thread as the window manager's comes.
int pingAtRest(std::uint32_t window) {
    std::atomic<int> ms{-2};
    std::thread pinger([&] {
        Desktop desktop(screen->display());
        ms = desktop.ping(window, 3000);
    });
    for (int i = 0; i < 100 && ms == -2; ++i)
        QTest::qWait(50);
    pinger.join();
    return ms;
}

QByteArray lockRow(const TestDatabase& db) {
    return "BEGIN; SELECT * FROM " + db.name() +
           ".autenticacao_account_quorvanta WHERE id_autenticacao_acount_quorvanta = 1 FOR UPDATE";
}

} // namespace

class TestDesktop : public QObject {
    Q_OBJECT
private slots:
    void answersDuringTheWait_data();
    void answersDuringTheWait();
};

void TestDesktop::answersDuringTheWait_data() {
    QTest::addColumn<bool>("salvar");
    QTest::newRow("Conectar, the peer silent") << false;
    QTest::newRow("Salvar, the row locked") << true;
}

void TestDesktop::answersDuringTheWait() {
    QFETCH(bool, salvar);
    WindowDriver d;
    Tmain& w = *d.window;
    FakePeer peer(FakePeer::Behaviour::Silent);
    AdminLink locker;
    if (salvar) {
        d.connectToServer();
        QCOMPARE(d.errors.texts(), QStringList());
        d.retype("dbeEmail", "desktop@example.com");
        d.press(Qt::Key_Tab);
        locker.exec(lockRow(d.db));
    } else {
        d.fillConnection(QString::number(peer.port()));
    }
    const auto window = std::uint32_t(w.winId());
    const int atRest = pingAtRest(window);
    QVERIFY2(atRest >= 0 && atRest < 1000, qPrintable(QString::number(atRest)));

    DesktopDuringTheWait desktop(window);
    // Once the desktop has seen what it came for, the operator stops the wait.
    QTimer stopper;
    bool stopped = false;
    connect(&stopper, &QTimer::timeout, &w, [&] {
        if (!desktop.done() || stopped)
            return;
        stopped = true;
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &w,
                        Qt::Key_Escape);
    });
    stopper.start(50);
    d.click(salvar ? "btnSalvar" : "btnConectar");
    stopper.stop();
    const Seen& seen = desktop.seen();
    QVERIFY(stopped);
    QVERIFY2(seen.coveredPixels > 0, "the cover did not show");
    QVERIFY2(seen.repaintMs >= 0 && seen.repaintMs < 1000,
             qPrintable(QString::number(seen.repaintMs)));
    QCOMPARE(seen.pingMs.size(), 3);
    for (int ms : seen.pingMs)
        QVERIFY2(ms >= 0 && ms < 1000, qPrintable(QString::number(ms)));
    if (salvar) {
        QCOMPARE(d.errors.take(), QStringList{"#70100Query execution was interrupted."});
        locker.exec("COMMIT");
        QCOMPARE(d.db.row().at(1).value(), "ana@example.com");
    } else {
        QCOMPARE(d.errors.texts(), QStringList());
        QVERIFY(!w.Conexao->Connected());
    }
}

#if defined(__SANITIZE_ADDRESS__)
// The X platform starts the system's message bus library, which keeps a buffer to the end.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so";
}
#endif

int main(int argc, char** argv) {
    VirtualScreen virtualScreen;
    if (!virtualScreen.running()) {
        std::fputs("Xvfb could not be started (scripts/install-deps.sh installs it)\n", stderr);
        return 1;
    }
    screen = &virtualScreen;
    const FocusOnMap windowManager(virtualScreen.display());
    qputenv("DISPLAY", virtualScreen.display());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    TestDesktop test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktop.moc"
