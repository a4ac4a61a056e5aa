// Every failure text of data/, in the sections of its header.
#include "data/FailureTexts.h"

#include <cerrno>
#include <cstring>
#include <system_error>

namespace failure {

// ---------------------------------------------------------------------------------------------
// The record set (Query) and its fields

QString named(const QString& dataSet, const QString& text) {
    // Both values go in with one arg() call, which fills the places in a single pass. A "%1"
    // inside the name or the text therefore stays as it is; with chained calls the second would
    // take it for a place to fill. The other texts here that pass several strings to one arg()
    // rely on the same thing.
    return QStringLiteral("%1: %2").arg(dataSet, text);
}

QString noConnection() {
    return QStringLiteral("Connection is not defined");
}

QString fieldNotFound(const QString& field) {
    return QStringLiteral("Field '%1' not found").arg(field);
}

QString typeMismatch(const QString& field, const QString& expected, const QString& actual) {
    // The kinds are meant as Field::kindName() spells them, for example "Type mismatch for field
    // 'id', expecting: Integer actual: String".
    return QStringLiteral("Type mismatch for field '%1', expecting: %2 actual: %3")
        .arg(field, expected, actual);
}

QString closedDataSet() {
    return QStringLiteral("Cannot perform this operation on a closed dataset");
}

QString readOnlyDataSet() {
    return QStringLiteral("Cannot modify a read-only dataset");
}

QString notEditing() {
    return QStringLiteral("Dataset not in edit or insert mode");
}

QString notInteger(const QString& text) {
    // The text is quoted exactly as given, so an empty one reads "'' is not a valid integer
    // value".
    return QStringLiteral("'%1' is not a valid integer value").arg(text);
}

QString notDate(const QString& text) {
    return QStringLiteral("'%1' is not a valid date").arg(text);
}

QString requiredField(const QString& field) {
    return QStringLiteral("Field '%1' must have a value").arg(field);
}

QString keyFieldsNotFound() {
    return QStringLiteral("Key fields not found");
}

// A save refused because of a value it would write back, or find its row by.
static QString nothingSaved(const QString& column, const char* why, int codePage) {
    // `why` is a clause that starts with a verb and has its own %1 for the code page. That is
    // filled first, and the finished clause then becomes %2 of the frame, which adds the full
    // stop. With column 'note' and code page 1252, bytesNoText gives "Nothing was saved: the
    // column 'note' holds bytes that are no text in code page 1252, and saving it would change
    // them." The clauses are read as Latin-1, so they must stay within it.
    return QStringLiteral("Nothing was saved: the column '%1' %2.")
        .arg(column, QString::fromLatin1(why).arg(codePage));
}

QString bytesNoText(const QString& column, int codePage) {
    return nothingSaved(column,
                        "holds bytes that are no text in code page %1, and saving it would "
                        "change them",
                        codePage);
}

QString unshownCharactersFindRow(const QString& column, int codePage) {
    // A character outside the code page arrives as "?", so the value in memory is no longer the
    // stored one. "Łódź" read in code page 1252 becomes "?ód?", and a WHERE clause comparing with
    // that does not match the row.
    return nothingSaved(column,
                        "finds the row and holds characters that code page %1 cannot show "
                        "(they appear as \"?\"), so the row cannot be found by it",
                        codePage);
}

QString unshownCharactersReplaced(const QString& column, int codePage) {
    // This is the same loss as in unshownCharactersFindRow, but for a column that would be
    // written: there the "?" would overwrite the real character on the server.
    return nothingSaved(column,
                        "holds characters that code page %1 cannot show (they appear as "
                        "\"?\"), and saving it would replace them with \"?\"",
                        codePage);
}

QString foundRecords(std::uint64_t found) {
    // The count is that of the rows found, so both none and several fit: "Found 0 records" or
    // "Found 2 records".
    return QStringLiteral("Update failed. Found %1 records").arg(found);
}

QString serverWarning(const QString& level, const QString& code, const QString& message) {
    // This makes one line of a warning, such as "Warning (Code 1265): Data truncated for column
    // 'name' at row 1"; savedWithWarnings takes a list of such lines.
    return QStringLiteral("%1 (Code %2): %3").arg(level, code, message);
}

QString savedWithWarnings(const QStringList& warnings, bool boxesShowStored) {
    QStringList lines;
    // Streaming the list appends its entries one by one, so two warnings make four lines with the
    // heading and the closing sentence.
    lines << QStringLiteral("The server saved the row with warnings:") << warnings;
    // The flag is taken on trust: it may be true only once the boxes really hold values read back
    // from the server, or the message would tell the operator that unconfirmed values are the
    // stored ones.
    if (boxesShowStored)
        lines << QStringLiteral("The boxes show the values as the server stored them.");
    else
        lines << QStringLiteral("The values shown may differ from the stored ones; "
                                "Conectar reads them again.");
    return lines.join(QStringLiteral("\r\n"));
}

QString saveNotAnswered() {
    // Once a statement has been sent, silence does not tell whether the server carried it out. The
    // text must therefore leave the outcome open, since calling the save failed could lead the
    // operator to enter the change twice.
    return QStringLiteral("The server did not answer in time, and the connection was closed. The "
                          "row may or may not have been changed; Conectar shows it as stored.");
}

QString saveLinkLost() {
    // The outcome is as open as in saveNotAnswered: the link may have broken before the statement
    // arrived or after it had run.
    return QStringLiteral("The connection was lost before the server answered. The row may or "
                          "may not have been changed; Conectar shows it as stored.");
}

// ---------------------------------------------------------------------------------------------
// The connection (Connection) and its login

static const QString kCrLf = QStringLiteral("\r\n");

static QString socketCode(int code) {
    // The number appears in decimal and then in hexadecimal, so 10061 gives "Socket Error Code:
    // 10061($274D)". The cast to unsigned gives a negative number its 32-bit pattern: -2 reads
    // "-2($FFFFFFFE)".
    return QStringLiteral("Socket Error Code: %1($%2)")
        .arg(code)
        .arg(QString::number(static_cast<quint32>(code), 16).toUpper());
}

// The system's own words for an error number.
static QString systemText(int code) {
#ifdef _WIN32
    // On Windows the system category looks up the system's own error numbers, socket errors among
    // them, while strerror there knows just those of the C runtime.
    return QString::fromLocal8Bit(std::system_category().message(code));
#else
    // strerror may reuse its buffer on the next call, so the words are copied into a QString at
    // once.
    return QString::fromLocal8Bit(std::strerror(code));
#endif
}

QString libraryNotLoaded(const QString& fileName, const QString& why) {
    return QStringLiteral("Cannot load the MySQL client library %1: %2").arg(fileName, why);
}

QString libraryFunctionMissing(const QString& fileName, const QString& function) {
    return QStringLiteral("The MySQL client library %1 has no function %2").arg(fileName, function);
}

QString libraryNotStarted(const QString& fileName) {
    return QStringLiteral("The MySQL client library %1 could not start").arg(fileName);
}

QString libraryCannotShowLogin(const QString& fileName) {
    return QStringLiteral("The MySQL client library %1 cannot show the login to this program")
        .arg(fileName);
}

QString providerNotRegistered(const QString& provider) {
    return QStringLiteral("Provider '%1' is not registered").arg(provider);
}

QString invalidPort(qint32 port) {
    // The port is held in 32 bits so that a value outside the 16-bit range, such as 70000 or -1,
    // is shown as it was given.
    return QStringLiteral("Invalid port %1: the port must lie between 1 and 65535").arg(port);
}

QString libraryCannotShowLogin() {
    return QStringLiteral("The MySQL client library cannot show the login to this program");
}

QString outOfMemory() {
    return QStringLiteral("Out of memory");
}

QString noCaCertificates(const QString& modeName) {
    return QStringLiteral("ssl-mode %1 needs CA certificates to check the server's "
                          "certificate against (--ssl-ca or --ssl-capath).")
        .arg(modeName);
}

QString unusableKeyFile(const QString& path, const QString& why) {
    // `why` runs on after the colon and the frame ends the sentence, so it should start in lower
    // case and carry no full stop. The clause from keyFileNotRegular has that form.
    return QStringLiteral("The file '%1' given with --server-public-key-path cannot "
                          "serve as the server's public key: %2.")
        .arg(path, why);
}

QString timedOut(const QString& host) {
    return QStringLiteral("Cannot connect to server on host '%1': Connection timed out").arg(host);
}

QString unknownHost(const QString& host, int resolverError) {
    // No systemText line is added here, unlike in cannotConnect: outside Windows, resolver errors
    // are numbered apart from errno, and strerror would give words for something else. With glibc,
    // an unknown name gives -2.
    return QStringLiteral("Unknown host '%1'.").arg(host) + kCrLf + socketCode(resolverError);
}

QString cannotConnect(const QString& host, int socketError) {
    // The message has three lines: the host, the system's words, and the number. Error 111 on
    // Linux gives "Cannot connect to server on host 'db':", "Connection refused." and "Socket
    // Error Code: 111($6F)".
    return QStringLiteral("Cannot connect to server on host '%1':").arg(host) + kCrLf +
           systemText(socketError) + "." + kCrLf + socketCode(socketError);
}

QString connectionRefused(const QString& host, int socketError) {
    // Unlike cannotConnect, this is a single line with the number in decimal only.
    return QStringLiteral("Can't connect to MySQL server on '%1' (%2)").arg(host).arg(socketError);
}

QString cannotCreateSocket(int socketError) {
    return QStringLiteral("Cannot create TCP/IP socket:") + kCrLf + systemText(socketError) + "." +
           kCrLf + socketCode(socketError);
}

QString lostConnection() {
    return QStringLiteral("Lost connection to MySQL server during query");
}

QString lostConnection(int systemError) {
    // The system's words follow on a second line, without the number or an added full stop.
    return lostConnection() + kCrLf + systemText(systemError);
}

QString silentDuringLogin() {
    return lostConnection(ETIMEDOUT);
}

QString loginTooLong(const QString& host, int seconds) {
    return QStringLiteral("The server on host '%1' did not finish the login within %2 "
                          "seconds, though it kept sending; the login was ended.")
        .arg(host)
        .arg(seconds);
}

QString serverGone() {
    return QStringLiteral("MySQL server has gone away");
}

QString protocolMismatch(int serverVersion, int clientVersion) {
    return QStringLiteral("Protocol mismatch. Server Version = %1 Client Version = %2")
        .arg(serverVersion)
        .arg(clientVersion);
}

QString unknownLibraryError() {
    return QStringLiteral("Unknown or undefined error code");
}

QString noTls(const QString& host, const QString& modeName) {
    return QStringLiteral("The server on host '%1' offers no TLS, which ssl-mode %2 "
                          "requires; the login was not sent.")
        .arg(host, modeName);
}

// A login method the server asked for that is not used on this link, and why.
static QString methodRefused(const QString& host, const QString& method, const QString& why) {
    // `why` must be a clause that follows "which" and runs on into "over TLS with a verified
    // server certificate", so it has to end where those words complete it. The last sentence is a
    // statement of fact to the operator: a caller may use this text only if it has not yet sent
    // the password in any form.
    return QStringLiteral("The server on host '%1' asked for the login method '%2', which %3 over "
                          "TLS with a verified server certificate (ssl-mode VERIFY_CA or "
                          "VERIFY_IDENTITY). The password was not sent.")
        .arg(host, method, why);
}

QString clearTextRefusal(const QString& host, const QString& method) {
    return methodRefused(host, method,
                         QStringLiteral("sends the password as typed; it is allowed only"));
}

QString unusedMethod(const QString& host, const QString& method, const QString& everywhere,
                     const QString& verifiedOnly) {
    // `everywhere` names the methods used on any link and `verifiedOnly` those kept for verified
    // TLS. The clause is put together first and goes into methodRefused as one value, so its
    // closing "only" runs on into "over TLS with a verified server certificate".
    const QString why = QStringLiteral("this program does not use: it logs in with %1, and "
                                       "with %2 only")
                            .arg(everywhere, verifiedOnly);
    return methodRefused(host, method, why);
}

QString unansweredQuestion(const QString& host, const QString& question) {
    // The question is the server's own wording. It goes in together with the host in one pass, so
    // percent signs in it are shown and not filled.
    return QStringLiteral("The server on host '%1' asked a question at login that this "
                          "program cannot answer: \"%2\". It answers only a first "
                          "question that asks for the password, when a password was "
                          "given.")
        .arg(host, question);
}

QString switchRefused(const QString& host, const QString& method, int mostSwitches) {
    // Chained calls fill the lowest place number left, so their order must follow the numbers:
    // host, count, method. The method name, which comes from the server, goes in last and is not
    // searched by a later arg().
    return QStringLiteral("The server on host '%1' switched the login method more than %2 "
                          "times, the last time to '%3'; no server needs that many. The login "
                          "was ended without answering it.")
        .arg(host)
        .arg(mostSwitches)
        .arg(method);
}

QString keyNeeded(const QString& host, const QString& method) {
    // Over TLS the link itself encrypts the password; without it, the RSA key has to do so. That
    // is why the text offers two ways out, TLS or a key file. As in methodRefused, the caller must
    // get here before the password goes out.
    return QStringLiteral("The server on host '%1' asked for the full exchange of the "
                          "login method '%2' on a link without TLS, where the password "
                          "may go only encrypted to the server's RSA public key given "
                          "with --server-public-key-path (a key the server hands out "
                          "could be an impostor's). Turn TLS on at the server, or give "
                          "its public key file. The password was not sent.")
        .arg(host, method);
}

QString keyProblem(const QString& host, const QString& keyPath, const QString& problem) {
    // `problem` stands in the middle of the text and gets its full stop from the frame, so it
    // should not end with one. The path may itself hold percent signs, which the single pass
    // leaves alone.
    return QStringLiteral("The password for the server on host '%1' could not be "
                          "encrypted to the public key in '%2': %3. The password was "
                          "not sent.")
        .arg(host, keyPath, problem);
}

QString wrongHostName(const QString& host) {
    return QStringLiteral("The certificate of the server on host '%1' is not made out "
                          "to that host name (ssl-mode VERIFY_IDENTITY); the login was "
                          "not sent.")
        .arg(host);
}

QString tlsRefused(const QString& host, const QString& reason, bool verifiesServer) {
    // Both texts use %1 for the host and %2 for the reason, so one arg() call serves either; a
    // changed text must keep both places. The flag decides whether the failure is put down to the
    // server's certificate or to setting up TLS in general.
    const char* text = verifiesServer
                           ? "The certificate of the server on host '%1' is not vouched for by "
                             "the given CA certificates (%2); the login was not sent."
                           : "TLS could not be set up with the server on host '%1' (%2).";
    return QString::fromLatin1(text).arg(host, reason);
}

QString loginPacketTooLarge(const QString& host, qint64 size, qint64 largest) {
    // The packet is refused unread, so `size` has to be the length announced in its header, not a
    // count of bytes received.
    return QStringLiteral("The server on host '%1' sent a login packet of %2 bytes, larger "
                          "than the %3 any login takes; the login was ended without "
                          "reading it.")
        .arg(host)
        .arg(size)
        .arg(largest);
}

QString unaskedAnswer(const QString& host, const QString& method) {
    return QStringLiteral("The server on host '%1' sent the login method '%2' an answer it "
                          "did not ask for; the login was ended.")
        .arg(host, method);
}

QString serverSentName(const QString& name) {
    // A name the server sends can be of any length, and the limit keeps it from swamping the
    // message. A name of 64 characters is returned whole; one of 65 is cut to its first 64,
    // followed by "... (65 characters in all)".
    constexpr qsizetype kShown = 64;
    if (name.size() <= kShown)
        return name;
    return QStringLiteral("%1... (%2 characters in all)").arg(name.left(kShown)).arg(name.size());
}

QString refusedWithoutText(int errorNumber) {
    return QStringLiteral("The server refused the connection with error %1, without saying why")
        .arg(errorNumber);
}

QString keyFileNotRegular(const QString& kind) {
    // `kind` brings its own article, as in "it is a directory, not a regular file".
    return QStringLiteral("it is %1, not a regular file; only a regular file is read").arg(kind);
}

QString connectionNotOpen() {
    return QStringLiteral("Connection is not open");
}

QString notInCharacterSet() {
    return QStringLiteral("The value cannot be written in the connection's character set");
}

QString connectStopped(const QString& host) {
    // The text says the connection is closed, so the caller must have closed it, or be sure to,
    // when it reports this.
    return QStringLiteral("Connecting to the server on host '%1' was stopped; the connection was "
                          "closed.")
        .arg(host);
}

QString statementStopped() {
    // A MySQL connection delivers its answers in order. If it stayed open after an abandoned wait,
    // the late answer would be taken for that of the next statement, which is why stopping the
    // wait goes together with closing.
    return QStringLiteral("The wait for the server was stopped, and the connection was closed.");
}

} // namespace failure
