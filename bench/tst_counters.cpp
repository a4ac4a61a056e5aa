// The counts the benchmark takes beside its clocks: system calls and context switches. Counts,
// not times, so they can be checked exactly here.
#include "Measure.h"

#include <QTest>

#include <sys/syscall.h>
#include <unistd.h>

class TstCounters : public QObject {
    Q_OBJECT
private slots:
    void systemCalls_data();
    void systemCalls();
    void contextSwitches_data();
    void contextSwitches();
};

void TstCounters::systemCalls_data() {
    QTest::addColumn<int>("calls");
    QTest::newRow("none") << 0;
    QTest::newRow("one") << 1;
    QTest::newRow("a thousand") << 1000;
}

// Every call between two readings, and the second reading's own call: nothing more, nothing
// less.
void TstCounters::systemCalls() {
    QFETCH(int, calls);
    const SyscallCounter counter;
    const qint64 before = counter.count();
    if (before < 0)
        QSKIP("this process may not count its system calls here (needs root or CAP_PERFMON)");
    for (int i = 0; i < calls; ++i)
        syscall(SYS_getppid);
    QCOMPARE(counter.count() - before, qint64(calls) + 1);
}

void TstCounters::contextSwitches_data() {
    QTest::addColumn<int>("sleeps");
    QTest::newRow("one sleep") << 1;
    QTest::newRow("five sleeps") << 5;
}

// Each sleep leaves the core at least once.
void TstCounters::contextSwitches() {
    QFETCH(int, sleeps);
    const qint64 before = ::contextSwitches();
    QVERIFY(before >= 0);
    for (int i = 0; i < sleeps; ++i)
        usleep(1000);
    const qint64 switches = ::contextSwitches() - before;
    QVERIFY2(switches >= sleeps, qPrintable(QString::number(switches)));
}

QTEST_APPLESS_MAIN(TstCounters)
#include "tst_counters.moc"
