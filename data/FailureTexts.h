// Every failure text of data/: what the operator reads in the error box when something below
// the window fails, each text written once, so that all of them can be read in one place.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

namespace failure {

// ---------------------------------------------------------------------------------------------
// The record set (Query) and its fields
//
// A record set names itself before the texts it raises about itself: "qryAccount: ...".

QString named(const QString& dataSet, const QString& text);

// Opening the record set and binding its fields to the result's columns.
QString noConnection();
QString fieldNotFound(const QString& field);
QString typeMismatch(const QString& field, const QString& expected, const QString& actual);

// Editing.
QString closedDataSet();
QString readOnlyDataSet();
QString notEditing();
QString notInteger(const QString& text);
QString notDate(const QString& text);

// Saving: what stops a save before anything is written.
QString requiredField(const QString& field);
QString keyFieldsNotFound();
QString bytesNoText(const QString& column, int codePage);
QString unshownCharactersFindRow(const QString& column, int codePage);
QString unshownCharactersReplaced(const QString& column, int codePage);

// Saving: what the server made of the write. A count other than one found row fails the
// save; warnings come after the row is stored, one line each, with the way the boxes show it.
QString foundRecords(std::uint64_t found);
QString serverWarning(const QString& level, const QString& code, const QString& message);
QString savedWithWarnings(const QStringList& warnings, bool boxesShowStored);
// The server did not answer the save in time: the link is closed, and what became of the row
// is unknown.
QString saveNotAnswered();
// The link was lost after the save's statement went out and before its answer came: what
// became of the row is unknown, as when the server did not answer in time.
QString saveLinkLost();

// ---------------------------------------------------------------------------------------------
// The connection (Connection) and its login
//
// The texts the MySQL clients show for the same failures keep their words: "Lost connection to
// MySQL server during query", "Cannot connect to server on host ...".

// Loading the client library on the first connection.
QString libraryNotLoaded(const QString& fileName, const QString& why);
QString libraryFunctionMissing(const QString& fileName, const QString& function);
QString libraryNotStarted(const QString& fileName);
QString libraryCannotShowLogin(const QString& fileName);

// Opening the link, before the server is reached.
QString providerNotRegistered(const QString& provider);
QString invalidPort(qint32 port);
QString libraryCannotShowLogin();
QString outOfMemory();
QString noCaCertificates(const QString& modeName);
QString unusableKeyFile(const QString& path, const QString& why);

// Reaching the server: resolution, the TCP connect, a socket the system would not make.
QString timedOut(const QString& host);
QString unknownHost(const QString& host, int resolverError);
QString cannotConnect(const QString& host, int socketError);
QString connectionRefused(const QString& host, int socketError);
QString cannotCreateSocket(int socketError);

// A link that went quiet or broke: the login's bound ran out while the server stayed silent
// (also a statement's answer that did not come within the bound), or it kept sending past the
// login's end.
QString lostConnection();
QString lostConnection(int systemError);
QString silentDuringLogin();
QString loginTooLong(const QString& host, int seconds);
QString serverGone();
QString protocolMismatch(int serverVersion, int clientVersion);
QString unknownLibraryError();

// The link's protection refused the login: TLS missing or untrusted, or a login method that
// would give the password away.
QString noTls(const QString& host, const QString& modeName);
QString clearTextRefusal(const QString& host, const QString& method);
QString unusedMethod(const QString& host, const QString& method, const QString& everywhere,
                     const QString& verifiedOnly);
QString unansweredQuestion(const QString& host, const QString& question);
// A switch of the login method past the most a login takes.
QString switchRefused(const QString& host, const QString& method, int mostSwitches);
QString keyNeeded(const QString& host, const QString& method);
QString keyProblem(const QString& host, const QString& keyPath, const QString& problem);
QString wrongHostName(const QString& host);
// TLS failed: with the server's certificate checked, it is one the CA does not vouch for.
QString tlsRefused(const QString& host, const QString& reason, bool verifiesServer);
// What a hostile server did at login: a packet larger than any a login holds, an answer the
// login did not ask for. A name the server sent (a method's) is cut to a readable length.
QString loginPacketTooLarge(const QString& host, qint64 size, qint64 largest);
QString unaskedAnswer(const QString& host, const QString& method);
QString serverSentName(const QString& name);
// A refusal in place of the greeting that says nothing but its error number.
QString refusedWithoutText(int errorNumber);
// Reading the server's key file at Conectar: only a regular file is read.
QString keyFileNotRegular(const QString& kind);

// Statements on the link.
QString connectionNotOpen();
QString notInCharacterSet();

// The operator stopped a wait for the server: connecting, or a statement; the link was closed.
QString connectStopped(const QString& host);
QString statementStopped();

} // namespace failure
