// Token size: load and save time and peak memory as the token grows, ours against the plain
// client's, a token probe (TokenProbe.cpp) per side and round.
#include "ChildProcess.h"
#include "FigureGroups.h"
#include "PlainClient.h"
#include "Step.h"
#include "TokenBox.h"

#include <cstdio>
#include <vector>

namespace {

// One side's times at one token size, a value per round, in ms.
struct TokenRounds {
    std::vector<double> load, save, loadCpu, saveCpu;
};

// What one token size measured: both sides' times, and the server's own read of the value.
struct TokenSizeFigures {
    TokenRounds ours, plain;
    std::vector<double> serverReads;
};

// Each round, one token probe for ours and one for the plain client, taking turns; their peak
// memory goes to the two rows, against the token's size.
void runTokenProbes(const BenchRun& run, qint64 size, TokenSizeFigures& f, Row& loadPeak,
                    Row& savePeak) {
    for (int round = 0; round < run.processRounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool isOurs = (turn + round) % 2 == 0;
            setToken(run.server, size);
            const QByteArray line =
                probeFigures(run.self, isOurs ? QStringList{"token-probe"}
                                              : QStringList{"token-probe", "plain"});
            TokenRounds& side = isOurs ? f.ours : f.plain;
            side.load.push_back(figure(line, "load_ns") / 1e6);
            side.save.push_back(figure(line, "save_ns") / 1e6);
            side.loadCpu.push_back(figure(line, "load_cpu_ns") / 1e6);
            side.saveCpu.push_back(figure(line, "save_cpu_ns") / 1e6);
            (isOurs ? loadPeak.ours : loadPeak.reference)
                .push_back(figure(line, "load_peak_kib") * 1024.0 / double(size));
            (isOurs ? savePeak.ours : savePeak.reference)
                .push_back(figure(line, "save_peak_kib") * 1024.0 / double(size));
        }
    }
}

// The server reading the value without sending it: its own share of a load.
std::vector<double> serverReads(const BenchRun& run, qint64 size) {
    std::vector<double> reads;
    setToken(run.server, size);
    for (int round = 0; round < run.processRounds; ++round) {
        MYSQL* m = plainConnect(run.server, run.server.database);
        const QByteArray read = "SELECT LENGTH(token) FROM autenticacao_account_quorvanta";
        plainQuery(m, read);
        reads.push_back(double(timed([&] { plainQuery(m, read); })) / 1e6);
        mysql_close(m);
    }
    return reads;
}

// One token size's rows; memory stays under three times a token of a megabyte or more.
TokenSizeFigures measureTokenSize(const BenchRun& run, qint64 size, std::vector<Row>& rows) {
    std::fprintf(stderr, "measuring a token of %lld bytes\n", static_cast<long long>(size));
    const QString label =
        size >= (1 << 20) ? QString("%1 MB").arg(size >> 20) : QString("%1 KB").arg(size >> 10);
    const bool big = size >= (1 << 20);
    TokenSizeFigures f;
    Row loadPeak{"token " + label + ": load peak memory / token size", "x", {}, {}};
    Row savePeak{"token " + label + ": save peak memory / token size", "x", {}, {}};
    loadPeak.judge = savePeak.judge = Row::Ours;
    if (big) {
        loadPeak.limit = savePeak.limit = 3;
        loadPeak.strict = savePeak.strict = true;
    }
    runTokenProbes(run, size, f, loadPeak, savePeak);
    f.serverReads = serverReads(run, size);
    rows.push_back({"token " + label + ": load, this process's CPU time", "ms", f.ours.loadCpu,
                    f.plain.loadCpu});
    rows.push_back({"token " + label + ": load, wall time", "ms", f.ours.load, f.plain.load});
    rows.push_back({"token " + label + ": save, this process's CPU time", "ms", f.ours.saveCpu,
                    f.plain.saveCpu});
    rows.push_back({"token " + label + ": save, wall time", "ms", f.ours.save, f.plain.save});
    rows.push_back(loadPeak);
    rows.push_back(savePeak);
    rows.push_back({"token " + label + ": the server's own read (SELECT LENGTH), wall time",
                    "ms",
                    f.serverReads,
                    {},
                    Row::Ours});
    return f;
}

// Growth from 16 MB to 64 MB, round by round, ours against the plain client's: the whole step
// as the operator waits for it, and the part spent in this process.
void addGrowthRows(const TokenSizeFigures& at16, const TokenSizeFigures& at64, int rounds,
                   std::vector<Row>& rows) {
    auto growth = [&](const QString& name, std::vector<double> TokenRounds::*of) {
        Row row{"token 64 MB / 16 MB: " + name, "x", {}, {}, Row::Ours, 4.5};
        for (int i = 0; i < rounds; ++i) {
            row.ours.push_back((at64.ours.*of)[i] / (at16.ours.*of)[i]);
            row.reference.push_back((at64.plain.*of)[i] / (at16.plain.*of)[i]);
        }
        rows.push_back(row);
    };
    growth("load CPU time growth (this process)", &TokenRounds::loadCpu);
    growth("save CPU time growth (this process)", &TokenRounds::saveCpu);
    growth("load wall time growth", &TokenRounds::load);
    growth("save wall time growth", &TokenRounds::save);
    Row serverGrowth{"token 64 MB / 16 MB: the server's own read growth", "x", {}, {}};
    serverGrowth.judge = Row::Ours;
    for (int i = 0; i < rounds; ++i)
        serverGrowth.ours.push_back(at64.serverReads[i] / at16.serverReads[i]);
    rows.push_back(serverGrowth);
}

} // namespace

// Time grows linearly, memory stays under three times the token. Each round is one process for
// ours and one for the plain client.
void addTokenRows(const BenchRun& run, std::vector<Row>& rows) {
    const std::vector<qint64> sizes = run.quick
                                          ? std::vector<qint64>{1024, 1 << 20}
                                          : std::vector<qint64>{1024, 1 << 20, 16 << 20, 64 << 20};
    std::vector<TokenSizeFigures> at;
    for (qint64 size : sizes)
        at.push_back(measureTokenSize(run, size, rows));
    if (sizes.size() == 4)
        addGrowthRows(at[2], at[3], run.processRounds, rows);
    addTokenBoxRows(run, rows);
}
