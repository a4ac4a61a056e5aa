// What a failed login means when the link's protection refused it, from what the login's own
// methods noted or from the TLS failure the client library reported.
#include "data/login/TransitRefusal.h"

#include "data/ClientLibrary.h"
#include "data/FailureTexts.h"
#include "data/login/ClearTextLogin.h"

#include <errmsg.h>
#include <mysql.h>

#include <QFile>
#include <QRegularExpression>

#include <utility>

namespace {

using clear_text_login::kClearMethods;
using clear_text_login::kSafeMethods;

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
Error methodRefusal(const QString& host, const QString& method) {
    if (QString::fromLatin1(kClearMethods).split(u',').contains(method))
        return Error(failure::clearTextRefusal(host, method));
    const auto [everywhere, verifiedOnly] = methodsByLink();
    return Error(failure::unusedMethod(host, method, everywhere, verifiedOnly));
}

// A name the server sent, cut to what the error box can show.
QString shownName(const QByteArray& name) {
    return failure::serverSentName(QString::fromLatin1(name));
}

// What the login's own methods noted when they refused to go on.
std::optional<Error> attemptRefusal(const QString& host, const TlsSettings& tls,
                                    const clear_text_login::Attempt& attempt) {
    if (attempt.tooLargePacket() > 0)
        return Error(failure::loginPacketTooLarge(host, attempt.tooLargePacket(),
                                                  clear_text_login::kLargestPacket));
    if (!attempt.refusedMethod().isEmpty())
        return Error(failure::clearTextRefusal(host, QString::fromLatin1(attempt.refusedMethod())));
    if (!attempt.unansweredQuestion().isNull())
        return Error(failure::unansweredQuestion(
            host, QString::fromUtf8(attempt.unansweredQuestion()).left(200)));
    if (!attempt.unusedMethod().isNull())
        return methodRefusal(host, shownName(attempt.unusedMethod()));
    if (!attempt.refusedSwitch().isNull())
        return Error(failure::switchRefused(host, shownName(attempt.refusedSwitch()),
                                            clear_text_login::kMostSwitches));
    if (!attempt.unaskedAnswerTo().isNull())
        return Error(failure::unaskedAnswer(host, QString::fromLatin1(attempt.unaskedAnswerTo())));
    if (!attempt.keyNeededBy().isEmpty())
        return Error(failure::keyNeeded(host, QString::fromLatin1(attempt.keyNeededBy())));
    if (!attempt.keyProblem().isEmpty())
        return Error(failure::keyProblem(host, QFile::decodeName(tls.serverPublicKeyPath),
                                         attempt.keyProblem()));
    return std::nullopt;
}

// What the library's TLS failure means: no TLS offered, a certificate for another name or one
// the CA does not vouch for, or another failure of the TLS layer.
std::optional<Error> tlsRefusal(MYSQL* mysql, const QString& host, const TlsSettings& tls) {
    const ClientLibrary& library = ClientLibrary::get();
    const unsigned code = library.mysql_errno(mysql);
    const QString text = QString::fromUtf8(library.mysql_error(mysql));
    if (code != CR_SSL_CONNECTION_ERROR)
        return std::nullopt;
    if (text.contains(QLatin1String("does not support it")))
        return Error(failure::noTls(host, TlsSettings::modeName(tls.mode)));
    if (text.contains(QLatin1String("Validation of SSL server certificate failed")))
        return Error(failure::wrongHostName(host));
    QString reason = text;
    reason.remove(QRegularExpression(QStringLiteral("^(TLS/SSL error|SSL connection error): *")));
    return Error(failure::tlsRefused(host, reason, tls.verifiesServer()));
}

} // namespace

std::optional<Error> transitRefusal(MYSQL* mysql, const QString& host, const TlsSettings& tls,
                                    const clear_text_login::Attempt* attempt) {
    if (attempt) {
        if (std::optional<Error> refusal = attemptRefusal(host, tls, *attempt))
            return refusal;
        // The library's "unknown error" for a login that met more data its method never asked
        // for (a key, say, after the password went encrypted to the key file).
        if (ClientLibrary::get().mysql_errno(mysql) == CR_UNKNOWN_ERROR &&
            attempt->lastWasMoreData())
            return Error(failure::unaskedAnswer(host, shownName(attempt->method())));
    }
    return tlsRefusal(mysql, host, tls);
}
