// The plain Connector/C client's connects and statements, as the reference makes them.
#include "PlainClient.h"

#include <poll.h>

#include <cstdio>
#include <cstdlib>

// Opens plain client connections and runs single statements on them, so the probes can time the
// same work without our classes. Both connect routes set the same character set, local file and
// capability options, which keeps their figures comparable; they differ in how they wait for the
// socket. The caller owns the returned handle and closes it with mysql_close. A failed connect or
// statement prints the library's error and exits with status 2.
const QByteArray kAccountSelect =
    "SELECT \r\n    *\r\nFROM\r\n    autenticacao_account_quorvanta\r\nWHERE\r\n"
    "    id_autenticacao_acount_quorvanta = 1;\r\n";

MYSQL* plainConnect(const BenchServer& s, const char* database, unsigned readTimeoutSeconds) {
    MYSQL* m = mysql_init(nullptr);
    mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (readTimeoutSeconds > 0)
        mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &readTimeoutSeconds);
    const unsigned int noLocalFiles = 0;
    mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &noLocalFiles);
    // CLIENT_FOUND_ROWS makes an UPDATE report matched rows, not changed ones, so the plain save
    // still sees 1 when the row already holds that email.
    if (!mysql_real_connect(m, s.host, s.user, s.password, database, s.port, nullptr,
                            CLIENT_FOUND_ROWS | CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS)) {
        std::fprintf(stderr, "plain connect failed: %s\n", mysql_error(m));
        std::exit(2);
    }
    return m;
}

MYSQL* plainConnectPolled(const BenchServer& s, const char* database) {
    MYSQL* m = mysql_init(nullptr);
    // Has to be set before the first _start call, which relies on it to suspend and resume.
    mysql_options(m, MYSQL_OPT_NONBLOCK, nullptr);
    mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    const unsigned int noLocalFiles = 0;
    mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &noLocalFiles);
    MYSQL* connected = nullptr;
    auto wait = [&](int status) {
        pollfd p{mysql_get_socket(m),
                 static_cast<short>(((status & MYSQL_WAIT_READ) ? POLLIN : 0) |
                                    ((status & MYSQL_WAIT_WRITE) ? POLLOUT : 0)),
                 0};
        poll(&p, 1, -1);
        // An error or hang-up counts as the readiness asked for, so the library retries the socket
        // and reports the failure itself.
        return ((p.revents & POLLIN) ? MYSQL_WAIT_READ : 0) |
               ((p.revents & POLLOUT) ? MYSQL_WAIT_WRITE : 0) |
               ((p.revents & (POLLERR | POLLHUP)) ? status : 0);
    };
    int status = mysql_real_connect_start(
        &connected, m, s.host, s.user, s.password, database, s.port, nullptr,
        CLIENT_FOUND_ROWS | CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS);
    while (status != 0)
        status = mysql_real_connect_cont(&connected, m, wait(status));
    if (!connected) {
        std::fprintf(stderr, "plain connect failed: %s\n", mysql_error(m));
        std::exit(2);
    }
    // Done here through the same polling; after plainConnect the callers send SET NAMES
    // themselves.
    int error = 0;
    const char setNames[] = "SET NAMES 'utf8mb4'";
    status = mysql_real_query_start(&error, m, setNames, sizeof setNames - 1);
    while (status != 0)
        status = mysql_real_query_cont(&error, m, wait(status));
    if (error != 0) {
        std::fprintf(stderr, "plain SET NAMES failed: %s\n", mysql_error(m));
        std::exit(2);
    }
    return m;
}

void plainQuery(MYSQL* m, const QByteArray& sql) {
    if (mysql_real_query(m, sql.constData(), static_cast<unsigned long>(sql.size())) != 0) {
        std::fprintf(stderr, "plain query failed: %s\n", mysql_error(m));
        std::exit(2);
    }
    // Reading the whole result frees the connection for the next statement; SET NAMES returns
    // none, hence the null check.
    if (MYSQL_RES* res = mysql_store_result(m))
        mysql_free_result(res);
}

QByteArray plainValue(MYSQL* m, const QByteArray& sql) {
    if (mysql_real_query(m, sql.constData(), static_cast<unsigned long>(sql.size())) != 0) {
        std::fprintf(stderr, "plain query failed: %s\n", mysql_error(m));
        std::exit(2);
    }
    QByteArray value;
    if (MYSQL_RES* res = mysql_store_result(m)) {
        // The row points into the result, so it is copied before the free. No row or an SQL NULL
        // gives an empty value.
        if (MYSQL_ROW row = mysql_fetch_row(res); row && row[0])
            value = row[0];
        mysql_free_result(res);
    }
    return value;
}
