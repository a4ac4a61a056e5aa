// One step of work, measured: the time waited for it, this process's CPU time and the counts
// taken beside the clocks; and the fixed work that tells the core's speed.
#pragma once

#include <QtGlobal>

#include <functional>

// One step of work: the time waited for it, this process's CPU time, its heap allocations, and
// the trips it made through the kernel: system calls and times it left the core.
struct Step {
    qint64 wall;
    qint64 cpu;
    qint64 allocations; // -1 when not counted
    qint64 syscalls = -1;
    qint64 switches = -1;
};

Step measure(const std::function<void()>& work);

// What measuring itself adds to the counts (its own clock and counter reads): an empty step's.
Step measuringCost();

// The same fixed work in every probe: if its CPU time moves between rounds, the core's speed
// moved (another guest, a frequency change), and every CPU figure of that round with it.
qint64 fixedWork();

// The wall time of some work, in ns, and nothing else.
qint64 timed(const std::function<void()>& work);
