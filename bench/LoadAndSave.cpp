// Load and save: each step ours against the plain client's, in rounds of two step probes
// (StepProbe.cpp) taking turns, and what the server's thread placement alone costs.
#include "ChildProcess.h"
#include "FigureGroups.h"
#include "Measure.h"

#include <QFileInfo>

#include <unistd.h>

#include <cstdio>
#include <utility>
#include <vector>

namespace {

// The rows of one step comparison: ours against one of the plain client's sides.
struct StepRows {
    Row cpu, allocations, wall, server, syscalls, switches, fsyncs;
};

// Step comparisons in rounds: each round is a fresh pair of processes, ours and the plain
// client's, taking turns at batches of steps; the ratios pair each batch with its neighbour.
class StepComparisons {
public:
    explicit StepComparisons(const BenchRun& run) : run_(run), batches_(run.quick ? 2 : 20) {}

    StepRows compare(const QString& what, const QString& kind, int count, const QString& reference,
                     double target);
    // The same plain save with the server's thread on the other core and on ours.
    void addPlacementRows(int count, std::vector<Row>& rows);
    // The fixed work's CPU time in every load and save probe so far.
    Row fixedWorkRow() const {
        return {"fixed work loop in each load and save process: CPU time (the core's speed)", "ms",
                spinOurs_, spinPlain_, Row::Ours};
    }

private:
    const BenchRun& run_;
    const int batches_;
    std::vector<double> spinOurs_, spinPlain_;
};

StepRows StepComparisons::compare(const QString& what, const QString& kind, int count,
                                  const QString& reference, double target) {
    std::fprintf(stderr, "measuring %s\n", qPrintable(what));
    StepRows r{{what + ": this process's CPU time", "µs", {}, {}, Row::Ratio, target},
               {what + ": heap allocations", "", {}, {}},
               {what + ": wall time, as the operator waits", "µs", {}, {}},
               {what + ": the server's CPU time", "µs", {}, {}},
               {what + ": system calls", "", {}, {}},
               {what + ": context switches", "", {}, {}},
               {what + ": InnoDB fsyncs per step", "", {}, {}, Row::Ours}};
    const QString pid = QString::number(run_.serverPid);
    for (int round = 0; round < run_.rounds; ++round) {
        const StepRound done = stepRound(
            run_.self,
            {QStringList{"step", kind, "ours", pid}, QStringList{"step", kind, reference, pid}},
            round, batches_, count);
        const auto& line = done.figures;
        auto add = [&](Row& row, const char* key, double scale) {
            row.ours.push_back(figure(line[0], key) * scale);
            row.reference.push_back(figure(line[1], key) * scale);
        };
        auto addPaired = [&](Row& row, const char* key) {
            add(row, key, 1e-3);
            row.pairedRatios.push_back(pairedRatio(done, key));
        };
        addPaired(r.cpu, "cpu_ns");
        add(r.allocations, "allocations", 1);
        addPaired(r.wall, "wall_ns");
        addPaired(r.server, "server_ns");
        add(r.syscalls, "syscalls", 1);
        add(r.switches, "switches", 1);
        add(r.fsyncs, "fsyncs", 1);
        spinOurs_.push_back(figure(line[0], "spin_ns") / 1e6);
        spinPlain_.push_back(figure(line[1], "spin_ns") / 1e6);
    }
    return r;
}

void StepComparisons::addPlacementRows(int count, std::vector<Row>& rows) {
    std::fprintf(stderr, "measuring the server thread's placement\n");
    Row wall{
        "cause: plain save, server thread on the other core / on ours: wall time", "µs", {}, {}};
    Row cpu{"cause: plain save, server thread on the other core / on ours: this process's "
            "CPU time",
            "µs",
            {},
            {}};
    for (int round = 0; round < run_.rounds; ++round) {
        const QStringList plainSave{"step", "save", "plain", QString::number(run_.serverPid)};
        const StepRound done = stepRound(
            run_.self, {plainSave + QStringList{"other"}, plainSave + QStringList{"same"}}, round,
            batches_, count);
        for (auto [row, key] : {std::pair{&wall, "wall_ns"}, std::pair{&cpu, "cpu_ns"}}) {
            row->ours.push_back(figure(done.figures[0], key) / 1e3);
            row->reference.push_back(figure(done.figures[1], key) / 1e3);
            row->pairedRatios.push_back(pairedRatio(done, key));
        }
    }
    rows.push_back(wall);
    rows.push_back(cpu);
}

} // namespace

void addLoadAndSaveRows(const BenchRun& run, std::vector<Row>& rows) {
    StepComparisons steps(run);
    const int loadCount = run.quick ? 5 : 25, saveCount = run.quick ? 10 : 150;
    // The plain client connects for the load through the same non-blocking calls as ours,
    // waiting in poll. Its blocking connect sleeps a microsecond after starting the TCP connect,
    // a wait whose cost moves with the host's state unlike the rest of the step; it is measured
    // apart, beside ours.
    const StepRows load =
        steps.compare("load (Connect + Open + Edit)", "load", loadCount, "polled", 1.05);
    const StepRows save =
        steps.compare("save (Edit + change + Post)", "save", saveCount, "plain", 1.05);
    const StepRows blocking = steps.compare("load, against the plain client's blocking connect",
                                            "load", loadCount, "plain", 0);
    // The plain save waits for its answer without a bound, ours up to the save's 60 seconds: a
    // kernel timer for every wait, which the plain client with the same bound pays too.
    const StepRows bounded = steps.compare("save, against the plain client with the same bound",
                                           "save", saveCount, "bounded", 0);
    for (const StepRows* r : {&load, &save}) {
        rows.push_back(r->cpu);
        rows.push_back(r->allocations);
        rows.push_back(r->wall);
        rows.push_back(r->server);
        rows.push_back(r->syscalls);
        rows.push_back(r->switches);
    }
    rows.push_back(save.fsyncs);
    for (const Row* row : {&blocking.cpu, &blocking.wall, &blocking.syscalls, &blocking.switches,
                           &bounded.cpu, &bounded.wall, &bounded.syscalls, &bounded.switches})
        rows.push_back(*row);

    // What put one side at 40 µs and the other at 150 µs in a whole run before: the core the
    // server's thread for the connection runs on. The same plain save, with that thread on this
    // process's core and then on the other.
    // Moving the server's thread needs a second core and a server of our own user.
    if (onlineCpus() > 1 && run.serverPid > 0 &&
        QFileInfo(QStringLiteral("/proc/%1").arg(run.serverPid)).ownerId() == getuid())
        steps.addPlacementRows(saveCount, rows);
    rows.push_back(steps.fixedWorkRow());
}
