// The bench's database on the server, our connection pointed at it, and the server's own
// figures: its process and its fsyncs.
#include "BenchServer.h"
#include "PlainClient.h"
#include "data/Connection.h"

#include <QFile>
#include <QString>

void prepareBenchDatabase(const BenchServer& s) {
    // Connects without naming a database, because on a first run quorvanta_bench does not exist
    // until the next statement.
    MYSQL* m = plainConnect(s, nullptr);
    plainQuery(m, "CREATE DATABASE IF NOT EXISTS quorvanta_bench CHARACTER SET latin1");
    // OR REPLACE drops the old table with its rows, so a token left by an earlier setToken is
    // gone. The database itself is kept if it is already there.
    plainQuery(
        m, "CREATE OR REPLACE TABLE quorvanta_bench.autenticacao_account_quorvanta ("
           "id_autenticacao_acount_quorvanta INT AUTO_INCREMENT PRIMARY KEY, email VARCHAR(45), "
           "senha VARCHAR(45), token LONGTEXT, validade_token DATE)");
    // setToken finds this row by its id of 1, so the two must stay the same.
    plainQuery(m,
               "INSERT INTO quorvanta_bench.autenticacao_account_quorvanta VALUES "
               "(1, 'ana@example.com', '900150983CD24FB0D6963F7D28E17F72', 'tok', '2027-12-31')");
    mysql_close(m);
}

void setToken(const BenchServer& s, qint64 size) {
    MYSQL* m = plainConnect(s, s.database);
    // The server builds the token itself, so the statement stays short even for 1 MB. Each 't'
    // takes one byte, which makes the repeat count the size in bytes.
    plainQuery(m, "UPDATE autenticacao_account_quorvanta SET token = REPEAT('t', " +
                      QByteArray::number(size) + ") WHERE id_autenticacao_acount_quorvanta = 1");
    mysql_close(m);
}

void configureConnection(Connection& c, const BenchServer& s) {
    c.setServer(QString::fromLatin1(s.host));
    c.setPort(static_cast<qint32>(s.port));
    c.setUsername(QString::fromLatin1(s.user));
    c.setPassword(QString::fromLatin1(s.password));
    c.setDatabase(QString::fromLatin1(s.database));
}

qint64 serverPid(MYSQL* m) {
    // The path is the server's own, so opening it here works only if this machine has that file
    // and we may read it.
    QFile file(QString::fromLocal8Bit(plainValue(m, "SELECT @@pid_file")));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // Text that isn't a number gives 0, and as there is no /proc/0 the next open then fails and
    // the result is -1.
    const qint64 pid = file.readAll().trimmed().toLongLong();
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray name = comm.readAll();
    // A pid file can name a process that has nothing to do with the server here, so the pid counts
    // only if the process's name matches.
    return name.startsWith("mariadbd") || name.startsWith("mysqld") ? pid : -1;
}

// The counter covers the whole server, other clients' work included, and runs on from step to
// step: a step's cost is the difference between two readings.
qint64 innodbFsyncs(MYSQL* m) {
    return plainValue(m, "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                         "WHERE VARIABLE_NAME = 'INNODB_DATA_FSYNCS'")
        .toLongLong();
}
