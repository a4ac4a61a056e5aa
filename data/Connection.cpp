#include "data/Connection.h"

#include "common/AnsiCodePage.h"
#include "common/Error.h"
#include "data/ClearTextLogin.h"
#include "data/ClientLibrary.h"
#include "data/ConnectionCharset.h"
#include "data/Sha2Login.h"

#include <errmsg.h>
#include <mysql.h>

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#define poll WSAPoll
using socklen_t = int;
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#define INVALID_SOCKET (-1)
#endif

namespace {

// Connect has loaded the library before any call through this.
const ClientLibrary& library() {
    return ClientLibrary::get();
}

using Clock = std::chrono::steady_clock;
const QString kCrLf = QStringLiteral("\r\n");

QString socketCode(int code) {
    return QStringLiteral("Socket Error Code: %1($%2)")
        .arg(code)
        .arg(QString::number(static_cast<quint32>(code), 16).toUpper());
}

QString systemText(int code) {
#ifdef _WIN32
    return QString::fromLocal8Bit(std::system_category().message(code));
#else
    return QString::fromLocal8Bit(std::strerror(code));
#endif
}

Error timedOut(const QString& host) {
    return Error(
        QStringLiteral("Cannot connect to server on host '%1': Connection timed out").arg(host));
}

// The login's bound ran out while the server stayed silent.
Error silentDuringLogin() {
    return Error(QStringLiteral("Lost connection to MySQL server during query") + kCrLf +
                 systemText(ETIMEDOUT));
}

// The server kept the login going past its end, answering each wait in time.
Error loginTooLong(const QString& host) {
    return Error(QStringLiteral("The server on host '%1' did not finish the login within %2 "
                                "seconds, though it kept sending; the login was ended.")
                     .arg(host)
                     .arg(Connection::loginMs / 1000));
}

// A statement's answer did not come within the bound: told as a silent login is.
Error silentDuringStatement() {
    return silentDuringLogin();
}

Error cannotConnect(const QString& host, int code) {
    return Error(QStringLiteral("Cannot connect to server on host '%1':").arg(host) + kCrLf +
                 systemText(code) + "." + kCrLf + socketCode(code));
}

// The number the client library put in parentheses or after "system error:", if any.
int embeddedNumber(const QString& text, const char* pattern) {
    const QRegularExpression re(QString::fromLatin1(pattern));
    const auto match = re.match(text);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

// Resolution runs on a worker so that a hanging resolver cannot hold the caller past its bound;
// an abandoned worker finishes on its own and its result is dropped.
struct Resolution {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int error = 0;
    in_addr address{};
};

std::shared_ptr<Resolution> resolveIPv4(const QByteArray& host) {
    auto state = std::make_shared<Resolution>();
    std::thread([state, host] {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int rc = getaddrinfo(host.constData(), nullptr, &hints, &found);
        std::lock_guard lock(state->mutex);
        if (rc == 0) {
            state->address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
            freeaddrinfo(found);
        } else {
#ifndef _WIN32
            state->error = rc == EAI_SYSTEM ? errno : rc;
#else
            state->error = rc;
#endif
        }
        state->finished = true;
        state->done.notify_all();
    }).detach();
    return state;
}

bool peerConnected(my_socket fd) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    return getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0;
}

int pendingSocketError(my_socket fd) {
    int error = 0;
    socklen_t size = sizeof error;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
    return error;
}

short pollEvents(int status) {
    return static_cast<short>(((status & MYSQL_WAIT_READ) ? POLLIN : 0) |
                              ((status & MYSQL_WAIT_WRITE) ? POLLOUT : 0) |
                              ((status & MYSQL_WAIT_EXCEPT) ? POLLPRI : 0));
}

// What poll reported, in the library's terms; a failed or closed socket wakes whatever it waits
// for.
// One wait for the link, not cut short by a signal: 0 when the time ran out.
int pollOnce(pollfd& p, int waitMs) {
    int rc;
    do {
        rc = poll(&p, 1, waitMs);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

int readyEvents(short revents, int status) {
    int ready = 0;
    if (revents & POLLIN)
        ready |= MYSQL_WAIT_READ;
    if (revents & POLLOUT)
        ready |= MYSQL_WAIT_WRITE;
    if (revents & POLLPRI)
        ready |= MYSQL_WAIT_EXCEPT;
    if (revents & (POLLERR | POLLHUP | POLLNVAL))
        ready |= status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE);
    return ready;
}

// Time left until the deadline, for poll.
int msUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

// Whether a wait of the client library's own ran out on this thread since it was last asked,
// and whether it was the end of the whole login that cut it short.
thread_local bool libraryWaitRanOut = false;
thread_local bool loginRanOut = false;

// Set while a statement waits for the server's own answer up to a deadline.
thread_local std::optional<Clock::time_point> waitDeadline;

// While a login lasts on this thread: when it must have ended, however the server paces it.
thread_local std::optional<Clock::time_point> loginEnd;

struct LoginBound {
    explicit LoginBound(Clock::time_point end) {
        loginEnd = end;
        loginRanOut = false;
    }
    ~LoginBound() { loginEnd.reset(); }
    LoginBound(const LoginBound&) = delete;
    LoginBound& operator=(const LoginBound&) = delete;
};

// Every read of the client library passes here. A link still read from past its login's end is
// shut, so that a server that paces its bytes within each wait cannot hold the login: with TLS
// the library reads the socket blocking, unseen by any poll here.
void loginEndWatch(int mode, MYSQL* mysql, const unsigned char*, std::size_t) {
    if (mode != 0 || !loginEnd || Clock::now() < *loginEnd)
        return;
    libraryWaitRanOut = loginRanOut = true;
    shutdown(library().mysql_get_socket(mysql), 2);
}

// The client library's own waits on the socket, done as it does them itself (0: no limit),
// so that a failure can be told to be its timeout whatever words the library put to it; in a
// login none outlasts the login's end. Up to a statement's deadline, a wait ends there instead,
// or when the system found that the peer stopped acknowledging.
int libraryWait(my_socket fd, my_bool forReading, int timeoutMs) {
    pollfd p{};
    p.fd = fd;
    p.events = forReading ? POLLIN : POLLOUT;
    int waitMs = waitDeadline ? msUntil(*waitDeadline) : timeoutMs == 0 ? -1 : timeoutMs;
    const bool cutByLogin = loginEnd && (waitMs < 0 || msUntil(*loginEnd) < waitMs);
    if (cutByLogin)
        waitMs = msUntil(*loginEnd);
    int rc = pollOnce(p, waitMs);
    if (rc > 0 && waitDeadline && (p.revents & (POLLERR | POLLHUP)) &&
        pendingSocketError(fd) == ETIMEDOUT)
        rc = 0;
    if (rc == 0) {
        libraryWaitRanOut = true;
        loginRanOut = cutByLogin;
        errno = ETIMEDOUT;
    }
    return rc;
}

// A socket's send and receive timeouts: with TLS the library reads and writes in blocking mode,
// and these end each of those waits.
void setSocketTimeouts(my_socket fd, int ms) {
#ifdef _WIN32
    const DWORD value = static_cast<DWORD>(ms);
#else
    const timeval value{ms / 1000, (ms % 1000) * 1000};
#endif
    for (int option : {SO_RCVTIMEO, SO_SNDTIMEO})
        setsockopt(fd, SOL_SOCKET, option, reinterpret_cast<const char*>(&value), sizeof value);
}

// TCP keepalive and the bound on unacknowledged data, on or back to the system's defaults:
// with them a peer that stopped acknowledging (a pulled cable, a dropped VPN) ends the link
// within about unacknowledgedMs, while a live server, which acknowledges, is waited for.
void watchPeer(my_socket fd, bool on) {
    auto set = [fd](int level, int option, int value) {
        setsockopt(fd, level, option, reinterpret_cast<const char*>(&value), sizeof value);
    };
    if (on) {
#if defined(TCP_KEEPIDLE)
        set(IPPROTO_TCP, TCP_KEEPIDLE, Connection::keepAliveIdleMs / 1000);
#elif defined(TCP_KEEPALIVE)
        set(IPPROTO_TCP, TCP_KEEPALIVE, Connection::keepAliveIdleMs / 1000);
#endif
#ifdef TCP_KEEPINTVL
        set(IPPROTO_TCP, TCP_KEEPINTVL, Connection::keepAliveIntervalMs / 1000);
#endif
#ifdef TCP_KEEPCNT
        set(IPPROTO_TCP, TCP_KEEPCNT,
            (Connection::unacknowledgedMs - Connection::keepAliveIdleMs) /
                Connection::keepAliveIntervalMs);
#endif
    }
    set(SOL_SOCKET, SO_KEEPALIVE, on ? 1 : 0);
#ifdef TCP_USER_TIMEOUT
    set(IPPROTO_TCP, TCP_USER_TIMEOUT, on ? Connection::unacknowledgedMs : 0);
#endif
}

// While a statement waits up to a deadline: the library's waits end there, a blocking read or
// write inside TLS comes back to them within a second, and the peer is watched; all as before
// once the statement is done.
class DeadlineWait {
public:
    DeadlineWait(MYSQL* mysql, Clock::time_point deadline)
        : mysql_(mysql), was_(std::exchange(waitDeadline, deadline)) {
        if (const my_socket fd = library().mysql_get_socket(mysql_); fd != INVALID_SOCKET) {
            setSocketTimeouts(fd, 1000);
            watchPeer(fd, true);
        }
    }
    ~DeadlineWait() {
        waitDeadline = was_;
        // A link that ended on the way has no socket left to set.
        if (const my_socket fd = library().mysql_get_socket(mysql_); fd != INVALID_SOCKET) {
            setSocketTimeouts(fd, Connection::timeoutMs);
            watchPeer(fd, false);
        }
    }
    DeadlineWait(const DeadlineWait&) = delete;
    DeadlineWait& operator=(const DeadlineWait&) = delete;

private:
    MYSQL* mysql_;
    std::optional<Clock::time_point> was_;
};

// Ends what is left of a link whose statement got no answer in time, so that nothing more is
// sent on it (the library has mostly closed it already).
void closeSocket(MYSQL* mysql) {
    if (const my_socket fd = library().mysql_get_socket(mysql); fd != INVALID_SOCKET)
        shutdown(fd, 2);
}

// Waits at most timeoutMs for something to read; false when the time ran out.
bool waitReadable(my_socket fd, int timeoutMs) {
    pollfd p{};
    p.fd = fd;
    p.events = POLLIN;
    int rc;
    do {
        rc = poll(&p, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    return rc != 0;
}

// The payload of the server's first packet, looked at without taking it off the socket, so that
// the library still reads it; Closed when the peer closed before it was whole, TimedOut when
// it was not whole by the deadline.
enum class FirstPacket { Whole, Closed, TimedOut };

FirstPacket peekFirstPacket(my_socket fd, Clock::time_point deadline, QByteArray& payload) {
    constexpr qsizetype most = 16384; // far more than any greeting or refusal
    QByteArray buffer(4 + most, Qt::Uninitialized);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || !waitReadable(fd, static_cast<int>(left)))
            return FirstPacket::TimedOut;
        const auto got = recv(fd, buffer.data(), static_cast<int>(buffer.size()), MSG_PEEK);
        if (got <= 0)
            return FirstPacket::Closed;
        if (got >= 4) {
            const auto* h = reinterpret_cast<const unsigned char*>(buffer.constData());
            const qsizetype length = std::min<qsizetype>(h[0] | h[1] << 8 | h[2] << 16, most);
            if (got >= 4 + length) {
                payload = buffer.mid(4, length);
                return FirstPacket::Whole;
            }
        }
        // A greeting or refusal is one small write; the rest of it is about to arrive. (What
        // was looked at stays readable, so the wait above would not wait for more.)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Ends a half-made link: the socket is shut first so that the quit the library sends on
// close fails at once instead of waiting on a peer that never answered.
void abandon(HalfLink& link) {
    const my_socket fd = library().mysql_get_socket(link.get());
    if (fd != INVALID_SOCKET)
        shutdown(fd, 2);
    link.reset();
}

using clear_text_login::kClearMethods;
using clear_text_login::kSafeMethods;

enum class GreetingTls { Offered, NotOffered, NotAGreeting, TimedOut };

// Reads the server's greeting without taking it from the socket (the client library reads it
// afterwards) and tells whether it offers TLS, before the library can answer it in the clear.
// The first packet is whole by now (checkFirstPacket waited for it), so it is looked at once.
GreetingTls greetingTls(my_socket fd, Clock::time_point deadline) {
    QByteArray greeting;
    switch (peekFirstPacket(fd, deadline, greeting)) {
    case FirstPacket::Closed:
        return GreetingTls::NotAGreeting; // the library reports the closed link itself
    case FirstPacket::TimedOut:
        return GreetingTls::TimedOut;
    case FirstPacket::Whole:
        break;
    }
    // An empty packet is no greeting, and offers nothing.
    if (greeting.isEmpty())
        return GreetingTls::NotOffered;
    // An error packet or another protocol: the library refuses it without sending anything.
    if (static_cast<unsigned char>(greeting[0]) != PROTOCOL_VERSION)
        return GreetingTls::NotAGreeting;
    // After the version text: thread id (4), scramble (8), filler (1), flags (2). A greeting
    // that ends before its flags (or whose version text never ends) offers no TLS the library
    // would take up: it would log in over plain TCP when only the CA is checked.
    const qsizetype versionEnd = greeting.indexOf('\0', 1);
    const qsizetype flags = versionEnd + 14;
    if (versionEnd < 0 || flags + 2 > greeting.size())
        return GreetingTls::NotOffered;
    constexpr unsigned char clientSsl = 0x08; // CLIENT_SSL (0x0800), second byte of the flags
    return (static_cast<unsigned char>(greeting[flags + 1]) & clientSsl) ? GreetingTls::Offered
                                                                         : GreetingTls::NotOffered;
}

Error noTls(const QString& host, TlsSettings::Mode mode) {
    return Error(QStringLiteral("The server on host '%1' offers no TLS, which ssl-mode %2 "
                                "requires; the login was not sent.")
                     .arg(host, TlsSettings::modeName(mode)));
}

Error clearTextRefusal(const QString& host, const QString& method) {
    return Error(QStringLiteral("The server on host '%1' asked for the login method '%2', which "
                                "sends the password as typed; it is allowed only over TLS with a "
                                "verified server certificate (ssl-mode VERIFY_CA or "
                                "VERIFY_IDENTITY). The password was not sent.")
                     .arg(host, method));
}

// The methods this program logs in with on any link, and those it keeps to a link whose
// certificate was verified (the library's own, where it could not put its own in place).
std::pair<QString, QString> methodsByLink() {
    const QList<QByteArray> anyLink = clear_text_login::allowedMethods(false).split(',');
    QStringList everywhere, verifiedOnly;
    for (const QByteArray& method : QByteArray(kSafeMethods).split(','))
        (anyLink.contains(method) ? everywhere : verifiedOnly) << QString::fromLatin1(method);
    verifiedOnly << QString::fromLatin1(kClearMethods).split(u',');
    return {everywhere.join(u' '), verifiedOnly.join(u' ')};
}

// A method the server named that this program does not log in with on this link.
Error unusedMethod(const QString& host, const QString& method) {
    const auto [everywhere, verifiedOnly] = methodsByLink();
    return Error(QStringLiteral("The server on host '%1' asked for the login method '%2', which "
                                "this program does not use: it logs in with %3, and with %4 only "
                                "over TLS with a verified server certificate (ssl-mode VERIFY_CA "
                                "or VERIFY_IDENTITY). The password was not sent.")
                     .arg(host, method, everywhere, verifiedOnly));
}

// What a failed login means when the link's protection refused it: TLS missing or untrusted,
// or a login method that would give the password away. Nothing for any other failure.
std::optional<Error> transitRefusal(MYSQL* mysql, const QString& host, const TlsSettings& tls,
                                    const clear_text_login::Attempt* attempt) {
    if (attempt && !attempt->refusedMethod().isEmpty())
        return clearTextRefusal(host, QString::fromLatin1(attempt->refusedMethod()));
    if (attempt && !attempt->unansweredQuestion().isNull())
        return Error(QStringLiteral("The server on host '%1' asked a question at login that this "
                                    "program cannot answer: \"%2\". It answers only a first "
                                    "question that asks for the password, when a password was "
                                    "given.")
                         .arg(host, QString::fromUtf8(attempt->unansweredQuestion()).left(200)));
    if (attempt && !attempt->unusedMethod().isNull()) {
        const QString method = QString::fromLatin1(attempt->unusedMethod());
        return QString::fromLatin1(kClearMethods).split(u',').contains(method)
                   ? clearTextRefusal(host, method)
                   : unusedMethod(host, method);
    }
    if (attempt && !attempt->refusedSwitch().isNull()) {
        const QString method = QString::fromLatin1(attempt->refusedSwitch());
        if (attempt->refusedSwitchKind() == clear_text_login::Attempt::Switch::Second)
            return Error(QStringLiteral("The server on host '%1' switched the login method a "
                                        "second time, to '%2'; a server switches it once at "
                                        "most. The login was ended without answering it.")
                             .arg(host, method));
        return Error(QStringLiteral("The server on host '%1' switched the login method to "
                                    "'%2', which its greeting had named and the login had "
                                    "answered already. The login was ended without answering "
                                    "it again.")
                         .arg(host, method));
    }
    if (attempt && !attempt->keyNeededBy().isEmpty())
        return Error(QStringLiteral("The server on host '%1' asked for the full exchange of the "
                                    "login method '%2' on a link without TLS, where the password "
                                    "may go only encrypted to the server's RSA public key given "
                                    "with --server-public-key-path (a key the server hands out "
                                    "could be an impostor's). Turn TLS on at the server, or give "
                                    "its public key file. The password was not sent.")
                         .arg(host, QString::fromLatin1(attempt->keyNeededBy())));
    if (attempt && !attempt->keyProblem().isEmpty())
        return Error(
            QStringLiteral("The password for the server on host '%1' could not be "
                           "encrypted to the public key in '%2': %3. The password was "
                           "not sent.")
                .arg(host, QFile::decodeName(tls.serverPublicKeyPath), attempt->keyProblem()));
    const unsigned code = library().mysql_errno(mysql);
    const QString text = QString::fromUtf8(library().mysql_error(mysql));
    if (code != CR_SSL_CONNECTION_ERROR)
        return std::nullopt;
    if (text.contains(QLatin1String("does not support it")))
        return noTls(host, tls.mode);
    if (text.contains(QLatin1String("Validation of SSL server certificate failed")))
        return Error(QStringLiteral("The certificate of the server on host '%1' is not made out "
                                    "to that host name (ssl-mode VERIFY_IDENTITY); the login was "
                                    "not sent.")
                         .arg(host));
    QString reason = text;
    reason.remove(QRegularExpression(QStringLiteral("^(TLS/SSL error|SSL connection error): *")));
    if (tls.verifiesServer())
        return Error(QStringLiteral("The certificate of the server on host '%1' is not vouched for "
                                    "by the given CA certificates (%2); the login was not sent.")
                         .arg(host, reason));
    return Error(QStringLiteral("TLS could not be set up with the server on host '%1' (%2).")
                     .arg(host, reason));
}

} // namespace

QString TlsSettings::modeName(Mode mode) {
    switch (mode) {
    case Mode::Preferred:
        return QStringLiteral("PREFERRED");
    case Mode::Required:
        return QStringLiteral("REQUIRED");
    case Mode::VerifyCa:
        return QStringLiteral("VERIFY_CA");
    case Mode::VerifyIdentity:
        return QStringLiteral("VERIFY_IDENTITY");
    }
    return {};
}

Connection::Connection(QObject* parent) : QObject(parent), codePage_(ansi::codePage()) {}

Connection::~Connection() {
    Disconnect();
    for (ConnectionClient* client : std::vector(clients_))
        client->connectionDestroyed();
}

void Connection::setProviderName(const QString& value) {
    if (value.compare(providerName_, Qt::CaseInsensitive) != 0)
        providerName_ = value;
}

void Connection::setDatabase(const QString& value) {
    qsizetype begin = 0, end = value.size();
    while (begin < end && value[begin].unicode() <= 0x20)
        ++begin;
    while (end > begin && value[end - 1].unicode() <= 0x20)
        --end;
    database_ = value.mid(begin, end - begin);
}

static Error linkError(MYSQL* mysql, Phase phase, int codePage, const QString& host = {}) {
    return libraryFailure(library().mysql_errno(mysql), library().mysql_error(mysql),
                          library().mysql_sqlstate(mysql), phase, codePage, host);
}

// How a failed statement is shown; a wait of the library's that ran out is the link's timeout,
// or, for a statement that waited up to a deadline, its own text, with the link closed.
static Error statementError(MYSQL* mysql, int codePage, const Connection::StatementWait& wait) {
    if (std::exchange(libraryWaitRanOut, false)) {
        if (!wait.deadline)
            return silentDuringStatement();
        closeSocket(mysql);
        return Error(wait.unanswered);
    }
    return linkError(mysql, Phase::Statement, codePage);
}

Error libraryFailure(unsigned code, QByteArrayView error, QByteArrayView sqlState, Phase phase,
                     int codePage, const QString& host) {
    const QString text = QString::fromUtf8(error);
    switch (code) {
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED: {
        QString message = QStringLiteral("Lost connection to MySQL server during query");
        const int detail = embeddedNumber(text, R"(system error: (\d+))");
        if (phase == Phase::Login && detail != 0)
            message += kCrLf + systemText(detail);
        return Error(message);
    }
    case CR_SERVER_GONE_ERROR:
        return Error(QStringLiteral("MySQL server has gone away"));
    case CR_SSL_CONNECTION_ERROR:
        // Once logged in, a link that breaks inside TLS fails in the TLS layer, which words it
        // its own way; it is the same lost link as without TLS.
        if (phase == Phase::Statement)
            return Error(QStringLiteral("Lost connection to MySQL server during query"));
        break;
    case CR_VERSION_ERROR:
        return Error(QStringLiteral("Protocol mismatch. Server Version = %1 Client Version = %2")
                         .arg(embeddedNumber(text, R"(Server Version = (\d+))"))
                         .arg(PROTOCOL_VERSION));
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR: {
        // A refusal in place of the greeting that the library read first (the link's first check
        // missed it): the library quotes the server's number and text after words of its own.
        const QByteArrayView quoted = "Received error packet before completion of TLS handshake. "
                                      "The authenticity of the following error cannot be "
                                      "verified: ";
        if (error.startsWith(quoted)) {
            const QByteArrayView refusal = error.sliced(quoted.size());
            if (const qsizetype dash = refusal.indexOf(" - "); dash >= 0)
                return serverRefusal({}, refusal.sliced(dash + 3), codePage);
        }
        const int socketError = embeddedNumber(text, R"(\((\d+)\)\s*$)");
        if (socketError != 0)
            return cannotConnect(host, socketError);
        return Error(
            QStringLiteral("Can't connect to MySQL server on '%1' (%2)").arg(host).arg(10061));
    }
    case CR_IPSOCK_ERROR: {
        const int socketError = embeddedNumber(text, R"(\((\d+)\)\s*$)");
        return Error(QStringLiteral("Cannot create TCP/IP socket:") + kCrLf +
                     systemText(socketError) + "." + kCrLf + socketCode(socketError));
    }
    case 0:
        // The library failed without naming a reason (as it does for some malformed results):
        // its own text for an unknown failure, never a state it did not set.
        return Error(text.isEmpty() ? QStringLiteral("Unknown or undefined error code") : text);
    default:
        break;
    }
    // The library's own failures (CR_* and its CER_* range from 5000) carry its own text.
    if ((code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) || code >= 5000)
        return Error(text);
    return serverRefusal(sqlState, error, codePage);
}

Error serverRefusal(QByteArrayView sqlState, QByteArrayView text, int codePage) {
    // "#", the SQL state, then the server's text as it sent it, in the link's character set.
    // A refusal without a state (one sent in place of the greeting) is its text alone.
    if (sqlState.isEmpty())
        return Error(decodeFromLink(text, codePage));
    return Error(QStringLiteral("#") + QString::fromLatin1(sqlState) +
                 decodeFromLink(text, codePage));
}

// A refusal sent in place of the greeting: 0xFF and the error number, then "#" and a SQL state
// only when the server sent one, then the text.
static Error greetingRefusal(QByteArrayView payload, int codePage) {
    QByteArrayView text = payload.sliced(std::min<qsizetype>(3, payload.size()));
    QByteArrayView state;
    if (text.size() >= 6 && text.front() == '#') {
        state = text.sliced(1, 5);
        text = text.sliced(6);
    }
    return serverRefusal(state, text, codePage);
}

// Waits for the server's whole first packet, for one bound in all however it arrives, and fails
// the attempt on a refusal or another protocol.
static void checkFirstPacket(HalfLink& link, my_socket fd, int codePage) {
    QByteArray first;
    switch (peekFirstPacket(fd, Clock::now() + std::chrono::milliseconds(Connection::timeoutMs),
                            first)) {
    case FirstPacket::TimedOut:
        abandon(link);
        throw silentDuringLogin();
    case FirstPacket::Closed: // the library reports the closed link itself
        return;
    case FirstPacket::Whole:
        break;
    }
    if (first.isEmpty())
        return;
    if (first.front() == '\xff') {
        abandon(link);
        throw greetingRefusal(first, codePage);
    }
    if (first.front() != PROTOCOL_VERSION) {
        abandon(link);
        throw Error(QStringLiteral("Protocol mismatch. Server Version = %1 Client Version = %2")
                        .arg(static_cast<unsigned char>(first.front()))
                        .arg(PROTOCOL_VERSION));
    }
}

void LinkCloser::operator()(MYSQL* mysql) const {
    // The library keeps the key file's name past the handle (3.3 never frees it); set to
    // nothing, the name goes.
    library().mysql_options(mysql, MYSQL_SERVER_PUBLIC_KEY, nullptr);
    library().mysql_close(mysql);
}

void Connection::failLogin(HalfLink& link, const QString& host,
                           const clear_text_login::Attempt* attempt) {
    const std::optional<Error> refusal = transitRefusal(link.get(), host, tls_, attempt);
    throw refusal ? *refusal : linkError(link.get(), Phase::Login, codePage_, host);
}

// The server's IPv4 address; a name is resolved on a worker, for at most the login's bound.
static in_addr resolveBounded(const QString& host, const QByteArray& hostBytes,
                              Clock::time_point deadline) {
    in_addr address{};
    // A numeric address needs no resolver, and so no worker to bound it.
    if (inet_pton(AF_INET, hostBytes.constData(), &address) == 1)
        return address;
    const auto resolution = resolveIPv4(hostBytes);
    std::unique_lock lock(resolution->mutex);
    if (!resolution->done.wait_until(lock, deadline, [&] { return resolution->finished; }))
        throw timedOut(host);
    if (resolution->error != 0)
        throw Error(QStringLiteral("Unknown host '%1'.").arg(host) + kCrLf +
                    socketCode(resolution->error));
    return resolution->address;
}

void Connection::Connect() {
    if (mysql_)
        return;
    if (providerName_.compare(QLatin1String(MySQLUniProvider::providerName), Qt::CaseInsensitive) !=
        0)
        throw Error(QStringLiteral("Provider '%1' is not registered").arg(providerName_));

    const qsizetype comma = server_.indexOf(u',');
    const QString host = server_.isEmpty() ? QStringLiteral("localhost")
                                           : (comma < 0 ? server_ : server_.left(comma));
    const qint32 port = port_ == 0 ? 3306 : port_;
    if (port < 1 || port > 65535)
        throw Error(
            QStringLiteral("Invalid port %1: the port must lie between 1 and 65535").arg(port_));

    // The client library loads and starts on the first connection, not with the window (on
    // Windows this also starts the sockets the resolver below needs).
    ClientLibrary::get();
    static const bool watched = library().ma_pvio_register_callback(1, &loginEndWatch) == 0;
    if (!watched)
        throw Error(QStringLiteral("The MySQL client library cannot show the login to this "
                                   "program"));
    libraryWaitRanOut = false;
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    const QByteArray hostBytes = host.toUtf8();
    const in_addr address = resolveBounded(host, hostBytes, deadline);
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, ip, sizeof ip);

    QByteArray connectHost;
    HalfLink link = newLink(hostBytes, ip, connectHost);
    const LoginBound bound(start + std::chrono::milliseconds(loginMs));
    logIn(link, connectHost, port, host, deadline);
    if (tls_.requiresTls() && !library().mysql_get_ssl_cipher(link.get())) {
        // Cannot happen after the greeting check; were it to, the link is not used.
        abandon(link);
        throw noTls(host, tls_.mode);
    }
    setNames(link, host);
    mysql_ = link.release();
    for (ConnectionClient* client : std::vector(clients_))
        client->connectionOpened();
}

// A handle with the link's options: non-blocking, the code page's character set, no local
// files, no reconnect, TLS as the mode asks. Which login methods it may answer, the login's
// watch decides (clear_text_login::Attempt).
HalfLink Connection::newLink(const QByteArray& hostBytes, const char* ip,
                             QByteArray& connectHost) const {
    const auto charset = charsetForCodePage(codePage_);
    HalfLink link(library().mysql_init(nullptr));
    MYSQL* mysql = link.get();
    if (!mysql)
        throw Error(QStringLiteral("Out of memory"));
    library().mysql_options(mysql, MYSQL_OPT_NONBLOCK, nullptr);
    library().mysql_options(mysql, MYSQL_SET_CHARSET_NAME, charset ? charset->name : "latin1");
    const unsigned int noLocalFiles = 0;
    library().mysql_options(mysql, MYSQL_OPT_LOCAL_INFILE, &noLocalFiles);
    const my_bool noReconnect = 0;
    library().mysql_options(mysql, MYSQL_OPT_RECONNECT, &noReconnect);
    // With TLS the library reads and writes the socket in blocking mode from the handshake on,
    // in the login and in statements alike, and hands no wait back to the polls here: the
    // socket's own timeouts, set from these, bound those waits. Without TLS they bound the
    // statements' reads and writes.
    const unsigned int seconds = timeoutMs / 1000;
    library().mysql_options(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &seconds);
    library().mysql_options(mysql, MYSQL_OPT_READ_TIMEOUT, &seconds);
    library().mysql_options(mysql, MYSQL_OPT_WRITE_TIMEOUT, &seconds);
    library().mysql_options(mysql, MARIADB_OPT_IO_WAIT,
                            reinterpret_cast<const void*>(&libraryWait));
    // TLS whenever the server offers it; only the VERIFY modes hand the library CA certificates,
    // and with them it checks the server's.
    const bool verify = tls_.verifiesServer();
    const QByteArray &ca = tls_.ca, &caPath = tls_.caPath;
    if (verify && ca.isEmpty() && caPath.isEmpty())
        throw Error(QStringLiteral("ssl-mode %1 needs CA certificates to check the server's "
                                   "certificate against (--ssl-ca or --ssl-capath).")
                        .arg(TlsSettings::modeName(tls_.mode)));
    library().mysql_ssl_set(mysql, nullptr, nullptr,
                            verify && !ca.isEmpty() ? ca.constData() : nullptr,
                            verify && !caPath.isEmpty() ? caPath.constData() : nullptr, nullptr);
    // The key the SHA-256 methods encrypt to on a link without TLS, looked at before the server
    // is: a file that cannot serve would only show when the server asks for the password.
    if (const QByteArray& key = tls_.serverPublicKeyPath; !key.isEmpty()) {
        if (const auto why = sha2_login::unusableKey(key))
            throw Error(QStringLiteral("The file '%1' given with --server-public-key-path cannot "
                                       "serve as the server's public key: %2.")
                            .arg(QFile::decodeName(key), *why));
        library().mysql_options(mysql, MYSQL_SERVER_PUBLIC_KEY, key.constData());
    }
    // The library checks the certificate's names against the host it is given, so a name the
    // operator typed goes to it as typed; it resolves it again, to IPv4 only (an IPv6 socket
    // cannot bind to 0.0.0.0), over TCP even for "localhost".
    connectHost = ip;
    if (tls_.mode == TlsSettings::Mode::VerifyIdentity) {
        const my_bool on = 1;
        library().mysql_options(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
        if (hostBytes != ip) {
            connectHost = hostBytes;
            const unsigned int tcp = MYSQL_PROTOCOL_TCP;
            library().mysql_options(mysql, MYSQL_OPT_PROTOCOL, &tcp);
            library().mysql_options(mysql, MYSQL_OPT_BIND, "0.0.0.0");
        }
    }
    return link;
}

// The login, polled: the TCP connect within the deadline, each read of the server within the
// login's bound, the server's first packet looked at before the library answers it.
void Connection::logIn(HalfLink& link, const QByteArray& connectHost, qint32 port,
                       const QString& host, Clock::time_point deadline) {
    MYSQL* mysql = link.get();
    const QByteArray user = encodeForLink(username_, codePage_);
    const QByteArray password = encodeForLink(password_, codePage_);
    const QByteArray database = encodeForLink(database_, codePage_);
    const unsigned long flags = CLIENT_FOUND_ROWS | CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS;

    const clear_text_login::Attempt attempt(tls_.verifiesServer(), password);
    MYSQL* result = nullptr;
    // A wait starts when the library is called: with TLS it may have waited inside already.
    auto waitStart = Clock::now();
    int status = library().mysql_real_connect_start(
        &result, mysql, connectHost.constData(), user.constData(), password.constData(),
        database_.isEmpty() ? nullptr : database.constData(), static_cast<unsigned>(port), nullptr,
        flags);
    bool tcpConnected = false;
    bool greetingChecked = false;
    while (status != 0) {
        const my_socket fd = library().mysql_get_socket(mysql);
        if (!tcpConnected)
            tcpConnected = peerConnected(fd);
        const auto waitEnd =
            tcpConnected ? waitStart + std::chrono::milliseconds(timeoutMs) : deadline;
        pollfd p{fd, pollEvents(status), 0};
        if (pollOnce(p, msUntil(std::min(waitEnd, *loginEnd))) == 0) {
            abandon(link);
            if (!tcpConnected)
                throw timedOut(host);
            throw *loginEnd < waitEnd ? loginTooLong(host) : silentDuringLogin();
        }
        if (!tcpConnected) {
            if (const int error = pendingSocketError(fd); error != 0) {
                abandon(link);
                throw cannotConnect(host, error);
            }
        }
        // The server's first packet is looked at before the library reads it (it has read it
        // once it holds the server's version): a refusal in its place carries no SQL state, and
        // the library would hide it behind its own error when it asked for TLS; only protocol
        // version 10 goes on to the login; and when TLS is required, a greeting that does not
        // offer it ends the attempt before the client has sent anything.
        if (!greetingChecked && !mysql->server_version && (tcpConnected || peerConnected(fd))) {
            greetingChecked = true;
            checkFirstPacket(link, fd, codePage_);
            if (tls_.requiresTls()) {
                switch (greetingTls(fd, Clock::now() + std::chrono::milliseconds(timeoutMs))) {
                case GreetingTls::NotOffered:
                    abandon(link);
                    throw noTls(host, tls_.mode);
                case GreetingTls::TimedOut:
                    abandon(link);
                    throw Error(QStringLiteral("Lost connection to MySQL server during query") +
                                kCrLf + systemText(ETIMEDOUT));
                case GreetingTls::Offered:
                case GreetingTls::NotAGreeting:
                    break;
                }
            }
        }
        waitStart = Clock::now();
        status = library().mysql_real_connect_cont(&result, mysql, readyEvents(p.revents, status));
    }
    if (!result) {
        if (std::exchange(libraryWaitRanOut, false)) {
            abandon(link);
            throw std::exchange(loginRanOut, false) ? loginTooLong(host) : silentDuringLogin();
        }
        failLogin(link, host, &attempt);
    }
}

// SET NAMES, still a step of the login: its answer gets the bound of every read before it.
void Connection::setNames(HalfLink& link, const QString& host) {
    MYSQL* mysql = link.get();
    const auto charset = charsetForCodePage(codePage_);
    if (charset && library().mysql_get_server_version(mysql) >= 40100) {
        const QByteArray setNames = QByteArray("SET NAMES '") + charset->name + "'";
        int error = 0;
        auto waitStart = Clock::now();
        int status = library().mysql_real_query_start(&error, mysql, setNames.constData(),
                                                      static_cast<unsigned long>(setNames.size()));
        while (status != 0) {
            pollfd p{library().mysql_get_socket(mysql), pollEvents(status), 0};
            const auto waitEnd = waitStart + std::chrono::milliseconds(timeoutMs);
            if (pollOnce(p, msUntil(std::min(waitEnd, *loginEnd))) == 0) {
                abandon(link);
                throw *loginEnd < waitEnd ? loginTooLong(host) : silentDuringLogin();
            }
            waitStart = Clock::now();
            status = library().mysql_real_query_cont(&error, mysql, readyEvents(p.revents, status));
        }
        if (error != 0) {
            if (std::exchange(libraryWaitRanOut, false)) {
                abandon(link);
                throw std::exchange(loginRanOut, false) ? loginTooLong(host) : silentDuringLogin();
            }
            failLogin(link, host);
        }
    }
}

void Connection::Disconnect() noexcept {
    if (!mysql_)
        return;
    for (ConnectionClient* client : std::vector(clients_))
        client->connectionClosing();
    // Sends the quit command without waiting for an answer; a dead link is no error here.
    LinkCloser()(std::exchange(mysql_, nullptr));
    serverOpensTransactions_ = false;
}

StatementResult Connection::execute(const QByteArray& statement, const StatementWait& wait) {
    if (!mysql_)
        throw Error(QStringLiteral("Connection is not open"));
    MYSQL* mysql = mysql_;
    std::optional<DeadlineWait> untilDeadline;
    if (wait.deadline)
        untilDeadline.emplace(mysql, *wait.deadline);
    libraryWaitRanOut = false;
    if (library().mysql_real_query(mysql, statement.constData(),
                                   static_cast<unsigned long>(statement.size())) != 0)
        throw statementError(mysql, codePage_, wait);

    StatementResult out;
    {
        // Rows are read as they arrive (not stored by the library first), so a large value is
        // held once by the library's buffer and once here, never a third time.
        std::unique_ptr<MYSQL_RES, decltype(ClientLibrary::mysql_free_result)> res(
            library().mysql_use_result(mysql), library().mysql_free_result);
        if (!res && library().mysql_field_count(mysql) != 0)
            throw statementError(mysql, codePage_, wait);
        out.affectedRows = library().mysql_affected_rows(mysql);
        out.insertId = library().mysql_insert_id(mysql);
        out.warningCount = library().mysql_warning_count(mysql);
        if (res) {
            const unsigned count = library().mysql_num_fields(res.get());
            const MYSQL_FIELD* fields = library().mysql_fetch_fields(res.get());
            out.columns.reserve(count);
            for (unsigned i = 0; i < count; ++i) {
                const MYSQL_FIELD& f = fields[i];
                out.columns.push_back({QByteArray(f.name, f.name_length),
                                       QByteArray(f.org_name, f.org_name_length),
                                       QByteArray(f.org_table, f.org_table_length),
                                       static_cast<int>(f.type), f.flags, f.length, f.charsetnr});
            }
            while (MYSQL_ROW row = library().mysql_fetch_row(res.get())) {
                const unsigned long* lengths = library().mysql_fetch_lengths(res.get());
                std::vector<StatementResult::Value> values(count);
                for (unsigned i = 0; i < count; ++i)
                    if (row[i])
                        values[i] = QByteArray(row[i], static_cast<qsizetype>(lengths[i]));
                out.rows.push_back(std::move(values));
            }
            if (library().mysql_errno(mysql) != 0)
                throw statementError(mysql, codePage_, wait);
        }
    }
    // Further results of a request with several statements are read and dropped.
    for (int next = library().mysql_next_result(mysql); next >= 0;
         next = library().mysql_next_result(mysql)) {
        if (next > 0)
            throw statementError(mysql, codePage_, wait);
        library().mysql_free_result(library().mysql_store_result(mysql));
    }
    out.inTransaction = (mysql->server_status & SERVER_STATUS_IN_TRANS) != 0;
    serverOpensTransactions_ = serverOpensTransactions_ || out.inTransaction;
    return out;
}

void Connection::rollBackAfterFailure(const StatementWait& wait) noexcept {
    // A link that ended (a lost link, a statement that got no answer in time) holds nothing.
    if (!mysql_ || library().mysql_get_socket(mysql_) == INVALID_SOCKET)
        return;
    // A refusal carries no status, so the last one the server sent tells, and what earlier
    // statements showed: with autocommit off the failed statement opened a transaction, unless
    // the server ended it itself. (A MySQL server started with autocommit off may report it on.)
    const unsigned status = mysql_->server_status;
    if (!(status & SERVER_STATUS_IN_TRANS) && (status & SERVER_STATUS_AUTOCOMMIT) &&
        !serverOpensTransactions_)
        return;
    std::optional<DeadlineWait> untilDeadline;
    if (wait.deadline)
        untilDeadline.emplace(mysql_, *wait.deadline);
    constexpr char rollback[] = "ROLLBACK";
    if (library().mysql_real_query(mysql_, rollback, sizeof rollback - 1) != 0)
        closeSocket(mysql_);
    libraryWaitRanOut = false;
}

void Connection::appendQuoted(QByteArray& out, const QByteArray& value) const {
    if (!mysql_)
        throw Error(QStringLiteral("Connection is not open"));
    const qsizetype start = out.size();
    // Escaping at most doubles the value; only the bytes written are ever touched.
    out.resize(start + value.size() * 2 + 2);
    out[start] = '\'';
    const unsigned long length =
        library().mysql_real_escape_string(mysql_, out.data() + start + 1, value.constData(),
                                           static_cast<unsigned long>(value.size()));
    if (length == static_cast<unsigned long>(-1)) {
        out.truncate(start);
        throw Error(
            QStringLiteral("The value cannot be written in the connection's character set"));
    }
    out[start + static_cast<qsizetype>(length) + 1] = '\'';
    out.truncate(start + static_cast<qsizetype>(length) + 2);
}

unsigned Connection::maxBytesPerChar() const {
    if (!mysql_)
        return 1;
    MY_CHARSET_INFO info{};
    library().mysql_get_character_set_info(mysql_, &info);
    return info.mbmaxlen == 0 ? 1 : info.mbmaxlen;
}

unsigned long Connection::threadId() const {
    return mysql_ ? library().mysql_thread_id(mysql_) : 0;
}

void Connection::attach(ConnectionClient* client) {
    if (std::find(clients_.begin(), clients_.end(), client) == clients_.end())
        clients_.push_back(client);
}

void Connection::detach(ConnectionClient* client) {
    std::erase(clients_, client);
}
