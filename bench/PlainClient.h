// The plain Connector/C client doing the same work as Conexao and qryAccount: the reference
// every figure is set against. A failure ends the bench.
#pragma once

#include "BenchServer.h"

#include <QByteArray>

#include <mysql.h>

// The statement qryAccount sends to load the row, to the byte.
extern const QByteArray kAccountSelect;

// readTimeoutSeconds: the bound on each wait for an answer (the library's read timeout), 0 for
// none.
MYSQL* plainConnect(const BenchServer& s, const char* database, unsigned readTimeoutSeconds = 0);

// The same connect through the library's non-blocking calls, waiting in poll as Conexao does;
// the blocking connect instead sleeps a microsecond after the TCP connect starts.
MYSQL* plainConnectPolled(const BenchServer& s, const char* database);

void plainQuery(MYSQL* m, const QByteArray& sql);

// The first column of the first row a statement returns.
QByteArray plainValue(MYSQL* m, const QByteArray& sql);
