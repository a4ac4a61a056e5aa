// Measures the program against the floor the client library sets, and prints one table.
//   bench_quorvanta [--quick]
// The server comes from the QUORVANTA_TEST_* variables (scripts/bench.sh starts one).
// Every comparison alternates ours and the reference (A B A B ...) and reports the median of
// the per-pair ratios; token memory is the peak resident size above the idle program.
#include "Probe.h"
#include "data/Account.h"
#include "data/Connection.h"

#include <mysql.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {

struct Server {
    QByteArray host = qgetenv("QUORVANTA_TEST_HOST");
    unsigned port = qEnvironmentVariableIntValue("QUORVANTA_TEST_PORT");
    QByteArray user = qgetenv("QUORVANTA_TEST_ADMIN");
    QByteArray password = qgetenv("QUORVANTA_TEST_ADMIN_PASSWORD");
    QByteArray database = "quorvanta_bench";
};

const QByteArray kSelect =
    "SELECT \r\n    *\r\nFROM\r\n    autenticacao_account_quorvanta\r\nWHERE\r\n"
    "    id_autenticacao_acount_quorvanta = 1;\r\n";

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The plain Connector/C client doing the same work as Conexao and qryAccount.
MYSQL* plainConnect(const Server& s, const char* database) {
    MYSQL* m = mysql_init(nullptr);
    mysql_options(m, MYSQL_SET_CHARSET_NAME, "latin1");
    const unsigned int noLocalFiles = 0;
    mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &noLocalFiles);
    if (!mysql_real_connect(m, s.host, s.user, s.password, database, s.port, nullptr,
                            CLIENT_FOUND_ROWS | CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS)) {
        std::fprintf(stderr, "plain connect failed: %s\n", mysql_error(m));
        std::exit(2);
    }
    return m;
}

void plainQuery(MYSQL* m, const QByteArray& sql) {
    if (mysql_real_query(m, sql.constData(), static_cast<unsigned long>(sql.size())) != 0) {
        std::fprintf(stderr, "plain query failed: %s\n", mysql_error(m));
        std::exit(2);
    }
    if (MYSQL_RES* res = mysql_store_result(m))
        mysql_free_result(res);
}

void prepare(const Server& s) {
    MYSQL* m = plainConnect(s, nullptr);
    plainQuery(m, "CREATE DATABASE IF NOT EXISTS quorvanta_bench CHARACTER SET latin1");
    plainQuery(
        m, "CREATE OR REPLACE TABLE quorvanta_bench.autenticacao_account_quorvanta ("
           "id_autenticacao_acount_quorvanta INT AUTO_INCREMENT PRIMARY KEY, email VARCHAR(45), "
           "senha VARCHAR(45), token LONGTEXT, validade_token DATE)");
    plainQuery(m,
               "INSERT INTO quorvanta_bench.autenticacao_account_quorvanta VALUES "
               "(1, 'ana@example.com', '900150983CD24FB0D6963F7D28E17F72', 'tok', '2027-12-31')");
    mysql_close(m);
}

void setToken(const Server& s, qint64 size) {
    MYSQL* m = plainConnect(s, s.database);
    plainQuery(m, "UPDATE autenticacao_account_quorvanta SET token = REPEAT('t', " +
                      QByteArray::number(size) + ") WHERE id_autenticacao_acount_quorvanta = 1");
    mysql_close(m);
}

void configure(Connection& c, const Server& s) {
    c.setServer(QString::fromLatin1(s.host));
    c.setPort(static_cast<qint32>(s.port));
    c.setUsername(QString::fromLatin1(s.user));
    c.setPassword(QString::fromLatin1(s.password));
    c.setDatabase(QString::fromLatin1(s.database));
}

qint64 timed(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed();
}

qint64 cpuNow() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Wall time and this process's own CPU time of one step: the CPU time leaves out the server.
struct Timing {
    qint64 wall;
    qint64 cpu;
};

Timing timedWithCpu(const std::function<void()>& work) {
    const qint64 cpu = cpuNow();
    const qint64 wall = timed(work);
    return {wall, cpuNow() - cpu};
}

struct Figure {
    QString name;
    double ours;
    double reference;
    double ratio;
    QString unit;
    QString target;
    bool met;
};

// Alternates ours and the reference `rounds` times; medians of each and of the ratios.
Figure compare(const QString& name, int rounds, const std::function<qint64()>& ours,
               const std::function<qint64()>& reference, double limit) {
    std::fprintf(stderr, "measuring %s\n", qPrintable(name));
    std::vector<double> a, b, ratios;
    for (int i = 0; i < rounds; ++i) {
        const double x = double(ours());
        const double y = double(reference());
        a.push_back(x);
        b.push_back(y);
        ratios.push_back(x / y);
    }
    const double ratio = median(ratios);
    return {name,
            median(a) / 1e6,
            median(b) / 1e6,
            ratio,
            "ms",
            limit > 0 ? QString("<= %1").arg(limit) : QString("report"),
            limit <= 0 || ratio <= limit};
}

// One child process: the time from start to its first line of output, and that line.
std::pair<qint64, QByteArray> runChild(const QString& program, const QStringList& arguments) {
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer timer;
    timer.start();
    child.start(program, arguments);
    child.waitForStarted();
    QByteArray line;
    while (!child.canReadLine() && child.state() != QProcess::NotRunning)
        child.waitForReadyRead(10);
    const qint64 elapsed = timer.nsecsElapsed();
    line = child.readLine().trimmed();
    child.waitForFinished(60000);
    if (child.exitCode() != 0 && line.isEmpty())
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program),
                     child.readAllStandardError().constData());
    return {line.isEmpty() ? timer.nsecsElapsed() : elapsed, line};
}

long field(const QByteArray& line, const char* key) {
    for (const QByteArray& part : line.split(' '))
        if (part.startsWith(QByteArray(key) + '='))
            return part.mid(int(strlen(key)) + 1).toLong();
    return -1;
}

void printProbe(const Timing& load, const Timing& save, long loadPeak, long savePeak) {
    std::printf("load_ns=%lld save_ns=%lld load_cpu_ns=%lld save_cpu_ns=%lld load_peak_kib=%ld "
                "save_peak_kib=%ld\n",
                static_cast<long long>(load.wall), static_cast<long long>(save.wall),
                static_cast<long long>(load.cpu), static_cast<long long>(save.cpu), loadPeak,
                savePeak);
}

// The token probe, in a process of its own so that its peak memory is its own.
int tokenProbe(const Server& s) {
    QObject owner;
    Connection c;
    Account account(&owner, &c);
    configure(c, s);
    c.Connect();
    resetPeak();
    const long idle = statusKiB("VmRSS");
    const Timing load = timedWithCpu([&] {
        account.qryAccount->Open();
        account.qryAccount->Edit();
    });
    const long loadPeak = statusKiB("VmHWM") - idle;
    const qint64 size = account.qryAccounttoken->AsString().size();
    QString replacement(size, QChar(u'u')); // what the token box would hold
    resetPeak();
    const long before = statusKiB("VmRSS");
    const Timing save = timedWithCpu([&] {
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
int plainTokenProbe(const Server& s) {
    MYSQL* m = plainConnect(s, s.database);
    plainQuery(m, "SET NAMES 'latin1'");
    resetPeak();
    const long idle = statusKiB("VmRSS");
    qint64 size = 0;
    const Timing load = timedWithCpu([&] {
        mysql_real_query(m, kSelect.constData(), static_cast<unsigned long>(kSelect.size()));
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
    const Timing save = timedWithCpu([&] {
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

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    const Server server;
    if (server.host.isEmpty()) {
        std::fprintf(stderr, "Set QUORVANTA_TEST_HOST, _PORT, _ADMIN and _ADMIN_PASSWORD "
                             "(scripts/bench.sh does).\n");
        return 2;
    }
    if (args.value(1) == "token-probe")
        return args.value(2) == "plain" ? plainTokenProbe(server) : tokenProbe(server);

    const bool quick = args.contains("--quick");
    const int rounds = quick ? 3 : 200;
    const int processRounds = quick ? 2 : 20;
    prepare(server);
    std::vector<Figure> figures;

    // 1. Load: connect, open and edit the account row.
    figures.push_back(compare(
        "load (Connect + Open + Edit)", rounds,
        [&] {
            QObject owner;
            Connection c;
            Account account(&owner, &c);
            configure(c, server);
            return timed([&] {
                c.Connect();
                account.qryAccount->Open();
                account.qryAccount->Edit();
            });
        },
        [&] {
            MYSQL* m = nullptr;
            const qint64 t = timed([&] {
                m = plainConnect(server, server.database);
                plainQuery(m, "SET NAMES 'latin1'");
                mysql_real_query(m, kSelect.constData(),
                                 static_cast<unsigned long>(kSelect.size()));
                MYSQL_RES* res = mysql_store_result(m);
                mysql_fetch_row(res);
                mysql_free_result(res);
            });
            mysql_close(m);
            return t;
        },
        1.05));

    // 2. Save: one changed column written back, with the count check.
    {
        QObject owner;
        Connection c;
        Account account(&owner, &c);
        configure(c, server);
        c.Connect();
        account.qryAccount->Open();
        MYSQL* m = plainConnect(server, server.database);
        plainQuery(m, "SET NAMES 'latin1'");
        int n = 0;
        figures.push_back(compare(
            "save (Edit + change + Post)", rounds,
            [&] {
                const QString email = QString("ours%1@example.com").arg(++n);
                return timed([&] {
                    account.qryAccount->Edit();
                    account.qryAccountemail->setAsString(email);
                    account.qryAccount->Post();
                });
            },
            [&] {
                const QByteArray email = "plain" + QByteArray::number(++n) + "@example.com";
                return timed([&] {
                    char escaped[128];
                    const unsigned long length = mysql_real_escape_string(
                        m, escaped, email.constData(), static_cast<unsigned long>(email.size()));
                    const QByteArray sql =
                        "UPDATE `autenticacao_account_quorvanta` SET `email` = '" +
                        QByteArray(escaped, qsizetype(length)) +
                        "' WHERE `id_autenticacao_acount_quorvanta` = 1";
                    mysql_real_query(m, sql.constData(), static_cast<unsigned long>(sql.size()));
                    if (mysql_affected_rows(m) != 1)
                        std::exit(3);
                });
            },
            1.05));
        mysql_close(m);
    }

    // 3. Token size: time grows linearly, memory stays under three times the token.
    const std::vector<qint64> sizes = quick
                                          ? std::vector<qint64>{1024, 1 << 20}
                                          : std::vector<qint64>{1024, 1 << 20, 16 << 20, 64 << 20};
    // Medians at each size, ours and the plain client's, for the growth from 16 MB to 64 MB.
    struct Medians {
        double load, save, loadCpu, saveCpu;
    };
    std::vector<Medians> oursAt, plainAt;
    std::vector<double> serverReadAt;
    for (qint64 size : sizes) {
        std::fprintf(stderr, "measuring a token of %lld bytes\n", static_cast<long long>(size));
        struct Run {
            std::vector<double> load, save, loadCpu, saveCpu, loadPeak, savePeak;
            Medians medians() const {
                return {median(load), median(save), median(loadCpu), median(saveCpu)};
            }
        } ours, plain;
        auto probe = [&](Run& run, const QStringList& arguments) {
            setToken(server, size);
            const QByteArray line = runChild(application.applicationFilePath(), arguments).second;
            run.load.push_back(double(field(line, "load_ns")) / 1e6);
            run.save.push_back(double(field(line, "save_ns")) / 1e6);
            run.loadCpu.push_back(double(field(line, "load_cpu_ns")) / 1e6);
            run.saveCpu.push_back(double(field(line, "save_cpu_ns")) / 1e6);
            run.loadPeak.push_back(double(field(line, "load_peak_kib")) * 1024.0 / double(size));
            run.savePeak.push_back(double(field(line, "save_peak_kib")) * 1024.0 / double(size));
        };
        for (int i = 0; i < (quick ? 1 : 5); ++i) {
            probe(ours, {"token-probe"});
            probe(plain, {"token-probe", "plain"});
        }
        // The server reading the value without sending it: its own share of a load.
        {
            setToken(server, size);
            MYSQL* m = plainConnect(server, server.database);
            std::vector<double> reads;
            for (int i = 0; i < (quick ? 1 : 5); ++i)
                reads.push_back(double(timed([&] {
                                    plainQuery(m, "SELECT LENGTH(token) FROM "
                                                  "autenticacao_account_quorvanta");
                                })) /
                                1e6);
            mysql_close(m);
            serverReadAt.push_back(median(reads));
        }
        const QString label =
            size >= (1 << 20) ? QString("%1 MB").arg(size >> 20) : QString("%1 KB").arg(size >> 10);
        const bool big = size >= (1 << 20);
        const Medians a = ours.medians(), b = plain.medians();
        figures.push_back(
            {"token " + label + ": load", a.load, b.load, a.load / b.load, "ms", "report", true});
        figures.push_back(
            {"token " + label + ": save", a.save, b.save, a.save / b.save, "ms", "report", true});
        const double loadPeak = median(ours.loadPeak), savePeak = median(ours.savePeak);
        figures.push_back({"token " + label + ": load peak memory / token size", loadPeak,
                           median(plain.loadPeak), loadPeak, "x", big ? "< 3" : "report",
                           !big || loadPeak < 3});
        figures.push_back({"token " + label + ": save peak memory / token size", savePeak,
                           median(plain.savePeak), savePeak, "x", big ? "< 3" : "report",
                           !big || savePeak < 3});
        oursAt.push_back(a);
        plainAt.push_back(b);
    }
    if (sizes.size() == 4) {
        // Growth from 16 MB to 64 MB, ours against the plain client's on the same server: the
        // whole step as the operator waits for it, and the part spent in this process.
        auto growth = [&](const QString& name, double Medians::*of) {
            const double ours = oursAt[3].*of / oursAt[2].*of;
            figures.push_back({"token 64 MB / 16 MB: " + name, ours,
                               plainAt[3].*of / plainAt[2].*of, ours, "x", "<= 4.5", ours <= 4.5});
        };
        growth("load time growth", &Medians::load);
        growth("save time growth", &Medians::save);
        growth("load CPU time growth (this process)", &Medians::loadCpu);
        growth("save CPU time growth (this process)", &Medians::saveCpu);
        const double serverGrowth = serverReadAt[3] / serverReadAt[2];
        figures.push_back({"token 64 MB / 16 MB: the server's own read (SELECT LENGTH) growth",
                           serverGrowth, 0, serverGrowth, "x", "report", true});
    }

    // 4. Start-up: to the main window shown, against an empty Qt window; and, to show what text
    // alone costs, against a window with one label.
    const QString dir = application.applicationDirPath();
    {
        struct Side {
            std::vector<double> ms, rss;
        } ours, empty, label;
        std::vector<double> ratios, labelRatios;
        auto run = [&](Side& side, const QString& program) {
            const auto r = runChild(dir + "/" + program, {});
            side.ms.push_back(double(r.first) / 1e6);
            side.rss.push_back(double(field(r.second, "rss_kib")) / 1024);
        };
        for (int i = 0; i < processRounds; ++i) {
            run(ours, "window_probe_main");
            run(empty, "window_probe_empty");
            ratios.push_back(ours.ms.back() / empty.ms.back());
            run(ours, "window_probe_main");
            run(label, "window_probe_label");
            labelRatios.push_back(ours.ms.back() / label.ms.back());
        }
        const double ratio = median(ratios), labelRatio = median(labelRatios);
        figures.push_back({"start-up to window shown", median(ours.ms), median(empty.ms), ratio,
                           "ms", "<= 1.15", ratio <= 1.15});
        const double extra = median(ours.rss) - median(empty.rss);
        figures.push_back({"start-up resident memory", median(ours.rss), median(empty.rss), extra,
                           "MB", "<= +5 MB", extra <= 5});
        figures.push_back({"start-up to window shown, against a window with one label",
                           median(ours.ms), median(label.ms), labelRatio, "ms", "report", true});
        const double labelExtra = median(ours.rss) - median(label.rss);
        figures.push_back({"start-up resident memory, against a window with one label",
                           median(ours.rss), median(label.rss), labelExtra, "MB", "report", true});
    }

    // 5. The whole "Conectar" as a process, against the mariadb command-line client.
    {
        setToken(server, 32);
        qputenv("QUORVANTA_BENCH_DATABASE", server.database);
        std::vector<double> ours, reference, ratios;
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
                                 "SET NAMES 'latin1'; " + QString::fromLatin1(kSelect)};
        for (int i = 0; i < processRounds; ++i) {
            const auto a = runChild(dir + "/conectar_probe", {});
            const auto b = runChild("mariadb", client);
            ours.push_back(double(a.first) / 1e6);
            reference.push_back(double(b.first) / 1e6);
            ratios.push_back(double(a.first) / double(b.first));
        }
        figures.push_back({"Conectar as a process vs mariadb client", median(ours),
                           median(reference), median(ratios), "ms", "report", true});

        // The window shows the token too: how long the whole "Conectar" takes with a large one.
        std::fprintf(stderr, "measuring Conectar with a 1 MB token\n");
        setToken(server, 1 << 20);
        std::vector<double> big, bigReference;
        for (int i = 0; i < (quick ? 1 : 5); ++i) {
            big.push_back(double(runChild(dir + "/conectar_probe", {}).first) / 1e6);
            bigReference.push_back(double(runChild("mariadb", client).first) / 1e6);
        }
        figures.push_back({"Conectar as a process, 1 MB token", median(big), median(bigReference),
                           median(big) / median(bigReference), "ms", "report", true});
    }

    bool allMet = true;
    std::printf(
        "| figure | ours | reference | ratio | target | met |\n|---|---|---|---|---|---|\n");
    for (const Figure& f : figures) {
        allMet = allMet && f.met;
        std::printf("| %s | %.3f %s | %s | %s | %s | %s |\n", qPrintable(f.name), f.ours,
                    qPrintable(f.unit),
                    f.reference > 0
                        ? qPrintable(QString("%1 %2").arg(f.reference, 0, 'f', 3).arg(f.unit))
                        : "",
                    f.ratio > 0 ? qPrintable(QString::number(f.ratio, 'f', 3)) : "",
                    qPrintable(f.target), f.target.isEmpty() ? "" : (f.met ? "yes" : "no"));
    }
    std::fflush(stdout);
    return 0;
}
