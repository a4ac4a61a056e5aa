// Connection: opening the link (options, login, SET NAMES), running statements over it and
// closing it; its waits are in data/link/, its login methods in data/login/.
#include "data/Connection.h"

#include "common/AnsiCodePage.h"
#include "common/Error.h"
#include "data/ClientLibrary.h"
#include "data/ConnectionCharset.h"
#include "data/FailureTexts.h"
#include "data/MySQLUniProvider.h"
#include "data/link/DeadlineWait.h"
#include "data/link/FirstPacket.h"
#include "data/link/LinkWaits.h"
#include "data/link/NonBlocking.h"
#include "data/link/Resolution.h"
#include "data/link/Sockets.h"
#include "data/link/WaitWatch.h"
#include "data/login/ClearTextLogin.h"
#include "data/login/LoginEndWatch.h"
#include "data/login/Sha2Login.h"
#include "data/login/TransitRefusal.h"

#include <errmsg.h>
#include <mysql.h>

#include <QFile>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

using namespace server_link;

namespace {

// Connect has loaded the library before any call through this. Held here once loaded: a save
// asks for it some twenty times.
const ClientLibrary& library() {
    static const ClientLibrary& loaded = ClientLibrary::get();
    return loaded;
}

Error noTls(const QString& host, TlsSettings::Mode mode) {
    return Error(failure::noTls(host, TlsSettings::modeName(mode)));
}

// A wait of the login that ran out: the server stayed silent, or the login's own end came first.
Error loginWaitRanOut(const QString& host, bool loginEnded) {
    return Error(loginEnded ? failure::loginTooLong(host, Connection::loginMs / 1000)
                            : failure::silentDuringLogin());
}

// The server's greeting, looked at before the library reads it (it has read it once it holds
// the server's version): a refusal in its place carries no SQL state, and the library would
// hide it behind its own error when it asked for TLS; only protocol version 10 goes on to the
// login; and when TLS is required, a greeting that does not offer it ends the attempt before
// the client has sent anything.
void checkGreeting(HalfLink& link, my_socket fd, const QString& host, const TlsSettings& tls,
                   int codePage) {
    checkFirstPacket(link, fd, codePage);
    if (!tls.requiresTls())
        return;
    switch (greetingTls(fd, Clock::now() + std::chrono::milliseconds(Connection::timeoutMs))) {
    case GreetingTls::NotOffered:
        abandon(link);
        throw noTls(host, tls.mode);
    case GreetingTls::TimedOut:
        abandon(link);
        throw Error(failure::silentDuringLogin());
    case GreetingTls::Offered:
    case GreetingTls::NotAGreeting:
        break;
    }
}

// The server's version as the library numbers it (major * 10000 + minor * 100 + patch), read
// only as far as its text goes: the library's mysql_get_server_version reads past the end of a
// version text without two dots.
unsigned long versionNumber(const char* text) {
    unsigned long parts[3] = {0, 0, 0};
    for (int i = 0; i < 3 && text; ++i) {
        for (; *text >= '0' && *text <= '9'; ++text)
            if (parts[i] < 100000)
                parts[i] = parts[i] * 10 + static_cast<unsigned long>(*text - '0');
        if (*text != '.')
            break;
        ++text;
    }
    return parts[0] * 10000 + parts[1] * 100 + parts[2];
}

// The host part of the Server setting (a port after a comma is not the host's).
QString hostOf(const QString& server) {
    if (server.isEmpty())
        return QStringLiteral("localhost");
    const qsizetype comma = server.indexOf(u',');
    return comma < 0 ? server : server.left(comma);
}

Error linkError(MYSQL* mysql, Phase phase, int codePage, const QString& host = {}) {
    return libraryFailure(library().mysql_errno(mysql), library().mysql_error(mysql),
                          library().mysql_sqlstate(mysql), phase, codePage, host);
}

// Whether the library ended the link for a failed read: it was closed or reset, or broke off.
bool linkLost(MYSQL* mysql) {
    const unsigned code = library().mysql_errno(mysql);
    if (code == CR_NET_PACKET_TOO_LARGE)
        return false;
    return code == CR_SERVER_LOST || code == CR_SERVER_LOST_EXTENDED ||
           code == CR_SERVER_GONE_ERROR || library().mysql_get_socket(mysql) == INVALID_SOCKET;
}

// How a failed statement is shown; a wait of the library's that ran out is the link's timeout,
// or, for a statement that waited up to a deadline, its own text, with the link closed. Such a
// statement whose link was lost while its answer was awaited has its own text too.
Error statementError(MYSQL* mysql, int codePage, const Connection::StatementWait& wait,
                     bool answerAwaited) {
    // A wait the operator stopped: the answer will not be read, so the link cannot go on. With
    // a deadline, what became of the statement is unknown, as when its time runs out.
    if (std::exchange(waitStopped, false)) {
        libraryWaitRanOut = false;
        closeSocket(mysql);
        return Error(wait.deadline ? wait.unanswered : failure::statementStopped());
    }
    if (std::exchange(libraryWaitRanOut, false)) {
        if (!wait.deadline)
            return Error(failure::silentDuringLogin()); // told as a silent login is
        closeSocket(mysql);
        return Error(wait.unanswered);
    }
    if (wait.deadline && answerAwaited && linkLost(mysql)) {
        closeSocket(mysql);
        return Error(wait.lost);
    }
    return linkError(mysql, Phase::Statement, codePage);
}

// A statement's answer, read through the library's plain call where that reads without
// blocking whatever the socket's mode (MSG_DONTWAIT): its waits then come to the wait hook as
// those of the non-blocking call would, without the switch to the library's own stack and back.
// (Its plain send would not do: inside TLS a send that has to wait waits for something to read.)
// On Windows the plain call would set the socket blocking first, and no wait would come back.
bool answerRead(MYSQL* mysql) {
#ifdef _WIN32
    my_bool failed = 0;
    finishCall(mysql, library().mysql_read_query_result_start(&failed, mysql), [&](int ready) {
        return library().mysql_read_query_result_cont(&failed, mysql, ready);
    });
    return !failed;
#else
    return library().mysql_read_query_result(mysql) == 0;
#endif
}

// Printable ASCII other than the quotes and the backslash: a character of one byte in every
// character set a link can have (none starts a longer character with such a byte), and one the
// library escapes in neither of the server's modes.
bool escapesToItself(char c) {
    return c >= 0x20 && c < 0x7f && c != '\'' && c != '"' && c != '\\';
}

} // namespace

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

void Connection::failLogin(HalfLink& link, const QString& host,
                           const clear_text_login::Attempt* attempt) {
    const std::optional<Error> refusal = transitRefusal(link.get(), host, tls_, attempt);
    throw refusal ? *refusal : linkError(link.get(), Phase::Login, codePage_, host);
}

// A wait the operator stopped ends as if its time had run out, wherever it was (the link is
// closed on every way out of open); it is told as a stop.
void Connection::Connect() {
    waitStopped = false;
    try {
        open();
    } catch (const Error&) {
        if (!std::exchange(waitStopped, false))
            throw;
        throw Error(failure::connectStopped(hostOf(server_)));
    }
}

void Connection::open() {
    if (mysql_)
        return;
    if (providerName_.compare(QLatin1String(MySQLUniProvider::providerName), Qt::CaseInsensitive) !=
        0)
        throw Error(failure::providerNotRegistered(providerName_));

    const QString host = hostOf(server_);
    const qint32 port = port_ == 0 ? 3306 : port_;
    if (port < 1 || port > 65535)
        throw Error(failure::invalidPort(port_));

    // The client library loads and starts on the first connection, not with the window (on
    // Windows this also starts the sockets the resolver below needs).
    ClientLibrary::get();
    static const bool watched = library().ma_pvio_register_callback(1, &login_end::watch) == 0 &&
                                library().ma_pvio_register_callback(1, &keepNonBlocking) == 0;
    if (!watched)
        throw Error(failure::libraryCannotShowLogin());
    // A login made while another link waits up to a deadline on this thread (a second link the
    // wait's watch opens) has its own bounds.
    bool noWatch = false;
    const DeadlineWait ownBounds(nullptr, std::nullopt, noWatch);
    libraryWaitRanOut = false;
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    const QByteArray hostBytes = host.toUtf8();
    const in_addr address = resolveBounded(host, hostBytes, deadline);
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, ip, sizeof ip);

    QByteArray connectHost;
    HalfLink link = newLink(hostBytes, ip, connectHost);
    const login_end::LoginBound bound(start + std::chrono::milliseconds(loginMs));
    makeNextLinkNonBlocking();
    logIn(link, connectHost, port, host, deadline);
    if (tls_.requiresTls() && !library().mysql_get_ssl_cipher(link.get())) {
        // Cannot happen after the greeting check; were it to, the link is not used.
        abandon(link);
        throw noTls(host, tls_.mode);
    }
    setNames(link, host);
    mysql_ = link.release();
    peerWatchSet_ = false;
    lastAnswer_ = CoarseClock::now();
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
        throw Error(failure::outOfMemory());
    // The library runs a login on a stack of its own; inside the TLS handshake its waits come to
    // the program's wait hook there, and with it the thread's wait watch, which may draw a
    // window: a thread's usual stack size, not the library's 60 KB (only what is used is mapped).
    const std::size_t stackSize = 8 << 20;
    library().mysql_options(mysql, MYSQL_OPT_NONBLOCK, &stackSize);
    library().mysql_options(mysql, MYSQL_SET_CHARSET_NAME, charset ? charset->name : "latin1");
    const unsigned int noLocalFiles = 0;
    library().mysql_options(mysql, MYSQL_OPT_LOCAL_INFILE, &noLocalFiles);
    const my_bool noReconnect = 0;
    library().mysql_options(mysql, MYSQL_OPT_RECONNECT, &noReconnect);
    // The library's own timeouts: every wait goes through the program's wait hook or its loop,
    // which bound them themselves (the socket is kept non-blocking, TLS or not).
    const unsigned int seconds = timeoutMs / 1000;
    library().mysql_options(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &seconds);
    library().mysql_options(mysql, MYSQL_OPT_READ_TIMEOUT, &seconds);
    library().mysql_options(mysql, MYSQL_OPT_WRITE_TIMEOUT, &seconds);
    library().mysql_options(mysql, MARIADB_OPT_IO_WAIT,
                            reinterpret_cast<const void*>(&libraryWait));
    setTlsOptions(mysql, hostBytes, ip, connectHost);
    return link;
}

// TLS as the mode asks, the server's key file for the SHA-256 methods, and the host the library
// connects to (the name as typed where it checks the certificate's names).
void Connection::setTlsOptions(MYSQL* mysql, const QByteArray& hostBytes, const char* ip,
                               QByteArray& connectHost) const {
    // TLS whenever the server offers it; only the VERIFY modes hand the library CA certificates,
    // and with them it checks the server's.
    const bool verify = tls_.verifiesServer();
    const QByteArray &ca = tls_.ca, &caPath = tls_.caPath;
    if (verify && ca.isEmpty() && caPath.isEmpty())
        throw Error(failure::noCaCertificates(TlsSettings::modeName(tls_.mode)));
    library().mysql_ssl_set(mysql, nullptr, nullptr,
                            verify && !ca.isEmpty() ? ca.constData() : nullptr,
                            verify && !caPath.isEmpty() ? caPath.constData() : nullptr, nullptr);
    // The key the SHA-256 methods encrypt to on a link without TLS, looked at before the server
    // is: a file that cannot serve would only show when the server asks for the password.
    if (const QByteArray& key = tls_.serverPublicKeyPath; !key.isEmpty()) {
        if (const auto why = sha2_login::unusableKey(key))
            throw Error(failure::unusableKeyFile(QFile::decodeName(key), *why));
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
        // A server that keeps a byte coming never lets a wait run out: the login's end is
        // looked at before each.
        const int waitMs = msUntil(std::min(waitEnd, *loginEnd));
        if (waitMs == 0 || pollOnce(p, waitMs) == 0) {
            abandon(link);
            if (!tcpConnected)
                throw Error(failure::timedOut(host));
            throw loginWaitRanOut(host, *loginEnd < waitEnd);
        }
        if (!tcpConnected) {
            if (const int error = pendingSocketError(fd); error != 0) {
                abandon(link);
                throw Error(failure::cannotConnect(host, error));
            }
        }
        if (!greetingChecked && !mysql->server_version && (tcpConnected || peerConnected(fd))) {
            greetingChecked = true;
            checkGreeting(link, fd, host, tls_, codePage_);
        }
        waitStart = Clock::now();
        status = library().mysql_real_connect_cont(&result, mysql, readyEvents(p.revents, status));
    }
    if (!result) {
        if (std::exchange(libraryWaitRanOut, false)) {
            abandon(link);
            throw loginWaitRanOut(host, std::exchange(loginRanOut, false));
        }
        failLogin(link, host, &attempt);
    }
}

// SET NAMES, still a step of the login: its answer gets the bound of every read before it.
void Connection::setNames(HalfLink& link, const QString& host) {
    MYSQL* mysql = link.get();
    const auto charset = charsetForCodePage(codePage_);
    if (charset && versionNumber(mysql->server_version) >= 40100) {
        const QByteArray setNames = QByteArray("SET NAMES '") + charset->name + "'";
        int error = 0;
        auto waitStart = Clock::now();
        int status = library().mysql_real_query_start(&error, mysql, setNames.constData(),
                                                      static_cast<unsigned long>(setNames.size()));
        while (status != 0) {
            pollfd p{library().mysql_get_socket(mysql), pollEvents(status), 0};
            const auto waitEnd = waitStart + std::chrono::milliseconds(timeoutMs);
            const int waitMs = msUntil(std::min(waitEnd, *loginEnd));
            if (waitMs == 0 || pollOnce(p, waitMs) == 0) {
                abandon(link);
                throw loginWaitRanOut(host, *loginEnd < waitEnd);
            }
            waitStart = Clock::now();
            status = library().mysql_real_query_cont(&error, mysql, readyEvents(p.revents, status));
        }
        if (error != 0) {
            if (std::exchange(libraryWaitRanOut, false)) {
                abandon(link);
                throw loginWaitRanOut(host, std::exchange(loginRanOut, false));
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
    peerWatchSet_ = false;
}

server_link::DeadlineWait Connection::waitFor(const StatementWait& wait) {
    return server_link::DeadlineWait(mysql_, wait.deadline, peerWatchSet_);
}

// Sent through the library's non-blocking calls, so that every wait is one of the link's own
// (up to the deadline, or the link's bound each). A statement that waits up to a deadline on a
// link that was quiet a while first looks whether the server has closed it meanwhile: such a
// statement never reached it.
bool Connection::runStatement(const QByteArray& statement, bool& answerAwaited) {
    MYSQL* mysql = mysql_;
    answerAwaited = false;
    bool closedFirst = false;
    if (waitDeadline &&
        CoarseClock::now() - lastAnswer_ > std::chrono::milliseconds(answeredLatelyMs)) {
        const my_socket fd = library().mysql_get_socket(mysql);
        closedFirst = fd == INVALID_SOCKET || peerClosed(fd);
    }
    int error = 0;
    finishCall(mysql,
               library().mysql_send_query_start(&error, mysql, statement.constData(),
                                                static_cast<unsigned long>(statement.size())),
               [&](int ready) { return library().mysql_send_query_cont(&error, mysql, ready); });
    if (error != 0)
        return false;
    answerAwaited = !closedFirst;
    // The answer is waited for before the library reads: its first read, made before the server
    // could answer, nearly always finds nothing, and costs a trip into the kernel. A wait that
    // ran out, or that the watch stopped, has shut the link: an answer that came meanwhile is
    // not read.
    if (!libraryHoldsUnread(mysql) && (waitForLibrary(mysql, MYSQL_WAIT_READ) & MYSQL_WAIT_TIMEOUT))
        return false;
    const bool failed = !answerRead(mysql);
    // A refusal is an answer too; a link the library ended gave none.
    if (library().mysql_get_socket(mysql) != INVALID_SOCKET)
        lastAnswer_ = CoarseClock::now();
    return !failed;
}

StatementResult Connection::execute(const QByteArray& statement, const StatementWait& wait) {
    if (!mysql_)
        throw Error(failure::connectionNotOpen());
    MYSQL* mysql = mysql_;
    // The wait of the statements around this one, when it has the same deadline; otherwise one
    // of its own (also when it has none, inside another's).
    std::optional<DeadlineWait> ownWait;
    if (waitDeadline != wait.deadline)
        ownWait.emplace(mysql, wait.deadline, peerWatchSet_);
    libraryWaitRanOut = false;
    waitStopped = false;
    bool answerAwaited = false;
    if (!runStatement(statement, answerAwaited))
        throw statementError(mysql, codePage_, wait, answerAwaited);

    StatementResult out;
    {
        // Rows are read as they arrive (not stored by the library first), so a large value is
        // held once by the library's buffer and once here, never a third time.
        std::unique_ptr<MYSQL_RES, decltype(ClientLibrary::mysql_free_result)> res(
            library().mysql_use_result(mysql), library().mysql_free_result);
        if (!res && library().mysql_field_count(mysql) != 0)
            throw statementError(mysql, codePage_, wait, true);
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
            MYSQL* const handle = mysql;
            auto fetch = [&] {
                MYSQL_ROW row = nullptr;
                finishCall(handle, library().mysql_fetch_row_start(&row, res.get()),
                           [&](int ready) {
                               return library().mysql_fetch_row_cont(&row, res.get(), ready);
                           });
                return row;
            };
            while (MYSQL_ROW row = fetch()) {
                const unsigned long* lengths = library().mysql_fetch_lengths(res.get());
                std::vector<StatementResult::Value> values(count);
                for (unsigned i = 0; i < count; ++i)
                    if (row[i])
                        values[i] = QByteArray(row[i], static_cast<qsizetype>(lengths[i]));
                out.rows.push_back(std::move(values));
            }
            if (library().mysql_errno(mysql) != 0)
                throw statementError(mysql, codePage_, wait, true);
        }
    }
    // Further results of a request with several statements are read and dropped.
    while (mysql->server_status & SERVER_MORE_RESULTS_EXIST) {
        int next = 0;
        finishCall(mysql, library().mysql_next_result_start(&next, mysql), [&](int ready) {
            return library().mysql_next_result_cont(&next, mysql, ready);
        });
        if (next > 0)
            throw statementError(mysql, codePage_, wait, true);
        if (next < 0)
            break;
        MYSQL_RES* stored = nullptr;
        finishCall(mysql, library().mysql_store_result_start(&stored, mysql), [&](int ready) {
            return library().mysql_store_result_cont(&stored, mysql, ready);
        });
        library().mysql_free_result(stored);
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
    std::optional<DeadlineWait> ownWait;
    if (waitDeadline != wait.deadline)
        ownWait.emplace(mysql_, wait.deadline, peerWatchSet_);
    libraryWaitRanOut = false;
    bool answerAwaited = false;
    if (!runStatement("ROLLBACK", answerAwaited))
        closeSocket(mysql_);
    libraryWaitRanOut = false;
    waitStopped = false;
}

void Connection::appendQuoted(QByteArray& out, const QByteArray& value) const {
    const qsizetype start = out.size();
    out.resize(start + quotedRoom(value));
    try {
        out.truncate(writeQuoted(out.data() + start, value) - out.constData());
    } catch (...) {
        out.truncate(start);
        throw;
    }
}

// The library escapes from the first byte it might change on: most values (an e-mail address,
// a key, a digest in hexadecimal) have none, and are copied as they are.
char* Connection::writeQuoted(char* to, const QByteArray& value) const {
    if (!mysql_)
        throw Error(failure::connectionNotOpen());
    *to++ = '\'';
    const char* const end = value.constData() + value.size();
    const char* const rest = std::find_if_not(value.constData(), end, escapesToItself);
    to = std::copy(value.constData(), rest, to);
    if (rest != end) {
        const unsigned long length = library().mysql_real_escape_string(
            mysql_, to, rest, static_cast<unsigned long>(end - rest));
        if (length == static_cast<unsigned long>(-1))
            throw Error(failure::notInCharacterSet());
        to += length;
    }
    // The closing quote goes where the library, when asked, wrote its terminating zero.
    *to = '\'';
    return to + 1;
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
