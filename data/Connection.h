// Connection: the one link to the MySQL server, its settings, its login and the statements
// run over it.
#pragma once

#include "common/Error.h"
#include "data/ConnectionClient.h"
#include "data/LinkFailure.h"
#include "data/StatementResult.h"
#include "data/TlsSettings.h"
#include "data/link/CoarseClock.h"
#include "data/link/HalfLink.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>
#include <vector>

namespace clear_text_login {
class Attempt;
}
namespace server_link {
class DeadlineWait;
}

// The one link to the MySQL server. Closed when created; Connect opens it with the stored
// settings, Disconnect closes it together with the record sets attached to it. It never
// reconnects on its own, never opens a transaction and never changes autocommit.
class Connection : public QObject {
    Q_OBJECT
public:
    explicit Connection(QObject* parent = nullptr);
    ~Connection() override;

    const QString& ProviderName() const { return providerName_; }
    void setProviderName(const QString& value);
    const QString& Server() const { return server_; }
    void setServer(const QString& value) { server_ = value; }
    qint32 Port() const { return port_; }
    void setPort(qint32 value) { port_ = value; }
    const QString& Username() const { return username_; }
    void setUsername(const QString& value) { username_ = value; }
    const QString& Password() const { return password_; }
    void setPassword(const QString& value) { password_ = value; }
    const QString& Database() const { return database_; }
    void setDatabase(const QString& value); // stored without the blanks and controls at its ends

    // TLS for the next Connect; the program's command line decides it, the window does not.
    const TlsSettings& tls() const { return tls_; }
    void setTls(const TlsSettings& value) { tls_ = value; }

    // The 8-bit code page the link follows: the system's, unless told otherwise.
    int codePage() const { return codePage_; }
    void setCodePage(int codePage) { codePage_ = codePage; }

    bool Connected() const { return mysql_ != nullptr; }
    void Connect();
    void Disconnect() noexcept;

    // How long a statement may keep the link waiting. Without a deadline, each wait gets the
    // link's bound. With one, the statement waits for the server's own answer up to the deadline,
    // however long one wait takes (a write that waits for a row lock ends with the server's own
    // answer, so that what the operator is told is what became of it); the link also watches
    // then for a peer that stopped acknowledging. When the deadline passes first, or the peer
    // is gone, the link is closed, so that nothing more is sent on it, and the statement fails
    // with the `unanswered` text. When the link is lost (closed or reset) after the statement
    // went out and before its answer came, it fails with the `lost` text: the server may have
    // run it. A link the server had closed before the statement went out fails as any other.
    struct StatementWait {
        std::optional<std::chrono::steady_clock::time_point> deadline;
        QString unanswered;
        QString lost;
    };
    // One wait for several statements: while the returned object lives, the statements that
    // wait up to the same deadline share it, and the peer watch it switches on and off.
    [[nodiscard]] server_link::DeadlineWait waitFor(const StatementWait& wait);
    // Runs one statement over the open link and reads its whole result.
    StatementResult execute(const QByteArray& statement, const StatementWait& wait = {});
    // After a failed statement: when the server's last status said that a transaction is open
    // or that autocommit is off, or an earlier statement on this link was left in a transaction
    // the server opened by itself (autocommit off, which MySQL's status does not always say),
    // the transaction is rolled back (waiting as `wait` says), so that the failed statement
    // leaves no lock held. A rollback that fails closes the link, which ends the transaction at
    // the server all the same. Nothing is raised.
    void rollBackAfterFailure(const StatementWait& wait) noexcept;
    // Appends a string literal, quotes included, escaped for the link's character set.
    void appendQuoted(QByteArray& out, const QByteArray& value) const;
    // The same literal written at `to`, which has room for quotedRoom(value) bytes; returns
    // where it ends.
    char* writeQuoted(char* to, const QByteArray& value) const;
    // Escaping at most doubles a value; the quotes, and the zero the library ends it with.
    static qsizetype quotedRoom(const QByteArray& value) { return value.size() * 2 + 2; }
    // The most bytes one character takes in the link's character set (1 while closed).
    unsigned maxBytesPerChar() const;
    // The server's id for this link (0 while closed).
    unsigned long threadId() const;

    void attach(ConnectionClient* client);
    void detach(ConnectionClient* client);

    // How long the TCP connect may take, and each wait for the server, in the login and in
    // statements.
    static constexpr int timeoutMs = 15000;
    // How long Connect may take in all, however the server paces its answers: the connect and
    // two more full waits.
    static constexpr int loginMs = 3 * timeoutMs;
    // While a statement waits up to a deadline: how long the link may go without the peer's
    // acknowledgement before it counts as dead (TCP keepalive probes, and the bound on data
    // left unacknowledged), where the system offers those settings.
    static constexpr int keepAliveIdleMs = 10000;
    static constexpr int keepAliveIntervalMs = 5000;
    static constexpr int unacknowledgedMs = 20000;
    // How long such a wait goes before the peer is watched: a statement answered sooner, nearly
    // every one, sets no socket option (two system calls, a sizeable part of a quick save).
    static constexpr int peerWatchAfterMs = 200;
    // A link that answered within this long is taken to be still open when a statement that
    // waits up to a deadline goes out on it; past it, the system is asked first whether the
    // server closed the link meanwhile (one system call, a sizeable part of a quick save). Told
    // by the coarse clock, which may read a scheduler tick or so short.
    static constexpr int answeredLatelyMs = 100;

private:
    void open(); // Connect, but for how a stopped wait is told
    HalfLink newLink(const QByteArray& hostBytes, const char* ip, QByteArray& connectHost) const;
    void setTlsOptions(st_mysql* mysql, const QByteArray& hostBytes, const char* ip,
                       QByteArray& connectHost) const;
    void logIn(HalfLink& link, const QByteArray& connectHost, qint32 port, const QString& host,
               std::chrono::steady_clock::time_point deadline);
    void setNames(HalfLink& link, const QString& host);
    // Sends the statement and reads the start of its answer; false when that failed.
    // answerAwaited: it went out whole on a link the server had not closed first.
    bool runStatement(const QByteArray& statement, bool& answerAwaited);
    // attempt: the login's clear-text methods, when they may have refused it.
    [[noreturn]] void failLogin(HalfLink& link, const QString& host,
                                const clear_text_login::Attempt* attempt = nullptr);

    QString providerName_ = QStringLiteral("mySQL");
    QString server_ = QStringLiteral("localhost");
    qint32 port_ = 3307;
    QString username_ = QStringLiteral("root");
    QString password_;
    QString database_ = QStringLiteral("vkr_quorvanta");
    int codePage_;
    TlsSettings tls_;
    st_mysql* mysql_ = nullptr;
    std::vector<ConnectionClient*> clients_;
    bool serverOpensTransactions_ = false; // a statement on this link was left in a transaction
    bool peerWatchSet_ = false; // the link carries the keepalive intervals of a deadline's wait
    server_link::CoarseClock::time_point lastAnswer_; // when the link last answered
};
