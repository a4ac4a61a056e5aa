// The whole "Conectar" as a process (conectar_probe: start, type the settings, connect, load
// the row, end), against the mariadb command-line client sending the same statements.
#include "ChildProcess.h"
#include "FigureGroups.h"
#include "PlainClient.h"

#include <cstdio>
#include <vector>

namespace {

QStringList mariadbClientArguments(const BenchServer& server) {
    return {"--no-defaults",
            "-h",
            QString::fromLatin1(server.host),
            "-P",
            QString::number(server.port),
            "-u",
            QString::fromLatin1(server.user),
            "-p" + QString::fromLatin1(server.password),
            QString::fromLatin1(server.database),
            "-e",
            "SET NAMES 'utf8mb4'; " + QString::fromLatin1(kAccountSelect)};
}

// A round is the median of a few processes of each side, taking turns.
Row conectarRow(const BenchRun& run, const QStringList& client, const QString& name,
                qint64 tokenSize) {
    setToken(run.server, tokenSize);
    Row row{name, "ms", {}, {}};
    for (int round = 0; round < run.processRounds; ++round) {
        std::vector<double> ours, reference;
        for (int i = 0; i < run.processesPerRound; ++i)
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn + round + i) % 2 == 0)
                    ours.push_back(double(runChild(run.dir + "/conectar_probe", {}).ns) / 1e6);
                else
                    reference.push_back(double(runChild("mariadb", client).ns) / 1e6);
            }
        row.ours.push_back(median(ours));
        row.reference.push_back(median(reference));
        row.pairedRatios.push_back(pairedMedian(ours, reference));
    }
    return row;
}

} // namespace

void addConectarRows(const BenchRun& run, std::vector<Row>& rows) {
    std::fprintf(stderr, "measuring Conectar as a process\n");
    qputenv("QUORVANTA_BENCH_DATABASE", run.server.database);
    const QStringList client = mariadbClientArguments(run.server);
    rows.push_back(conectarRow(run, client, "Conectar as a process vs mariadb client", 32));
    // The window shows the token too: how long the whole "Conectar" takes with a large one.
    rows.push_back(conectarRow(run, client, "Conectar as a process, 1 MB token", 1 << 20));
}
