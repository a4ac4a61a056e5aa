// The waits of a statement for the real server, timed: a deadline is kept whatever the wait meets
// on the way (a watch call that takes a while, a signal), and the watch is called every slice.
#include "CallTimesWatch.h"
#include "MessageOf.h"
#include "TestServer.h"
#include "data/Connection.h"
#include "data/FailureTexts.h"
#include "data/link/WaitWatch.h"

#include <QtTest>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

qint64 msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// A watch whose calls each take callMs, its slowAt-th slowMs (as the window's, which paints and
// answers the desktop in it).
class TimedWatch : public CallTimesWatch {
public:
    TimedWatch(int callMs, int slowAt, int slowMs)
        : callMs_(callMs), slowAt_(slowAt), slowMs_(slowMs) {}

protected:
    bool called(int n) override {
        const int ms = n == slowAt_ ? slowMs_ : callMs_;
        if (ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return false;
    }

private:
    int callMs_;
    int slowAt_;
    int slowMs_;
};

void nothing(int) {}

// Interrupts this thread once, afterMs from now, with a signal whose handler does nothing: a
// wait in poll on this thread wakes with EINTR.
class SignalOnce {
public:
    explicit SignalOnce(int afterMs) {
        struct sigaction action {};
        action.sa_handler = nothing;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, &before_);
        const pthread_t target = pthread_self();
        sender_ = std::thread([this, target, afterMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
            pthread_kill(target, SIGUSR1);
            sent_ = true;
        });
    }
    ~SignalOnce() {
        sender_.join();
        sigaction(SIGUSR1, &before_, nullptr);
    }
    bool sent() const { return sent_; }

private:
    struct sigaction before_ {};
    std::atomic<bool> sent_ = false;
    std::thread sender_;
};

} // namespace

class TestWatchedWaits : public QObject {
    Q_OBJECT
private slots:
    void deadlineHoldsWhateverTheWaitMeets_data();
    void deadlineHoldsWhateverTheWaitMeets();
    void watchIsCalledEverySlice_data();
    void watchIsCalledEverySlice();
    void watchGoneDuringItsCall();
    void stopHeldWhenTheAnswerComesDuringTheCall_data();
    void stopHeldWhenTheAnswerComesDuringTheCall();
};

void TestWatchedWaits::deadlineHoldsWhateverTheWaitMeets_data() {
    QTest::addColumn<bool>("watched");
    QTest::addColumn<int>("slowAt"); // the watch call that takes slowMs (0: none)
    QTest::addColumn<int>("slowMs");
    QTest::addColumn<int>("signalAtMs"); // 0: no signal
    QTest::newRow("no watch") << false << 0 << 0 << 0;
    QTest::newRow("quick watch") << true << 0 << 0 << 0;
    // Both inside the first 200 ms, before the peer is watched.
    QTest::newRow("first watch call takes 600 ms") << true << 1 << 600 << 0;
    QTest::newRow("second watch call takes 400 ms") << true << 2 << 400 << 0;
    QTest::newRow("no watch, a signal at 190 ms") << false << 0 << 0 << 190;
    // After the first 200 ms, with the peer watched.
    QTest::newRow("fifth watch call takes 400 ms") << true << 5 << 400 << 0;
}

// A statement the server does not answer in time ends at its deadline, not later by what took
// time on the way.
void TestWatchedWaits::deadlineHoldsWhateverTheWaitMeets() {
    QFETCH(bool, watched);
    QFETCH(int, slowAt);
    QFETCH(int, slowMs);
    QFETCH(int, signalAtMs);
    constexpr int deadlineMs = 1000;
    TestDatabase db;
    Connection c;
    db.configure(c);
    c.Connect();
    std::optional<TimedWatch> watch;
    if (watched)
        watch.emplace(0, slowAt, slowMs);
    const auto start = Clock::now();
    const Connection::StatementWait wait{start + std::chrono::milliseconds(deadlineMs),
                                         "unanswered", "lost"};
    QString shown;
    {
        std::optional<SignalOnce> signal;
        if (signalAtMs > 0)
            signal.emplace(signalAtMs);
        shown = messageOf([&] { c.execute("SELECT SLEEP(5)", wait); });
        if (signal)
            QVERIFY(signal->sent());
    }
    const qint64 elapsed = msBetween(start, Clock::now());
    QCOMPARE(shown, "unanswered");
    if (watch && slowAt > 0)
        QVERIFY2(watch->calls() >= slowAt, qPrintable(QString::number(watch->calls())));
    // Room for a busy machine's scheduling; each fault this catches adds 190 ms or more.
    QVERIFY2(elapsed >= deadlineMs - 20 && elapsed < deadlineMs + 150,
             qPrintable(QStringLiteral("ended after %1 ms").arg(elapsed)));
}

void TestWatchedWaits::watchIsCalledEverySlice_data() {
    QTest::addColumn<bool>("deadline");
    QTest::addColumn<int>("callMs"); // what each watch call takes
    for (const bool deadline : {false, true})
        for (const int callMs : {0, 70, 200})
            QTest::addRow("%s, calls of %d ms", deadline ? "deadline" : "no deadline", callMs)
                << deadline << callMs;
}

// While a statement waits, a call of the watch begins every slice, or as soon as the one before
// ends when a call takes longer than a slice; not a slice after it ends.
void TestWatchedWaits::watchIsCalledEverySlice() {
    QFETCH(bool, deadline);
    QFETCH(int, callMs);
    TestDatabase db;
    Connection c;
    db.configure(c);
    c.Connect();
    TimedWatch watch(callMs, 0, 0);
    const Connection::StatementWait wait{
        deadline ? std::optional(Clock::now() + std::chrono::seconds(10)) : std::nullopt,
        "unanswered", "lost"};
    QCOMPARE(messageOf([&] { c.execute("SELECT SLEEP(1.5)", wait); }), "<no error>");
    const qint64 gap = watch.longestGapMs();
    // Counting the slice from before a call would put the calls a slice plus a call apart: 70 ms
    // or 100 ms more than allowed here.
    QVERIFY2(
        gap <= std::max(server_link::sliceMs, callMs) + 40,
        qPrintable(
            QStringLiteral("%1 calls, %2 ms apart at most").arg(watch.calls()).arg(gap)));
    // A second and a half of slices, or of calls.
    QVERIFY2(watch.calls() >= 1500 / std::max(server_link::sliceMs, callMs) - 2,
             qPrintable(QString::number(watch.calls())));
}

// A watch that takes itself away in its first call: the statement waits on, unwatched, for its
// answer.
void TestWatchedWaits::watchGoneDuringItsCall() {
    TestDatabase db;
    Connection c;
    db.configure(c);
    c.Connect();
    struct Leaving : server_link::WaitWatch {
        int calls = 0;
        bool waiting() override {
            ++calls;
            server_link::setWaitWatch(nullptr);
            return false;
        }
    } leaving;
    server_link::setWaitWatch(&leaving);
    StatementResult r;
    const QString shown = messageOf([&] { r = c.execute("SELECT SLEEP(0.5), 7"); });
    server_link::setWaitWatch(nullptr);
    QCOMPARE(shown, "<no error>");
    QCOMPARE(leaving.calls, 1);
    QCOMPARE(r.rows.at(0).at(1).value(), "7");
}

void TestWatchedWaits::stopHeldWhenTheAnswerComesDuringTheCall_data() {
    QTest::addColumn<bool>("deadline");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no deadline") << false << failure::statementStopped();
    QTest::newRow("up to a deadline") << true << QString("unanswered");
}

// The watch stops the wait in a call that takes a while (the window paints and takes the click
// on Parar in it), and the answer comes in meanwhile: the statement ends as stopped all the
// same, not taken as answered on a link the stop has shut, and what follows on the link fails
// as on a closed one.
void TestWatchedWaits::stopHeldWhenTheAnswerComesDuringTheCall() {
    QFETCH(bool, deadline);
    QFETCH(QString, expected);
    TestDatabase db;
    Connection c;
    db.configure(c);
    c.Connect();
    struct StopInFirstCall : CallTimesWatch {
        bool called(int) override {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            return true;
        }
    };
    Connection::StatementWait wait;
    if (deadline)
        wait = {Clock::now() + std::chrono::seconds(10), "unanswered", "lost"};
    {
        StopInFirstCall watch;
        QCOMPARE(messageOf([&] { c.execute("SELECT SLEEP(0.15)", wait); }), expected);
        QCOMPARE(watch.calls(), 1);
    }
    const QString after = messageOf([&] { c.execute("SELECT 1"); });
    QVERIFY2(after != "<no error>" && after != expected, qPrintable(after));
}

QTEST_GUILESS_MAIN(TestWatchedWaits)
#include "tst_watched_waits.moc"
