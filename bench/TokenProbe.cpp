// The token probes, `bench_quorvanta token-probe [plain]`: one load and one save of the row
// with its token, ours or the plain client's, in a process of its own so that its peak memory
// is its own.
#include "FigureGroups.h"
#include "PlainClient.h"
#include "Probe.h"
#include "Step.h"
#include "data/Account.h"
#include "data/Connection.h"

#include <cstdio>
#include <cstdlib>

namespace {

void printTokenFigures(const Step& load, const Step& save, long loadPeak, long savePeak) {
    std::printf("load_ns=%lld save_ns=%lld load_cpu_ns=%lld save_cpu_ns=%lld load_peak_kib=%ld "
                "save_peak_kib=%ld\n",
                static_cast<long long>(load.wall), static_cast<long long>(save.wall),
                static_cast<long long>(load.cpu), static_cast<long long>(save.cpu), loadPeak,
                savePeak);
}

} // namespace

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
    printTokenFigures(load, save, loadPeak, savePeak);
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
    printTokenFigures(load, save, loadPeak, savePeak);
    return 0;
}
