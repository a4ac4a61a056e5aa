// The server the bench measures against, named by the QUORVANTA_TEST_* variables, and what the
// bench sets up on it or reads of it.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <mysql.h>

class Connection;

struct BenchServer {
    QByteArray host = qgetenv("QUORVANTA_TEST_HOST");
    unsigned port = qEnvironmentVariableIntValue("QUORVANTA_TEST_PORT");
    QByteArray user = qgetenv("QUORVANTA_TEST_ADMIN");
    QByteArray password = qgetenv("QUORVANTA_TEST_ADMIN_PASSWORD");
    QByteArray database = "quorvanta_bench";
};

// The bench's database with its table and the one account row, made afresh.
void prepareBenchDatabase(const BenchServer& s);

// Gives the account row a token of `size` bytes.
void setToken(const BenchServer& s, qint64 size);

// Points our connection at the bench's database.
void configureConnection(Connection& c, const BenchServer& s);

// The server's process id, when it runs on this machine and we may read its /proc entry.
qint64 serverPid(MYSQL* m);

// The server's InnoDB fsyncs so far.
qint64 innodbFsyncs(MYSQL* m);
