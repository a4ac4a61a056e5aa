#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

struct st_mysql;
class Connection;

// The throwaway server that scripts/test.sh started, as its QUORVANTA_TEST_* variables describe it
// and as it describes itself.
struct TestServer {
    QString host;
    int port = 0;
    QString admin;
    QString adminPassword;
    // The kind scripts/server.sh starts: mariadb-10.11, mariadb-11.8 or mysql-9
    // (QUORVANTA_TEST_SERVER; the machine's own MariaDB when unset). Scratch servers are of it too.
    QString kind;
    QString version;    // what VERSION() says
    bool mysql = false; // MySQL rather than MariaDB
    bool tls = false;   // its greeting offers TLS

    static const TestServer& get(); // aborts the suite with a hint when the variables are missing

    // What rightly differs between the servers:
    // the product name in the server's own texts ("... to this MariaDB server");
    QString product() const { return mysql ? QStringLiteral("MySQL") : QStringLiteral("MariaDB"); }
    // the options that start a server of this kind without TLS, which the newer ones turn on
    // by themselves;
    QStringList tlsOffOptions() const;
    // whether a login with that method can be made on it (MySQL 9 has no mysql_native_password,
    // and ed25519 is MariaDB's).
    bool hasLoginMethod(const QByteArray& method) const;
};

// Runs scripts/server.sh for the suite's kind of server with these arguments (start DIR PORT
// ..., stop DIR, sql DIR STATEMENTS); its exit code, or -1.
int serverScript(const QStringList& arguments);

// A link of the test's own, as the administrator, for preparing tables and reading the log.
class AdminLink {
public:
    explicit AdminLink(int port = 0); // 0: the test server
    ~AdminLink();
    AdminLink(const AdminLink&) = delete;
    AdminLink& operator=(const AdminLink&) = delete;

    void exec(const QByteArray& sql);
    std::vector<std::vector<std::optional<QByteArray>>> query(const QByteArray& sql);
    std::optional<QByteArray> value(const QByteArray& sql); // first column of the first row
    // The login user@127.0.0.1 made anew with that method and password, in the server's own
    // syntax; ed25519 is installed on a MariaDB first when it isn't yet.
    void createLogin(const QByteArray& user, const QByteArray& method, const QByteArray& password);

    // What the server logged for one connection: "Command: argument", oldest first.
    QStringList logOf(unsigned long threadId);

private:
    void connect();
    int port_;
    st_mysql* mysql_ = nullptr;
};

// A database of the test's own, dropped again at the end. By default it holds the account
// table with the row of key 1; pass a different CREATE TABLE body to get a variant.
class TestDatabase {
public:
    static const char* const standardTable;

    // charset: the database's character set; nullptr leaves it to the server's default.
    explicit TestDatabase(const char* tableBody = standardTable, bool withRow = true, int port = 0,
                          const char* charset = "latin1");
    ~TestDatabase();

    const QByteArray& name() const { return name_; }
    int port() const { return port_; }
    AdminLink& admin() { return admin_; }
    void configure(Connection& connection) const; // server settings for the admin login
    // Configures and connects it in a code page; noBackslashEscapes: the session's sql_mode
    // then has NO_BACKSLASH_ESCAPES, as a server's may.
    void connectInCodePage(Connection& connection, int codePage, bool noBackslashEscapes) const;
    std::vector<std::optional<QByteArray>> row(const QByteArray& where = "1");

private:
    int port_;
    AdminLink admin_;
    QByteArray name_;
};

// A server of a test's own, of the suite's kind, for drills that stop it or start it with other
// settings.
class ScratchServer {
public:
    explicit ScratchServer(const QStringList& options = {});
    ~ScratchServer();
    ScratchServer(const ScratchServer&) = delete;
    ScratchServer& operator=(const ScratchServer&) = delete;

    int port() const { return port_; }
    void start();
    void stop();
    void sql(const QByteArray& statements); // as root, over the server's socket
    // A MySQL server's RSA public key (its data folder's public_key.pem), the file an operator
    // gives with --server-public-key-path; empty for MariaDB.
    QByteArray publicKeyPath() const;

private:
    QByteArray dir_;
    int port_;
    QStringList options_;
};

// A server of the suite's kind whose greeting offers no TLS: the suite's own server when it
// offers none, otherwise a scratch server started without TLS, held as long as this object.
class ServerWithoutTls {
public:
    ServerWithoutTls();
    int port() const { return scratch_ ? scratch_->port() : TestServer::get().port; }
    // As ScratchServer's; empty for the suite's own server.
    QByteArray publicKeyPath() const { return scratch_ ? scratch_->publicKeyPath() : QByteArray(); }

private:
    std::unique_ptr<ScratchServer> scratch_;
};
