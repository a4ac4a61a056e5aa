// How a failure of the client library or a refusal by the server becomes the operator's error:
// the library's error numbers mapped to the texts of FailureTexts.
#include "data/LinkFailure.h"

#include "data/ConnectionCharset.h"
#include "data/FailureTexts.h"

#include <errmsg.h>
#include <mysql.h>

#include <QRegularExpression>

namespace {

// The number the client library put in parentheses or after "system error:", if any.
int embeddedNumber(const QString& text, const char* pattern) {
    const QRegularExpression re(QString::fromLatin1(pattern));
    const auto match = re.match(text);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

// The library could not reach the server, or read a refusal in place of the greeting that the
// link's first check missed: it quotes the server's number and text after words of its own.
Error connectFailure(QByteArrayView error, int codePage, const QString& host) {
    const QByteArrayView quoted = "Received error packet before completion of TLS handshake. "
                                  "The authenticity of the following error cannot be "
                                  "verified: ";
    if (error.startsWith(quoted)) {
        const QByteArrayView refusal = error.sliced(quoted.size());
        if (const qsizetype dash = refusal.indexOf(" - "); dash >= 0)
            return serverRefusal({}, refusal.sliced(dash + 3), codePage);
    }
    const int socketError = embeddedNumber(QString::fromUtf8(error), R"(\((\d+)\)\s*$)");
    if (socketError != 0)
        return Error(failure::cannotConnect(host, socketError));
    return Error(failure::connectionRefused(host, 10061));
}

} // namespace

Error libraryFailure(unsigned code, QByteArrayView error, QByteArrayView sqlState, Phase phase,
                     int codePage, const QString& host) {
    const QString text = QString::fromUtf8(error);
    switch (code) {
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED: {
        const int detail = embeddedNumber(text, R"(system error: (\d+))");
        if (phase == Phase::Login && detail != 0)
            return Error(failure::lostConnection(detail));
        return Error(failure::lostConnection());
    }
    case CR_SERVER_GONE_ERROR:
        return Error(failure::serverGone());
    case CR_SSL_CONNECTION_ERROR:
        // Once logged in, a link that breaks inside TLS fails in the TLS layer, which words it
        // its own way; it is the same lost link as without TLS.
        if (phase == Phase::Statement)
            return Error(failure::lostConnection());
        break;
    case CR_VERSION_ERROR:
        return Error(failure::protocolMismatch(embeddedNumber(text, R"(Server Version = (\d+))"),
                                               PROTOCOL_VERSION));
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
        return connectFailure(error, codePage, host);
    case CR_IPSOCK_ERROR:
        return Error(failure::cannotCreateSocket(embeddedNumber(text, R"(\((\d+)\)\s*$)")));
    case 0:
        // The library failed without naming a reason (as it does for some malformed results):
        // its own text for an unknown failure, never a state it did not set.
        return Error(text.isEmpty() ? failure::unknownLibraryError() : text);
    default:
        break;
    }
    // The library's own failures (CR_* and its CER_* range from 5000) carry its own text. A
    // server may refuse with a number in those ranges too, and without a text: it is named.
    if ((code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) || code >= 5000) {
        if (!text.isEmpty())
            return Error(text);
        if (phase == Phase::Login)
            return Error(failure::refusedWithoutText(static_cast<int>(code)));
    }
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
