// Measures the program against the floor the client library sets, and prints one table.
//   bench_quorvanta [--quick]
// The server comes from the QUORVANTA_TEST_* variables (scripts/bench.sh starts one).
//
// Every comparison runs in independent rounds: each round starts fresh processes, ours and the
// reference in turn, with fresh connections, and the table gives each figure's minimum, median
// and maximum across the rounds. A figure whose rounds disagree by more than 10% is "unstable"
// and never "met". Load and save are judged on what this process itself spends (CPU time);
// the time the operator waits and the server's own CPU time are shown beside it.
#include "BenchServer.h"
#include "ChildProcess.h"
#include "FigureTable.h"
#include "Measure.h"
#include "PlainClient.h"
#include "Probe.h"
#include "Rounds.h"
#include "Step.h"
#include "data/Account.h"
#include "data/Connection.h"

#include <mysql.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <poll.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace {

// A step probe: in a process of its own, with connections of its own, one side (ours or the
// plain client) runs a few steps to warm up and then measured ones in batches.
//   bench_quorvanta step load|save ours|plain|polled SERVER_PID [same|other]
// (polled: the plain load with the non-blocking connect)
// It says "ready" once warm, then runs a batch of steps for each "run N" line on its input,
// answering "ok", and at the end of its input prints its figures: medians per step.
// The last argument moves the plain save's server thread to this process's core or to the
// other one, for the figure that shows what the placement alone costs.
int stepProbe(const BenchServer& s, const QStringList& args) {
    const bool save = args.value(2) == "save";
    const bool ours = args.value(3) == "ours";
    const qint64 pid = args.value(4).toLongLong();
    const QString placement = args.value(5);

    MYSQL* observer = plainConnect(s, s.database); // reads the server's counters, off the clock
    std::function<Step()> step;
    std::function<void()> finish = [] {
    };

    QObject owner;
    Connection c;
    Account account(&owner, &c);
    MYSQL* m = nullptr;
    int n = 0;
    quint64 serverThreadWas = 0;
    qint64 serverThread = 0;
    if (!save && ours) {
        step = [&] {
            QObject stepOwner;
            Connection stepConnection;
            Account stepAccount(&stepOwner, &stepConnection);
            configureConnection(stepConnection, s);
            return measure([&] {
                stepConnection.Connect();
                stepAccount.qryAccount->Open();
                stepAccount.qryAccount->Edit();
            });
        };
    } else if (!save) {
        const bool polled = args.value(3) == "polled";
        step = [&, polled] {
            MYSQL* fresh = nullptr;
            const Step done = measure([&] {
                if (polled) {
                    fresh = plainConnectPolled(s, s.database);
                } else {
                    fresh = plainConnect(s, s.database);
                    plainQuery(fresh, "SET NAMES 'utf8mb4'");
                }
                mysql_real_query(fresh, kAccountSelect.constData(),
                                 static_cast<unsigned long>(kAccountSelect.size()));
                MYSQL_RES* res = mysql_store_result(fresh);
                mysql_fetch_row(res);
                mysql_free_result(res);
            });
            mysql_close(fresh);
            return done;
        };
    } else if (ours) {
        configureConnection(c, s);
        c.Connect();
        account.qryAccount->Open();
        step = [&] {
            const QString email = QString("ours%1@example.com").arg(++n);
            return measure([&] {
                account.qryAccount->Edit();
                account.qryAccountemail->setAsString(email);
                account.qryAccount->Post();
            });
        };
    } else {
        m = plainConnect(s, s.database);
        plainQuery(m, "SET NAMES 'utf8mb4'");
        if (!placement.isEmpty()) {
            // The server runs each connection on a thread of its own; put this one's on our
            // core or on another, and give it back as it was before the thread is reused.
            serverThread = plainValue(m, "SELECT TID FROM information_schema.PROCESSLIST "
                                         "WHERE ID = CONNECTION_ID()")
                               .toLongLong();
            const int here = sched_getcpu();
            int there = here;
            for (int cpu = 0; placement == "other" && there == here && cpu < 64; ++cpu)
                if (cpu != here && cpu < onlineCpus())
                    there = cpu;
            serverThreadWas = affinityOf(serverThread);
            if (!setAffinity(0, quint64(1) << here) ||
                !setAffinity(serverThread, quint64(1) << there)) {
                std::fprintf(stderr, "cannot move the server's thread %lld to CPU %d\n",
                             static_cast<long long>(serverThread), there);
                return 5;
            }
            finish = [&] {
                setAffinity(serverThread, serverThreadWas);
            };
        }
        step = [&] {
            const QByteArray email = "plain" + QByteArray::number(++n) + "@example.com";
            return measure([&] {
                char escaped[128];
                const unsigned long length = mysql_real_escape_string(
                    m, escaped, email.constData(), static_cast<unsigned long>(email.size()));
                const QByteArray sql = "UPDATE `autenticacao_account_quorvanta` SET `email` = '" +
                                       QByteArray(escaped, qsizetype(length)) +
                                       "' WHERE `id_autenticacao_acount_quorvanta` = 1";
                mysql_real_query(m, sql.constData(), static_cast<unsigned long>(sql.size()));
                if (mysql_affected_rows(m) != 1)
                    std::exit(3);
            });
        };
    }

    for (int i = 0; i < 20; ++i)
        step();
    std::printf("ready\n");
    std::fflush(stdout);

    const Step empty = measuringCost();
    std::vector<double> wall, cpu, allocations, spins, syscalls, switches;
    qint64 fsyncs = 0, server = 0;
    bool serverKnown = pid > 0;
    char command[64];
    while (std::fgets(command, sizeof command, stdin) && std::strncmp(command, "run ", 4) == 0) {
        const int count = std::max(1, std::atoi(command + 4));
        spins.push_back(double(fixedWork()));
        const qint64 fsyncsBefore = innodbFsyncs(observer);
        const qint64 serverBefore = processCpuNs(pid);
        std::vector<double> batchWall, batchCpu;
        for (int i = 0; i < count; ++i) {
            const Step done = step();
            batchWall.push_back(double(done.wall));
            batchCpu.push_back(double(done.cpu));
            allocations.push_back(double(done.allocations));
            syscalls.push_back(done.syscalls < 0 ? -1.0 : double(done.syscalls - empty.syscalls));
            switches.push_back(done.switches < 0 ? -1.0 : double(done.switches - empty.switches));
        }
        const qint64 serverAfter = processCpuNs(pid);
        serverKnown = serverKnown && serverBefore >= 0 && serverAfter >= 0;
        server += serverAfter - serverBefore;
        fsyncs += innodbFsyncs(observer) - fsyncsBefore;
        wall.insert(wall.end(), batchWall.begin(), batchWall.end());
        cpu.insert(cpu.end(), batchCpu.begin(), batchCpu.end());
        std::printf("ok wall_ns=%.0f cpu_ns=%.0f server_ns=%.0f\n", median(batchWall),
                    median(batchCpu), double(serverAfter - serverBefore) / count);
        std::fflush(stdout);
    }
    finish();
    if (m)
        mysql_close(m);
    mysql_close(observer);
    const double steps = double(std::max<std::size_t>(1, wall.size()));
    auto mean = [](const std::vector<double>& v) {
        double sum = 0;
        for (double x : v) {
            if (x < 0)
                return -1.0;
            sum += x;
        }
        return v.empty() ? 0 : sum / double(v.size());
    };
    std::printf("wall_ns=%.0f cpu_ns=%.0f allocations=%.0f server_ns=%.0f fsyncs=%.4f "
                "spin_ns=%.0f syscalls=%.3f switches=%.3f\n",
                median(wall), median(cpu), median(allocations),
                serverKnown ? double(server) / steps : -1.0, double(fsyncs) / steps, median(spins),
                mean(syscalls), mean(switches));
    return 0;
}

void printProbe(const Step& load, const Step& save, long loadPeak, long savePeak) {
    std::printf("load_ns=%lld save_ns=%lld load_cpu_ns=%lld save_cpu_ns=%lld load_peak_kib=%ld "
                "save_peak_kib=%ld\n",
                static_cast<long long>(load.wall), static_cast<long long>(save.wall),
                static_cast<long long>(load.cpu), static_cast<long long>(save.cpu), loadPeak,
                savePeak);
}

// The token probe, in a process of its own so that its peak memory is its own.
int tokenProbe(const BenchServer& s) {
    QObject owner;
    Connection c;
    Account account(&owner, &c);
    configureConnection(c, s);
    c.Connect();
    resetPeak();
    const long idle = statusKiB("VmRSS");
    const Step load = measure([&] {
        account.qryAccount->Open();
        account.qryAccount->Edit();
    });
    const long loadPeak = statusKiB("VmHWM") - idle;
    const qint64 size = account.qryAccounttoken->AsString().size();
    QString replacement(size, QChar(u'u')); // what the token box would hold
    resetPeak();
    const long before = statusKiB("VmRSS");
    const Step save = measure([&] {
        account.qryAccounttoken->setAsString(replacement);
        account.qryAccount->Post();
    });
    const long savePeak = statusKiB("VmHWM") - before;
    if (account.qryAccounttoken->AsString().size() != size)
        return 4;
    printProbe(load, save, loadPeak, savePeak);
    return 0;
}

// The same token work on the plain client: fetch the row; write a token of the same size.
int plainTokenProbe(const BenchServer& s) {
    MYSQL* m = plainConnect(s, s.database);
    plainQuery(m, "SET NAMES 'utf8mb4'");
    resetPeak();
    const long idle = statusKiB("VmRSS");
    qint64 size = 0;
    const Step load = measure([&] {
        mysql_real_query(m, kAccountSelect.constData(),
                         static_cast<unsigned long>(kAccountSelect.size()));
        MYSQL_RES* res = mysql_store_result(m);
        MYSQL_ROW row = mysql_fetch_row(res);
        size = qint64(mysql_fetch_lengths(res)[3]);
        (void)row;
        mysql_free_result(res);
    });
    const long loadPeak = statusKiB("VmHWM") - idle;
    QByteArray replacement(size, 'u');
    resetPeak();
    const long before = statusKiB("VmRSS");
    const Step save = measure([&] {
        QByteArray sql = "UPDATE `autenticacao_account_quorvanta` SET `token` = '";
        const qsizetype start = sql.size();
        sql.resize(start + size * 2 + 64);
        const unsigned long length = mysql_real_escape_string(
            m, sql.data() + start, replacement.constData(), static_cast<unsigned long>(size));
        sql.truncate(start + qsizetype(length));
        sql += "' WHERE `id_autenticacao_acount_quorvanta` = 1";
        mysql_real_query(m, sql.constData(), static_cast<unsigned long>(sql.size()));
        if (mysql_affected_rows(m) != 1)
            std::exit(3);
    });
    const long savePeak = statusKiB("VmHWM") - before;
    mysql_close(m);
    printProbe(load, save, loadPeak, savePeak);
    return 0;
}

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

    const bool quick = args.contains("--quick");
    const bool stepsOnly = args.contains("--steps-only");
    const int rounds = quick ? 3 : 5;
    // Token sizes, start-up and the whole "Conectar" start a process per step; the quick run
    // starts each once, to see that they still work.
    const int processRounds = quick ? 1 : rounds;
    const QString self = application.applicationFilePath();
    const QString dir = application.applicationDirPath();
    prepareBenchDatabase(server);
    qint64 pid = -1;
    {
        MYSQL* m = plainConnect(server, nullptr);
        pid = serverPid(m);
        mysql_close(m);
    }
    const QByteArray loadAtStart = loadAverage();
    const MachineTicks ticksAtStart = machineTicks();
    std::vector<Row> rows;
    // The setting and the machine's load during the run, then the table.
    auto report = [&] {
        const MachineTicks ticksAtEnd = machineTicks();
        const double busy = ticksAtEnd.total > ticksAtStart.total
                                ? double(ticksAtEnd.busy - ticksAtStart.busy) /
                                      double(ticksAtEnd.total - ticksAtStart.total)
                                : 0;
        {
            MYSQL* m = plainConnect(server, nullptr);
            describeSetting(m, pid);
            mysql_close(m);
        }
        std::printf("- machine: load average %s at the start, %s at the end; all cores busy %.0f%% "
                    "of the run, this bench included\n",
                    loadAtStart.constData(), loadAverage().constData(), busy * 100);
        std::printf(
            "- reference: the plain Connector/C client doing the same work; for the load it "
            "connects through the same non-blocking calls as ours, waiting in poll\n");
        std::printf("- %d rounds per figure, each with fresh processes and connections; spread is "
                    "(max - min) / min of the judged value; more than %.0f%% is unstable\n\n",
                    rounds, kAgreement * 100);
        printTable(rows);
        std::fflush(stdout);
    };

    // 1 and 2. Load and save. Each round is a fresh pair of processes, ours and the plain
    // client's, taking turns at batches of steps; the ratios pair each batch with its neighbour.
    struct StepRows {
        Row cpu, allocations, wall, server, syscalls, switches, fsyncs;
    };
    std::vector<double> spinOurs, spinPlain;
    const int batches = quick ? 2 : 20;
    const int loadCount = quick ? 5 : 25, saveCount = quick ? 10 : 150;
    auto stepRows = [&](const QString& what, const QString& kind, int count,
                        const QString& reference, double target) {
        std::fprintf(stderr, "measuring %s\n", qPrintable(what));
        StepRows r{{what + ": this process's CPU time", "µs", {}, {}, Row::Ratio, target},
                   {what + ": heap allocations", "", {}, {}},
                   {what + ": wall time, as the operator waits", "µs", {}, {}},
                   {what + ": the server's CPU time", "µs", {}, {}},
                   {what + ": system calls", "", {}, {}},
                   {what + ": context switches", "", {}, {}},
                   {what + ": InnoDB fsyncs per step", "", {}, {}, Row::Ours}};
        for (int round = 0; round < rounds; ++round) {
            const StepRound done =
                stepRound(self,
                          {QStringList{"step", kind, "ours", QString::number(pid)},
                           QStringList{"step", kind, reference, QString::number(pid)}},
                          round, batches, count);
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
            spinOurs.push_back(figure(line[0], "spin_ns") / 1e6);
            spinPlain.push_back(figure(line[1], "spin_ns") / 1e6);
        }
        return r;
    };
    // The plain client connects for the load through the same non-blocking calls as ours,
    // waiting in poll. Its blocking connect sleeps a microsecond after starting the TCP connect,
    // a wait whose cost moves with the host's state unlike the rest of the step; it is measured
    // apart, beside ours.
    const StepRows load =
        stepRows("load (Connect + Open + Edit)", "load", loadCount, "polled", 1.05);
    const StepRows save = stepRows("save (Edit + change + Post)", "save", saveCount, "plain", 1.05);
    const StepRows blocking = stepRows("load, against the plain client's blocking connect", "load",
                                       loadCount, "plain", 0);
    for (const StepRows* r : {&load, &save}) {
        rows.push_back(r->cpu);
        rows.push_back(r->allocations);
        rows.push_back(r->wall);
        rows.push_back(r->server);
        rows.push_back(r->syscalls);
        rows.push_back(r->switches);
    }
    rows.push_back(save.fsyncs);
    for (const Row* row : {&blocking.cpu, &blocking.wall, &blocking.syscalls, &blocking.switches})
        rows.push_back(*row);

    // What put one side at 40 µs and the other at 150 µs in a whole run before: the core the
    // server's thread for the connection runs on. The same plain save, with that thread on this
    // process's core and then on the other.
    // Moving the server's thread needs a second core and a server of our own user.
    if (onlineCpus() > 1 && pid > 0 &&
        QFileInfo(QStringLiteral("/proc/%1").arg(pid)).ownerId() == getuid()) {
        std::fprintf(stderr, "measuring the server thread's placement\n");
        Row wall{"cause: plain save, server thread on the other core / on ours: wall time",
                 "µs",
                 {},
                 {}};
        Row cpu{"cause: plain save, server thread on the other core / on ours: this process's "
                "CPU time",
                "µs",
                {},
                {}};
        for (int round = 0; round < rounds; ++round) {
            const QStringList plainSave{"step", "save", "plain", QString::number(pid)};
            const StepRound done =
                stepRound(self, {plainSave + QStringList{"other"}, plainSave + QStringList{"same"}},
                          round, batches, saveCount);
            for (auto [row, key] : {std::pair{&wall, "wall_ns"}, std::pair{&cpu, "cpu_ns"}}) {
                row->ours.push_back(figure(done.figures[0], key) / 1e3);
                row->reference.push_back(figure(done.figures[1], key) / 1e3);
                row->pairedRatios.push_back(pairedRatio(done, key));
            }
        }
        rows.push_back(wall);
        rows.push_back(cpu);
    }
    rows.push_back({"fixed work loop in each load and save process: CPU time (the core's speed)",
                    "ms", spinOurs, spinPlain, Row::Ours});

    if (stepsOnly) {
        report();
        return 0;
    }

    // 3. Token size: time grows linearly, memory stays under three times the token. Each round
    // is one process for ours and one for the plain client.
    const std::vector<qint64> sizes = quick
                                          ? std::vector<qint64>{1024, 1 << 20}
                                          : std::vector<qint64>{1024, 1 << 20, 16 << 20, 64 << 20};
    struct TokenRounds {
        std::vector<double> load, save, loadCpu, saveCpu;
    };
    std::vector<TokenRounds> oursAt, plainAt;
    std::vector<std::vector<double>> serverReadAt;
    for (qint64 size : sizes) {
        std::fprintf(stderr, "measuring a token of %lld bytes\n", static_cast<long long>(size));
        const QString label =
            size >= (1 << 20) ? QString("%1 MB").arg(size >> 20) : QString("%1 KB").arg(size >> 10);
        const bool big = size >= (1 << 20);
        TokenRounds ours, plain;
        Row loadPeak{"token " + label + ": load peak memory / token size", "x", {}, {}};
        Row savePeak{"token " + label + ": save peak memory / token size", "x", {}, {}};
        loadPeak.judge = savePeak.judge = Row::Ours;
        if (big) {
            loadPeak.limit = savePeak.limit = 3;
            loadPeak.strict = savePeak.strict = true;
        }
        for (int round = 0; round < processRounds; ++round) {
            for (int turn = 0; turn < 2; ++turn) {
                const bool isOurs = (turn + round) % 2 == 0;
                setToken(server, size);
                const QByteArray line =
                    probeFigures(self, isOurs ? QStringList{"token-probe"}
                                              : QStringList{"token-probe", "plain"});
                TokenRounds& side = isOurs ? ours : plain;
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
        // The server reading the value without sending it: its own share of a load.
        std::vector<double> reads;
        setToken(server, size);
        for (int round = 0; round < processRounds; ++round) {
            MYSQL* m = plainConnect(server, server.database);
            const QByteArray read = "SELECT LENGTH(token) FROM autenticacao_account_quorvanta";
            plainQuery(m, read);
            reads.push_back(double(timed([&] { plainQuery(m, read); })) / 1e6);
            mysql_close(m);
        }
        rows.push_back({"token " + label + ": load, this process's CPU time", "ms", ours.loadCpu,
                        plain.loadCpu});
        rows.push_back({"token " + label + ": load, wall time", "ms", ours.load, plain.load});
        rows.push_back({"token " + label + ": save, this process's CPU time", "ms", ours.saveCpu,
                        plain.saveCpu});
        rows.push_back({"token " + label + ": save, wall time", "ms", ours.save, plain.save});
        rows.push_back(loadPeak);
        rows.push_back(savePeak);
        rows.push_back({"token " + label + ": the server's own read (SELECT LENGTH), wall time",
                        "ms",
                        reads,
                        {},
                        Row::Ours});
        oursAt.push_back(ours);
        plainAt.push_back(plain);
        serverReadAt.push_back(reads);
    }
    if (sizes.size() == 4) {
        // Growth from 16 MB to 64 MB, round by round, ours against the plain client's: the whole
        // step as the operator waits for it, and the part spent in this process.
        auto growth = [&](const QString& name, std::vector<double> TokenRounds::*of) {
            Row row{"token 64 MB / 16 MB: " + name, "x", {}, {}, Row::Ours, 4.5};
            for (int i = 0; i < processRounds; ++i) {
                row.ours.push_back((oursAt[3].*of)[i] / (oursAt[2].*of)[i]);
                row.reference.push_back((plainAt[3].*of)[i] / (plainAt[2].*of)[i]);
            }
            rows.push_back(row);
        };
        growth("load CPU time growth (this process)", &TokenRounds::loadCpu);
        growth("save CPU time growth (this process)", &TokenRounds::saveCpu);
        growth("load wall time growth", &TokenRounds::load);
        growth("save wall time growth", &TokenRounds::save);
        Row serverGrowth{"token 64 MB / 16 MB: the server's own read growth", "x", {}, {}};
        serverGrowth.judge = Row::Ours;
        for (int i = 0; i < processRounds; ++i)
            serverGrowth.ours.push_back(serverReadAt[3][i] / serverReadAt[2][i]);
        rows.push_back(serverGrowth);
    }

    // 4. Start-up: to the main window shown, against an empty Qt window; and, to show what text
    // alone costs, against a window with one label. A round is the median of a few processes.
    const int perRound = quick ? 1 : 4;
    {
        std::fprintf(stderr, "measuring start-up\n");
        Row time{"start-up to window shown", "ms", {}, {}, Row::Ratio, 1.15};
        Row memory{"start-up resident memory", "MB", {}, {}, Row::Difference, 5};
        Row labelTime{"start-up to window shown, against a window with one label", "ms", {}, {}};
        Row labelMemory{"start-up resident memory, against a window with one label", "MB", {}, {}};
        labelMemory.judge = Row::Difference;
        for (int round = 0; round < processRounds; ++round) {
            std::vector<double> ms[3], rss[3];
            const char* programs[3] = {"window_probe_main", "window_probe_empty",
                                       "window_probe_label"};
            for (int i = 0; i < perRound; ++i)
                for (int turn = 0; turn < 3; ++turn) {
                    const int which = (turn + round + i) % 3;
                    const Child c = runChild(dir + "/" + programs[which], {});
                    ms[which].push_back(double(c.ns) / 1e6);
                    rss[which].push_back(figure(c.line, "rss_kib") / 1024);
                }
            time.ours.push_back(median(ms[0]));
            time.reference.push_back(median(ms[1]));
            memory.ours.push_back(median(rss[0]));
            memory.reference.push_back(median(rss[1]));
            labelTime.ours.push_back(median(ms[0]));
            labelTime.reference.push_back(median(ms[2]));
            labelMemory.ours.push_back(median(rss[0]));
            labelMemory.reference.push_back(median(rss[2]));
            time.pairedRatios.push_back(pairedMedian(ms[0], ms[1]));
            labelTime.pairedRatios.push_back(pairedMedian(ms[0], ms[2]));
        }
        rows.push_back(time);
        rows.push_back(memory);
        rows.push_back(labelTime);
        rows.push_back(labelMemory);
    }

    // 5. The whole "Conectar" as a process, against the mariadb command-line client.
    {
        std::fprintf(stderr, "measuring Conectar as a process\n");
        qputenv("QUORVANTA_BENCH_DATABASE", server.database);
        const QStringList client{"--no-defaults",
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
        auto conectar = [&](const QString& name, qint64 tokenSize, int processes) {
            setToken(server, tokenSize);
            Row row{name, "ms", {}, {}};
            for (int round = 0; round < processRounds; ++round) {
                std::vector<double> ours, reference;
                for (int i = 0; i < processes; ++i)
                    for (int turn = 0; turn < 2; ++turn) {
                        if ((turn + round + i) % 2 == 0)
                            ours.push_back(double(runChild(dir + "/conectar_probe", {}).ns) / 1e6);
                        else
                            reference.push_back(double(runChild("mariadb", client).ns) / 1e6);
                    }
                row.ours.push_back(median(ours));
                row.reference.push_back(median(reference));
                row.pairedRatios.push_back(pairedMedian(ours, reference));
            }
            rows.push_back(row);
        };
        conectar("Conectar as a process vs mariadb client", 32, perRound);
        // The window shows the token too: how long the whole "Conectar" takes with a large one.
        conectar("Conectar as a process, 1 MB token", 1 << 20, perRound);
    }

    report();
    return 0;
}
