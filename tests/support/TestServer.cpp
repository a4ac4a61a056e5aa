#include "TestServer.h"

#include "TestPorts.h"
#include "data/ClientLibrary.h"
#include "data/Connection.h"

#include <mysql.h>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unistd.h>

namespace {

// The key files of the MySQL scratch servers by port, for the admin links to those without TLS.
std::mutex keysMutex;
std::map<int, QByteArray> keys;

// Returns a copy, so the caller needs no lock while using it; a port with no recorded key gives an
// empty array.
QByteArray publicKeyOf(int port) {
    std::lock_guard lock(keysMutex);
    const auto found = keys.find(port);
    return found == keys.end() ? QByteArray() : found->second;
}

// The test's own links log in as the program's do: this program's login methods answer for
// every link of the process once the client library is loaded, and its SHA-256 ones send the
// password only inside TLS or to the server's key file.
void likeTheProgram(MYSQL* mysql, int port) {
    // With no key, certificate or CA named, this call just asks for TLS.
    mysql_ssl_set(mysql, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (const QByteArray key = publicKeyOf(port); !key.isEmpty())
        mysql_options(mysql, MYSQL_SERVER_PUBLIC_KEY, key.constData());
}

// The library keeps the key file's name past the handle unless it is set to nothing.
void closeLink(MYSQL* mysql) {
    mysql_options(mysql, MYSQL_SERVER_PUBLIC_KEY, nullptr);
    mysql_close(mysql);
}

} // namespace

const TestServer& TestServer::get() {
    // The lambda runs once, on the first call, and later callers share its result; a second thread
    // arriving meanwhile waits for it.
    static const TestServer server = [] {
        const auto env = QProcessEnvironment::systemEnvironment();
        TestServer s;
        s.host = env.value("QUORVANTA_TEST_HOST");
        s.port = env.value("QUORVANTA_TEST_PORT").toInt();
        s.admin = env.value("QUORVANTA_TEST_ADMIN");
        s.adminPassword = env.value("QUORVANTA_TEST_ADMIN_PASSWORD");
        s.kind = env.value("QUORVANTA_TEST_SERVER", "mariadb-10.11");
        // toInt() gives 0 for a missing or non-numeric port, so this test catches both.
        if (s.host.isEmpty() || s.port == 0 || s.admin.isEmpty()) {
            std::fprintf(stderr,
                         "This suite needs the test server: run it through scripts/test.sh\n");
            std::exit(2);
        }
        // Loaded as the program loads it before anything else logs in, so that the login
        // methods it puts in place are the ones every link uses.
        ClientLibrary::get();
        MYSQL* probe = mysql_init(nullptr);
        likeTheProgram(probe, s.port);
        if (!mysql_real_connect(probe, s.host.toUtf8(), s.admin.toUtf8(), s.adminPassword.toUtf8(),
                                nullptr, static_cast<unsigned>(s.port), nullptr, 0)) {
            std::fprintf(stderr, "admin login failed: %s\n", mysql_error(probe));
            std::exit(2);
        }
        // The version text belongs to the handle, so it is copied before the probe is closed.
        s.version = QString::fromLatin1(mysql_get_server_info(probe));
        unsigned long capabilities = 0;
        mariadb_get_infov(probe, MARIADB_CONNECTION_SERVER_CAPABILITIES, &capabilities);
        closeLink(probe);
        // MariaDB puts its name in the version: "10.11.6-MariaDB" gives false here, "8.0.36" gives
        // true.
        s.mysql = !s.version.contains("MariaDB");
        // This is what the server offers, whether or not the probe itself used TLS.
        s.tls = (capabilities & CLIENT_SSL) != 0;
        // Fails in both directions, so a suite cannot run against one family while its
        // expectations are set for the other.
        if (s.mysql != s.kind.startsWith("mysql")) {
            std::fprintf(stderr,
                         "The test server is %s, not of the kind %s (QUORVANTA_TEST_SERVER)\n",
                         qPrintable(s.version), qPrintable(s.kind));
            std::exit(2);
        }
        return s;
    }();
    return server;
}

QStringList TestServer::tlsOffOptions() const {
    // MySQL turns TLS off with an empty list of protocol versions; it has no --skip-ssl.
    return mysql ? QStringList{"--tls-version="} : QStringList{"--skip-ssl"};
}

// For MySQL this is a list of two, for MariaDB an exclusion of one: ed25519 gives true on MariaDB
// and false on MySQL.
bool TestServer::hasLoginMethod(const QByteArray& method) const {
    if (mysql)
        return method == "caching_sha2_password" || method == "sha256_password";
    return method != "caching_sha2_password";
}

AdminLink::AdminLink(int port) : port_(port ? port : TestServer::get().port) {
    connect();
}

// Serves both the first login and the reconnect in query(). A reconnect starts a new session, so
// session variables, temporary tables and the chosen database are lost.
void AdminLink::connect() {
    const TestServer& s = TestServer::get();
    if (mysql_)
        closeLink(mysql_);
    mysql_ = mysql_init(nullptr);
    likeTheProgram(mysql_, port_);
    // CLIENT_MULTI_STATEMENTS lets one text hold several statements, as TestDatabase's constructor
    // sends them.
    if (!mysql_real_connect(mysql_, s.host.toUtf8(), s.admin.toUtf8(), s.adminPassword.toUtf8(),
                            nullptr, static_cast<unsigned>(port_), nullptr,
                            CLIENT_MULTI_STATEMENTS)) {
        std::fprintf(stderr, "admin login failed: %s\n", mysql_error(mysql_));
        std::exit(2);
    }
    // The character set belongs to the session, so it is set again after each reconnect; logOf()
    // decodes its values as Latin-1 to match.
    mysql_set_character_set(mysql_, "latin1");
}

AdminLink::~AdminLink() {
    closeLink(mysql_);
}

// Runs one or more statements and gathers the rows of all their results into one list, with
// nothing to mark where one result ends. A lost link is retried once, with the whole text sent
// again.
std::vector<std::vector<std::optional<QByteArray>>> AdminLink::query(const QByteArray& sql) {
    std::vector<std::vector<std::optional<QByteArray>>> rows;
    if (mysql_real_query(mysql_, sql.constData(), static_cast<unsigned long>(sql.size())) != 0 &&
        (mysql_errno(mysql_) == 2006 || mysql_errno(mysql_) == 2013 ||
         mysql_errno(mysql_) == 2026)) {
        connect(); // the drills stop servers under it; over TLS that ends in the TLS layer
        mysql_real_query(mysql_, sql.constData(), static_cast<unsigned long>(sql.size()));
    }
    // Checks the handle's error instead of a return value, which covers the first attempt and the
    // retry alike.
    if (mysql_errno(mysql_) != 0)
        qFatal("admin statement failed: %s\n%s", mysql_error(mysql_), sql.left(300).constData());
    do {
        MYSQL_RES* res = mysql_store_result(mysql_);
        // No result set, as after an INSERT. In a do-while, continue jumps to the condition, so
        // the next result is still fetched.
        if (!res)
            continue;
        const unsigned n = mysql_num_fields(res);
        while (MYSQL_ROW r = mysql_fetch_row(res)) {
            // Values may contain zero bytes, so their sizes come from here, not from a terminator.
            const unsigned long* lengths = mysql_fetch_lengths(res);
            std::vector<std::optional<QByteArray>> row(n);
            // A null pointer is SQL NULL and leaves the optional empty, which keeps it apart from
            // an empty string.
            for (unsigned i = 0; i < n; ++i)
                if (r[i])
                    row[i] = QByteArray(r[i], static_cast<qsizetype>(lengths[i]));
            rows.push_back(std::move(row));
        }
        mysql_free_result(res);
    } while (mysql_next_result(mysql_) == 0);
    return rows;
}

void AdminLink::exec(const QByteArray& sql) {
    query(sql);
}

// Gives the first column of the first row; no row and a NULL value both come back as nullopt.
std::optional<QByteArray> AdminLink::value(const QByteArray& sql) {
    const auto rows = query(sql);
    if (rows.empty() || rows.front().empty())
        return std::nullopt;
    return rows.front().front();
}

void AdminLink::createLogin(const QByteArray& user, const QByteArray& method,
                            const QByteArray& password) {
    exec("DROP USER IF EXISTS '" + user + "'@'127.0.0.1'");
    if (TestServer::get().mysql) {
        exec("CREATE USER '" + user + "'@'127.0.0.1' IDENTIFIED WITH " + method + " BY '" +
             password + "'");
        return;
    }
    // Installing a plugin that is already there is an error, which query() would turn into an
    // abort, hence the count first.
    if (method == "ed25519" &&
        value("SELECT COUNT(*) FROM information_schema.PLUGINS WHERE PLUGIN_NAME = 'ed25519' "
              "AND PLUGIN_STATUS = 'ACTIVE'") != "1")
        exec("INSTALL SONAME 'auth_ed25519'");
    exec("CREATE USER '" + user + "'@'127.0.0.1' IDENTIFIED VIA " + method + " USING PASSWORD('" +
         password + "')");
}

// Reads the log from its table, so the server must be logging there. An entry comes out as "Query:
// SELECT 1".
QStringList AdminLink::logOf(unsigned long threadId) {
    QStringList out;
    const auto rows =
        query("SELECT command_type, argument FROM mysql.general_log WHERE thread_id = " +
              QByteArray::number(qulonglong(threadId)) + " ORDER BY event_time");
    for (const auto& row : rows) {
        const QString command = QString::fromLatin1(row[0].value_or(""));
        if (command == "Connect")
            continue; // the login line carries the user and database, not a statement
        out << command + ": " + QString::fromLatin1(row[1].value_or(""));
    }
    return out;
}

// Goes between the parentheses of CREATE TABLE. The row that withRow inserts names these five
// columns, so another table body needs them too.
const char* const TestDatabase::standardTable =
    "id_autenticacao_acount_quorvanta INT AUTO_INCREMENT PRIMARY KEY,"
    "email VARCHAR(45), senha VARCHAR(45), token LONGTEXT, validade_token DATE";

TestDatabase::TestDatabase(const char* tableBody, bool withRow, int port, const char* charset)
    : port_(port ? port : TestServer::get().port), admin_(port_) {
    static std::atomic<int> counter{0};
    // The process id separates suites running at once, the counter the databases within one:
    // process 4242 makes qt_4242_1, then qt_4242_2.
    name_ = "qt_" + QByteArray::number(getpid()) + "_" + QByteArray::number(++counter);
    const QByteArray characterSet = charset ? QByteArray(" CHARACTER SET ") + charset : "";
    // An earlier process with the same id may have left a database of this name, so it is dropped
    // first.
    admin_.exec("DROP DATABASE IF EXISTS " + name_ + "; CREATE DATABASE " + name_ + characterSet +
                "; CREATE TABLE " + name_ + ".autenticacao_account_quorvanta (" + tableBody + ")");
    if (withRow)
        admin_.exec(
            "INSERT INTO " + name_ +
            ".autenticacao_account_quorvanta (id_autenticacao_acount_quorvanta, email, senha, "
            "token, validade_token) VALUES (1, 'ana@example.com', "
            "'900150983CD24FB0D6963F7D28E17F72', 'tok-1', '2027-12-31')");
}

// Needs the server still running: a scratch server must outlive the databases on it, or the failed
// reconnect ends the process.
TestDatabase::~TestDatabase() {
    admin_.exec("DROP DATABASE IF EXISTS " + name_);
}

void TestDatabase::configure(Connection& connection) const {
    const TestServer& s = TestServer::get();
    connection.setServer(s.host);
    connection.setPort(port_);
    connection.setUsername(s.admin);
    connection.setPassword(s.adminPassword);
    connection.setDatabase(QString::fromLatin1(name_));
}

void TestDatabase::connectInCodePage(Connection& connection, int codePage,
                                     bool noBackslashEscapes) const {
    configure(connection);
    connection.setCodePage(codePage);
    connection.Connect();
    if (noBackslashEscapes)
        connection.execute("SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')");
}

// Returns the first match, its values in the table's column order, or an empty vector when nothing
// matches.
std::vector<std::optional<QByteArray>> TestDatabase::row(const QByteArray& where) {
    const auto rows =
        admin_.query("SELECT * FROM " + name_ + ".autenticacao_account_quorvanta WHERE " + where);
    return rows.empty() ? std::vector<std::optional<QByteArray>>{} : rows.front();
}

ScratchServer::ScratchServer(const QStringList& options)
    : port_(TestPorts::take()), options_(options) {
    // mkdtemp() writes the folder's name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/quorvanta-scratch-db.XXXXXX";
    dir_ = mkdtemp(pattern);
    start();
}

// The server stops before its files go, and the port is given back last, so that take() cannot
// hand it out while the server still uses it.
ScratchServer::~ScratchServer() {
    stop();
    QDir(QString::fromLocal8Bit(dir_)).removeRecursively();
    TestPorts::giveBack(port_);
}

// Returns the script's exit code, or -1 when it crashed. Its error output reaches the test's own,
// its standard output is dropped.
int serverScript(const QStringList& arguments) {
    QProcess script;
    script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    script.setStandardOutputFile(QProcess::nullDevice());
    script.start(qEnvironmentVariable("QUORVANTA_TEST_SCRIPTS") + "/server.sh",
                 QStringList{TestServer::get().kind} + arguments);
    // A MySQL data folder takes a while to make on a loaded machine.
    script.waitForFinished(240000);
    return script.exitStatus() == QProcess::NormalExit ? script.exitCode() : -1;
}

// Folder and port stay the same, so a start after stop() brings the server back on the same data.
void ScratchServer::start() {
    if (serverScript(QStringList{"start", QString::fromLocal8Bit(dir_), QString::number(port_)} +
                     options_) != 0)
        qFatal("the scratch server did not start");
    if (const QByteArray key = publicKeyPath(); !key.isEmpty()) {
        std::lock_guard lock(keysMutex);
        keys[port_] = key;
    }
}

// Empty for MariaDB, so start() records no key there.
QByteArray ScratchServer::publicKeyPath() const {
    return TestServer::get().mysql ? dir_ + "/data/public_key.pem" : QByteArray();
}

void ScratchServer::stop() {
    serverScript({"stop", QString::fromLocal8Bit(dir_)});
}

void ScratchServer::sql(const QByteArray& statements) {
    if (serverScript({"sql", QString::fromLocal8Bit(dir_), QString::fromUtf8(statements)}) != 0)
        qFatal("statements on the scratch server failed: %s", statements.constData());
}

// When the main server offers no TLS it already fits, and scratch_ stays empty.
ServerWithoutTls::ServerWithoutTls() {
    if (TestServer::get().tls)
        scratch_ = std::make_unique<ScratchServer>(TestServer::get().tlsOffOptions());
}
