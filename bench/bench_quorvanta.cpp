// Measures the program against the floor the client library sets, and prints one table.
//   bench_quorvanta [--quick] [--steps-only]
// The server comes from the QUORVANTA_TEST_* variables (scripts/bench.sh starts one).
//
// Every comparison runs in independent rounds: each round starts fresh processes, ours and the
// reference in turn, with fresh connections, and the table gives each figure's minimum, median
// and maximum across the rounds. A figure whose rounds disagree by more than 10% is "unstable"
// and never "met". Load and save are judged on what this process itself spends (CPU time);
// the time the operator waits and the server's own CPU time are shown beside it.
// This file holds the run and its report; each figure group is in a file of its own.
#include "FigureGroups.h"
#include "FigureTable.h"
#include "Measure.h"
#include "PlainClient.h"

#include <QCoreApplication>

#include <sys/vfs.h>

#include <bit>
#include <cstdio>
#include <vector>

namespace {

// Where the bench and the server run, where the server keeps its data and how it commits.
void describeSetting(MYSQL* m, qint64 pid) {
    const QByteArray datadir = plainValue(m, "SELECT @@datadir");
    struct statfs fs {};
    const bool tmpfs = statfs(datadir.constData(), &fs) == 0 && fs.f_type == 0x01021994;
    const quint64 bench = affinityOf(0), serverCpus = pid > 0 ? affinityOf(pid) : 0;
    std::printf("- bench on CPUs %s; server (pid %lld) on CPUs %s%s\n", cpuList(bench).constData(),
                static_cast<long long>(pid), pid > 0 ? cpuList(serverCpus).constData() : "?",
                bench == serverCpus && std::has_single_bit(bench)
                    ? ""
                    : " (not one shared core: where the server runs each connection's thread "
                      "will move the load and save figures; scripts/bench.sh pins both)");
    std::printf("- server data in %s (%s); innodb_flush_log_at_trx_commit=%s, "
                "innodb_flush_method=%s\n",
                datadir.constData(), tmpfs ? "tmpfs, in memory" : "not tmpfs",
                plainValue(m, "SELECT @@innodb_flush_log_at_trx_commit").constData(),
                plainValue(m, "SELECT @@innodb_flush_method").constData());
}

// The machine's load as the run starts, for the report's line on how busy it was.
struct MachineAtStart {
    QByteArray load = loadAverage();
    MachineTicks ticks = machineTicks();
};

// The setting and the machine's load during the run, then the table.
void printReport(const BenchRun& run, const MachineAtStart& start, const std::vector<Row>& rows) {
    const MachineTicks ticksAtEnd = machineTicks();
    const double busy = ticksAtEnd.total > start.ticks.total
                            ? double(ticksAtEnd.busy - start.ticks.busy) /
                                  double(ticksAtEnd.total - start.ticks.total)
                            : 0;
    {
        MYSQL* m = plainConnect(run.server, nullptr);
        describeSetting(m, run.serverPid);
        mysql_close(m);
    }
    std::printf("- machine: load average %s at the start, %s at the end; all cores busy %.0f%% "
                "of the run, this bench included\n",
                start.load.constData(), loadAverage().constData(), busy * 100);
    std::printf("- reference: the plain Connector/C client doing the same work; for the load it "
                "connects through the same non-blocking calls as ours, waiting in poll\n");
    std::printf("- %d rounds per figure, each with fresh processes and connections; spread is "
                "(max - min) / min of the judged value; more than %.0f%% is unstable\n\n",
                run.rounds, kAgreement * 100);
    printTable(rows);
    std::fflush(stdout);
}

// The run's size from the command line. Token sizes, start-up and the whole "Conectar" start a
// process per step; the quick run starts each once, to see that they still work.
BenchRun benchRun(const BenchServer& server, const QStringList& args) {
    BenchRun run;
    run.server = server;
    run.quick = args.contains("--quick");
    run.rounds = run.quick ? 3 : 5;
    run.processRounds = run.quick ? 1 : run.rounds;
    run.processesPerRound = run.quick ? 1 : 4;
    run.self = QCoreApplication::applicationFilePath();
    run.dir = QCoreApplication::applicationDirPath();
    return run;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    const BenchServer server;
    if (server.host.isEmpty()) {
        std::fprintf(stderr, "Set QUORVANTA_TEST_HOST, _PORT, _ADMIN and _ADMIN_PASSWORD "
                             "(scripts/bench.sh does).\n");
        return 2;
    }
    if (args.value(1) == "token-probe")
        return args.value(2) == "plain" ? plainTokenProbe(server) : tokenProbe(server);
    if (args.value(1) == "step")
        return stepProbe(server, args);

    BenchRun run = benchRun(server, args);
    prepareBenchDatabase(server);
    {
        MYSQL* m = plainConnect(server, nullptr);
        run.serverPid = serverPid(m);
        mysql_close(m);
    }
    const MachineAtStart start;
    std::vector<Row> rows;
    addLoadAndSaveRows(run, rows);
    // --steps-only stops after the load and save figures.
    if (!args.contains("--steps-only")) {
        addTokenRows(run, rows);
        addStartUpRows(run, rows);
        addConectarRows(run, rows);
    }
    printReport(run, start, rows);
    return 0;
}
