#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <linux/perf_event.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

// Clocks and counters for one step of work, on Linux.

inline qint64 clockNs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// What this process itself spends: every thread's time on a core, user and kernel. Waiting for
// the server, the network or a turn on a busy core costs nothing here.
inline qint64 cpuNow() {
    return clockNs(CLOCK_PROCESS_CPUTIME_ID);
}
inline qint64 wallNow() {
    return clockNs(CLOCK_MONOTONIC);
}

// System calls this thread has made so far, counted by the kernel at every entry (the
// raw_syscalls:sys_enter trace point through a perf counter): a count, so the host's state
// can't move it. -1 where the counter can't be opened (no tracefs, or not allowed: it needs
// root or CAP_PERFMON, or kernel.perf_event_paranoid at -1).
class SyscallCounter {
public:
    SyscallCounter() {
        QFile id("/sys/kernel/tracing/events/raw_syscalls/sys_enter/id");
        if (!id.open(QIODevice::ReadOnly)) {
            id.setFileName("/sys/kernel/debug/tracing/events/raw_syscalls/sys_enter/id");
            if (!id.open(QIODevice::ReadOnly))
                return;
        }
        perf_event_attr attr{};
        attr.size = sizeof attr;
        attr.type = PERF_TYPE_TRACEPOINT;
        attr.config = id.readAll().trimmed().toULongLong();
        fd_ = int(syscall(SYS_perf_event_open, &attr, 0, -1, -1, PERF_FLAG_FD_CLOEXEC));
    }
    ~SyscallCounter() {
        if (fd_ >= 0)
            close(fd_);
    }
    SyscallCounter(const SyscallCounter&) = delete;
    SyscallCounter& operator=(const SyscallCounter&) = delete;

    qint64 count() const {
        quint64 value = 0;
        return fd_ >= 0 && read(fd_, &value, sizeof value) == sizeof value ? qint64(value) : -1;
    }

private:
    int fd_ = -1;
};

// Times this thread has left its core so far, waiting or pushed off (getrusage): each one is a
// trip through the kernel's scheduler.
inline qint64 contextSwitches() {
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) != 0)
        return -1;
    return qint64(usage.ru_nvcsw) + qint64(usage.ru_nivcsw);
}

// Heap allocations this process has made so far (malloc, calloc, realloc of nothing), or -1
// where they aren't counted (under the sanitizers, which bring their own allocator).
qint64 allocationCount();

// The time every thread of another process has spent on a core, in ns, from
// /proc/PID/task/*/schedstat; -1 if the process can't be read (another machine, another user).
inline qint64 processCpuNs(qint64 pid) {
    if (pid <= 0)
        return -1;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    const QStringList threads = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (threads.isEmpty())
        return -1;
    qint64 total = 0;
    for (const QString& thread : threads) {
        QFile file(tasks + '/' + thread + "/schedstat");
        if (file.open(QIODevice::ReadOnly))
            total += file.readLine().split(' ').value(0).toLongLong();
    }
    return total;
}

// Every CPU of the machine, whatever this process may run on.
inline int onlineCpus() {
    return int(sysconf(_SC_NPROCESSORS_ONLN));
}

// The CPUs a thread may run on, as a bit mask (the first 64), and setting them.
inline quint64 affinityOf(qint64 tid) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(pid_t(tid), sizeof set, &set) != 0)
        return 0;
    quint64 mask = 0;
    for (int cpu = 0; cpu < 64; ++cpu)
        if (CPU_ISSET(cpu, &set))
            mask |= quint64(1) << cpu;
    return mask;
}

inline bool setAffinity(qint64 tid, quint64 mask) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0; cpu < 64; ++cpu)
        if (mask & (quint64(1) << cpu))
            CPU_SET(cpu, &set);
    return sched_setaffinity(pid_t(tid), sizeof set, &set) == 0;
}

// "0-1", "1": the CPUs a mask names, as taskset and /proc write them.
inline QByteArray cpuList(quint64 mask) {
    QByteArray out;
    for (int cpu = 0; cpu < 64; ++cpu) {
        if (!(mask & (quint64(1) << cpu)))
            continue;
        int last = cpu;
        while (last < 63 && (mask & (quint64(1) << (last + 1))))
            ++last;
        out += (out.isEmpty() ? "" : ",") + QByteArray::number(cpu) +
               (last > cpu ? "-" + QByteArray::number(last) : QByteArray());
        cpu = last;
    }
    return out;
}

// The whole machine's busy and total CPU time so far, in clock ticks, from /proc/stat.
struct MachineTicks {
    qint64 busy = 0;
    qint64 total = 0;
};

inline MachineTicks machineTicks() {
    QFile stat("/proc/stat");
    MachineTicks t;
    if (!stat.open(QIODevice::ReadOnly))
        return t;
    const QList<QByteArray> fields = stat.readLine().simplified().split(' ');
    // cpu user nice system idle iowait irq softirq steal ...
    for (int i = 1; i < fields.size() && i <= 8; ++i) {
        const qint64 v = fields[i].toLongLong();
        t.total += v;
        if (i != 4 && i != 5)
            t.busy += v;
    }
    return t;
}

inline QByteArray loadAverage() {
    QFile file("/proc/loadavg");
    if (!file.open(QIODevice::ReadOnly))
        return "?";
    const QList<QByteArray> parts = file.readLine().split(' ');
    return parts.mid(0, 3).join(' ');
}
