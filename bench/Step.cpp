// Measures one step of work: the clocks around it and the counters read outside them.
#include "Step.h"
#include "Measure.h"

#include <QElapsedTimer>

namespace {

// Counts a step's system calls when the kernel lets this process count them; the counts are
// read outside the clocks, so they cost the timed step nothing.
const SyscallCounter& syscallCounter() {
    static const SyscallCounter counter;
    return counter;
}

} // namespace

Step measure(const std::function<void()>& work) {
    const qint64 calls = syscallCounter().count();
    const qint64 switches = contextSwitches();
    const qint64 allocations = allocationCount();
    const qint64 cpu = cpuNow();
    const qint64 wall = wallNow();
    work();
    const qint64 wallEnd = wallNow();
    const qint64 cpuEnd = cpuNow();
    const qint64 allocationsEnd = allocationCount();
    const qint64 switchesEnd = contextSwitches();
    const qint64 callsEnd = syscallCounter().count();
    return {wallEnd - wall, cpuEnd - cpu, allocations < 0 ? -1 : allocationsEnd - allocations,
            calls < 0 || callsEnd < 0 ? -1 : callsEnd - calls,
            switches < 0 || switchesEnd < 0 ? -1 : switchesEnd - switches};
}

Step measuringCost() {
    return measure([] {});
}

qint64 fixedWork() {
    const qint64 start = cpuNow();
    volatile unsigned x = 1;
    for (int i = 0; i < 2'000'000; ++i)
        x = x * 1664525u + 1013904223u;
    return cpuNow() - start;
}

qint64 timed(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed();
}
