// The token box through the window as the token grows: "Conectar", a keystroke, the idle box
// and append + "Salvar", each as this process spends it (CPU time), and the peak memory; a
// token box probe (token_box_probe.cpp) per size and round.
#include "TokenBox.h"
#include "ChildProcess.h"

#include <cstdio>
#include <vector>

namespace {

// One token size's rows; the targets hold at 1 MB and 4 MB.
void addTokenBoxSize(const BenchRun& run, qint64 size, std::vector<Row>& rows) {
    std::fprintf(stderr, "measuring the token box with a token of %lld bytes\n",
                 static_cast<long long>(size));
    // Sizes are shown in whole units, so 64 << 10 reads "64 KB" and 4 << 20 reads "4 MB"; a
    // remainder would be dropped by the shift.
    const QString label =
        size >= (1 << 20) ? QString("%1 MB").arg(size >> 20) : QString("%1 KB").arg(size >> 10);
    const QString name = "token box, " + label + " one-line token: ";
    Row conectar{name + "Conectar, CPU time", "ms", {}, {}, Row::Ours};
    Row conectarWall{name + "Conectar, wall time", "ms", {}, {}, Row::Ours};
    Row key{name + "a keystroke at its end, CPU time (median of 9)", "ms", {}, {}, Row::Ours};
    Row keyMax{name + "a keystroke at its end, CPU time (slowest of 9)", "ms", {}, {}, Row::Ours};
    Row idleEnd{name + "idle, caret at the end: CPU time per 10 s", "ms", {}, {}, Row::Ours};
    Row idleStart{name + "idle, caret at the start: CPU time per 10 s", "ms", {}, {}, Row::Ours};
    Row save{name + "append + Salvar, CPU time", "ms", {}, {}, Row::Ours};
    Row saveWall{name + "append + Salvar, wall time", "ms", {}, {}, Row::Ours};
    Row peak{name + "peak memory of the process", "MB", {}, {}, Row::Ours};
    // 64 KB and 16 MB are measured and listed but get no target.
    const bool judged = size == (1 << 20) || size == (4 << 20);
    if (judged) {
        // The same 50 ms holds for the median and the slowest keystroke, so one slow key in nine
        // is enough to miss it.
        key.limit = keyMax.limit = 50;
        conectar.limit = size == (1 << 20) ? 500 : 1500;
    }
    if (size == (4 << 20)) {
        save.limit = 500;
        peak.limit = 200;
    }
    // Set once per size, not per round: each probe types nine characters, appends one and saves,
    // so the next round starts with a token ten characters longer.
    setToken(run.server, size);
    for (int round = 0; round < run.processRounds; ++round) {
        const QByteArray line = probeFigures(run.dir + "/token_box_probe", {});
        conectar.ours.push_back(figure(line, "conectar_cpu_ns") / 1e6);
        conectarWall.ours.push_back(figure(line, "conectar_ns") / 1e6);
        key.ours.push_back(figure(line, "key_cpu_ns") / 1e6);
        keyMax.ours.push_back(figure(line, "key_max_cpu_ns") / 1e6);
        // Scales the probe's idle time to 10 s: with idle_ms=3000 the factor is 3.33, so 6 ms of
        // CPU time becomes 20 ms.
        const double per10s = 10000.0 / figure(line, "idle_ms");
        idleEnd.ours.push_back(figure(line, "idle_end_cpu_ns") / 1e6 * per10s);
        idleStart.ours.push_back(figure(line, "idle_start_cpu_ns") / 1e6 * per10s);
        save.ours.push_back(figure(line, "save_cpu_ns") / 1e6);
        saveWall.ours.push_back(figure(line, "save_ns") / 1e6);
        // The probe reports KiB, so 204800 becomes 200, the limit at 4 MB.
        peak.ours.push_back(figure(line, "peak_kib") / 1024.0);
    }
    // Rows are copied out only once every round is in; this order is their order in the table.
    for (Row* row :
         {&conectar, &conectarWall, &key, &keyMax, &idleEnd, &idleStart, &save, &saveWall, &peak})
        rows.push_back(*row);
}

} // namespace

void addTokenBoxRows(const BenchRun& run, std::vector<Row>& rows) {
    // The probe gets no arguments and reads the database name from its environment, so this must
    // be set before the first one starts.
    qputenv("QUORVANTA_BENCH_DATABASE", run.server.database);
    // A quick run keeps only 64 KB, a size without targets.
    const std::vector<qint64> sizes =
        run.quick ? std::vector<qint64>{64 << 10}
                  : std::vector<qint64>{64 << 10, 1 << 20, 4 << 20, 16 << 20};
    for (qint64 size : sizes)
        addTokenBoxSize(run, size, rows);
}
