// The step probe, `bench_quorvanta step ...`: one side of a load or save comparison, ours or
// the plain client's, running its steps in a process of its own and printing their figures.
#include "FigureGroups.h"
#include "Measure.h"
#include "PlainClient.h"
#include "Step.h"
#include "data/Account.h"
#include "data/Connection.h"
#include "data/Query.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// The steps one side runs, with the connections they run on.
class StepSide {
public:
    explicit StepSide(const BenchServer& s) : server_(s) {}

    // The step the probe's arguments name; none if the server's thread could not be placed.
    std::function<Step()> stepFor(const QStringList& args);
    // Gives the server's thread back the CPUs it had and closes the plain connection.
    void finish();

private:
    std::function<Step()> oursLoad();
    std::function<Step()> plainLoad(bool polled);
    std::function<Step()> oursSave();
    std::function<Step()> plainSave(const QString& placement, unsigned readTimeoutSeconds = 0);
    bool placeServerThread(const QString& placement);

    const BenchServer& server_;
    QObject owner_;
    Connection connection_;
    Account account_{&owner_, &connection_};
    MYSQL* m_ = nullptr;
    int n_ = 0;
    qint64 serverThread_ = 0;
    quint64 serverThreadWas_ = 0;
    bool placed_ = false;
};

std::function<Step()> StepSide::stepFor(const QStringList& args) {
    const bool save = args.value(2) == "save";
    const QString side = args.value(3);
    if (!save && side == "ours")
        return oursLoad();
    if (!save)
        return plainLoad(side == "polled");
    if (side == "ours")
        return oursSave();
    // The plain client bounding its wait for the answer as the save does: 60 seconds.
    if (side == "bounded")
        return plainSave({}, Query::saveWaitMs / 1000);
    return plainSave(args.value(5));
}

void StepSide::finish() {
    if (placed_)
        setAffinity(serverThread_, serverThreadWas_);
    if (m_)
        mysql_close(m_);
}

std::function<Step()> StepSide::oursLoad() {
    return [this] {
        QObject stepOwner;
        Connection stepConnection;
        Account stepAccount(&stepOwner, &stepConnection);
        configureConnection(stepConnection, server_);
        return measure([&] {
            stepConnection.Connect();
            stepAccount.qryAccount->Open();
            stepAccount.qryAccount->Edit();
        });
    };
}

std::function<Step()> StepSide::plainLoad(bool polled) {
    return [this, polled] {
        MYSQL* fresh = nullptr;
        const Step done = measure([&] {
            if (polled) {
                fresh = plainConnectPolled(server_, server_.database);
            } else {
                fresh = plainConnect(server_, server_.database);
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
}

std::function<Step()> StepSide::oursSave() {
    configureConnection(connection_, server_);
    connection_.Connect();
    account_.qryAccount->Open();
    return [this] {
        const QString email = QString("ours%1@example.com").arg(++n_);
        return measure([&] {
            account_.qryAccount->Edit();
            account_.qryAccountemail->setAsString(email);
            account_.qryAccount->Post();
        });
    };
}

std::function<Step()> StepSide::plainSave(const QString& placement, unsigned readTimeoutSeconds) {
    m_ = plainConnect(server_, server_.database, readTimeoutSeconds);
    plainQuery(m_, "SET NAMES 'utf8mb4'");
    if (!placement.isEmpty() && !placeServerThread(placement))
        return {};
    return [this] {
        const QByteArray email = "plain" + QByteArray::number(++n_) + "@example.com";
        return measure([&] {
            char escaped[128];
            const unsigned long length = mysql_real_escape_string(
                m_, escaped, email.constData(), static_cast<unsigned long>(email.size()));
            const QByteArray sql = "UPDATE `autenticacao_account_quorvanta` SET `email` = '" +
                                   QByteArray(escaped, qsizetype(length)) +
                                   "' WHERE `id_autenticacao_acount_quorvanta` = 1";
            mysql_real_query(m_, sql.constData(), static_cast<unsigned long>(sql.size()));
            if (mysql_affected_rows(m_) != 1)
                std::exit(3);
        });
    };
}

// The server runs each connection on a thread of its own; put this one's on our core or on
// another, and give it back as it was before the thread is reused.
bool StepSide::placeServerThread(const QString& placement) {
    serverThread_ = plainValue(m_, "SELECT TID FROM information_schema.PROCESSLIST "
                                   "WHERE ID = CONNECTION_ID()")
                        .toLongLong();
    const int here = sched_getcpu();
    int there = here;
    for (int cpu = 0; placement == "other" && there == here && cpu < 64; ++cpu)
        if (cpu != here && cpu < onlineCpus())
            there = cpu;
    serverThreadWas_ = affinityOf(serverThread_);
    if (!setAffinity(0, quint64(1) << here) || !setAffinity(serverThread_, quint64(1) << there)) {
        std::fprintf(stderr, "cannot move the server's thread %lld to CPU %d\n",
                     static_cast<long long>(serverThread_), there);
        return false;
    }
    placed_ = true;
    return true;
}

// What a probe's batches measured, step by step, and the server's share over all of them.
struct StepFigures {
    std::vector<double> wall, cpu, allocations, spins, syscalls, switches;
    qint64 fsyncs = 0, server = 0;
    bool serverKnown = false;
};

// Runs a batch of steps for each "run N" line on the input, answering "ok" with the batch's
// medians, until the input ends.
StepFigures runBatches(const std::function<Step()>& step, MYSQL* observer, qint64 pid) {
    const Step empty = measuringCost();
    StepFigures f;
    f.serverKnown = pid > 0;
    char command[64];
    while (std::fgets(command, sizeof command, stdin) && std::strncmp(command, "run ", 4) == 0) {
        const int count = std::max(1, std::atoi(command + 4));
        f.spins.push_back(double(fixedWork()));
        const qint64 fsyncsBefore = innodbFsyncs(observer);
        const qint64 serverBefore = processCpuNs(pid);
        std::vector<double> batchWall, batchCpu;
        for (int i = 0; i < count; ++i) {
            const Step done = step();
            batchWall.push_back(double(done.wall));
            batchCpu.push_back(double(done.cpu));
            f.allocations.push_back(double(done.allocations));
            f.syscalls.push_back(done.syscalls < 0 ? -1.0 : double(done.syscalls - empty.syscalls));
            f.switches.push_back(done.switches < 0 ? -1.0 : double(done.switches - empty.switches));
        }
        const qint64 serverAfter = processCpuNs(pid);
        f.serverKnown = f.serverKnown && serverBefore >= 0 && serverAfter >= 0;
        f.server += serverAfter - serverBefore;
        f.fsyncs += innodbFsyncs(observer) - fsyncsBefore;
        f.wall.insert(f.wall.end(), batchWall.begin(), batchWall.end());
        f.cpu.insert(f.cpu.end(), batchCpu.begin(), batchCpu.end());
        std::printf("ok wall_ns=%.0f cpu_ns=%.0f server_ns=%.0f\n", median(batchWall),
                    median(batchCpu), double(serverAfter - serverBefore) / count);
        std::fflush(stdout);
    }
    return f;
}

// The mean step of a count; -1 when a step was not counted.
double meanCount(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) {
        if (x < 0)
            return -1.0;
        sum += x;
    }
    return v.empty() ? 0 : sum / double(v.size());
}

// The probe's last line: medians per step, and for the counts the mean step.
void printStepFigures(const StepFigures& f) {
    const double steps = double(std::max<std::size_t>(1, f.wall.size()));
    std::printf("wall_ns=%.0f cpu_ns=%.0f allocations=%.0f server_ns=%.0f fsyncs=%.4f "
                "spin_ns=%.0f syscalls=%.3f switches=%.3f\n",
                median(f.wall), median(f.cpu), median(f.allocations),
                f.serverKnown ? double(f.server) / steps : -1.0, double(f.fsyncs) / steps,
                median(f.spins), meanCount(f.syscalls), meanCount(f.switches));
}

} // namespace

// A step probe: in a process of its own, with connections of its own, one side (ours or the
// plain client) runs a few steps to warm up and then measured ones in batches.
//   bench_quorvanta step load|save ours|plain|polled|bounded SERVER_PID [same|other]
// (polled: the plain load with the non-blocking connect; bounded: the plain save with the
// save's bound on its wait)
// It says "ready" once warm, then runs a batch of steps for each "run N" line on its input,
// answering "ok", and at the end of its input prints its figures: medians per step.
// The last argument moves the plain save's server thread to this process's core or to the
// other one, for the figure that shows what the placement alone costs.
int stepProbe(const BenchServer& s, const QStringList& args) {
    const qint64 pid = args.value(4).toLongLong();
    MYSQL* observer = plainConnect(s, s.database); // reads the server's counters, off the clock
    StepSide side(s);
    const std::function<Step()> step = side.stepFor(args);
    if (!step)
        return 5;
    for (int i = 0; i < 20; ++i)
        step();
    std::printf("ready\n");
    std::fflush(stdout);
    const StepFigures figures = runBatches(step, observer, pid);
    side.finish();
    mysql_close(observer);
    printStepFigures(figures);
    return 0;
}
