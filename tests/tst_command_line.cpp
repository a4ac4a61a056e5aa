/*
 * Tests the option handling in two ways: some tests start the real program as a child process and
 * judge its output, exit code or continued running, while settings() calls parseCommandLine
 * directly and compares the resulting TlsSettings. initTestCase first fills one temporary folder
 * with files, which the data rows name through short placeholders. The process tests replace these
 * placeholders in QString arguments, whereas settings() sends them through systemArguments() and
 * path(), which build raw bytes so that names outside UTF-8 survive. The odd names must be removed
 * by hand at the end, before the temporary folder deletes itself.
 */
#include "app/CommandLine.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

// The program's options, read by the real program: what it prints, its exit code, and that a
// wrong option ends it before the application (and so any window) exists.
class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void programEndsEarly_data();
    void programEndsEarly();
    void validOptionsOpenTheWindow_data();
    void validOptionsOpenTheWindow();
    void settings_data();
    void settings();
    void programTakesFileNamesAsGiven();

private:
    // The arguments as the system hands them over, each placeholder (CA, DIR, KEY, and ODDCA,
    // ODDDIR, ODDKEY for names that are not valid UTF-8) put in for a whole argument or after "=".
    QByteArrayList systemArguments(const QStringList& arguments) const;
    // An unknown or empty placeholder gives an empty array, which settings() relies on as the
    // expected value of an option that was not given.
    QByteArray path(const QString& placeholder) const;

    // Lives as long as the test object and deletes the folder on destruction, so the names below
    // stay valid for all tests.
    QTemporaryDir dir_;
    // Set in initTestCase, which Qt Test runs ahead of the data functions; rows may therefore
    // build expected messages from it.
    QString caFile_;
    QString keyFile_;
};

// A failed check here makes Qt Test skip the test functions, so they can take the files for
// granted.
void TestCommandLine::initTestCase() {
    QVERIFY(dir_.isValid());
    caFile_ = dir_.filePath("ca.pem");
    QFile ca(caFile_);
    QVERIFY(ca.open(QIODevice::WriteOnly));
    // No test here connects with this file, so the two marker lines without a certificate between
    // them are enough.
    ca.write("-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n");
    // Closing writes out the buffered text; the copy below reads the file from disk and could
    // otherwise come out empty.
    ca.close();
    keyFile_ = dir_.filePath("server.pub");
    QVERIFY(QFile::copy(caFile_, keyFile_));
    // Names as a Latin-1 system writes them: "\xe9" alone is no UTF-8.
    for (const char* placeholder : {"ODDCA", "ODDKEY"}) {
        // The C call takes the name as raw bytes. QFile would want a QString, in which a lone \xe9
        // does not survive the way to text and back.
        std::FILE* f = std::fopen(path(placeholder).constData(), "w");
        QVERIFY(f);
        std::fclose(f);
    }
    QCOMPARE(::mkdir(path("ODDDIR").constData(), 0700), 0);
}

void TestCommandLine::cleanupTestCase() {
    // QTemporaryDir would take these names for text and miss them.
    for (const char* placeholder : {"ODDCA", "ODDKEY"})
        QCOMPARE(::unlink(path(placeholder).constData()), 0);
    // rmdir removes only an empty folder, which holds as long as the tests pass its name on and
    // put nothing in it.
    QCOMPARE(::rmdir(path("ODDDIR").constData()), 0);
}

QByteArray TestCommandLine::path(const QString& placeholder) const {
    // The folder's name is encoded first and the odd endings are added to it as bytes, with no
    // step through text that could alter them.
    const QByteArray dir = QFile::encodeName(dir_.path());
    if (placeholder == "CA")
        return QFile::encodeName(caFile_);
    if (placeholder == "KEY")
        return QFile::encodeName(keyFile_);
    if (placeholder == "DIR")
        return dir;
    if (placeholder == "ODDCA")
        return dir + "/ca-\xe9t\xe9.pem";
    // The literal is split because a hex escape takes in every hex digit that follows: in
    // "\xfablica" the b would be read as part of the number.
    if (placeholder == "ODDKEY")
        return dir + "/cl\xe9-p\xfa"
                     "blica.pem";
    if (placeholder == "ODDDIR")
        return dir + "/certificados-\xe0";
    // Reached by the empty placeholders in the settings rows.
    return {};
}

QByteArrayList TestCommandLine::systemArguments(const QStringList& arguments) const {
    // Takes the place of argv[0], so the options start at index 1 as they do in main.
    QByteArrayList out{"Quorvanta"};
    // Group 1 takes everything up to "=", group 2 the placeholder: "--ssl-ca=CA" splits into
    // "--ssl-ca=" and "CA", while a bare "CA" leaves group 1 empty. "--ssl-mode=VERIFY_CA" does
    // not match, since "VERIFY_" stands between the "=" and the "CA".
    static const QRegularExpression placeholder("^(.*=)?(CA|DIR|KEY|ODDCA|ODDDIR|ODDKEY)$");
    for (const QString& argument : arguments) {
        const auto match = placeholder.match(argument);
        // Both halves are joined as bytes, since the name from path() may have no QString form.
        out << (match.hasMatch() ? QFile::encodeName(match.captured(1)) + path(match.captured(2))
                                 : QFile::encodeName(argument));
    }
    return out;
}

// Rows with exit code 0 are judged by "out" and the others by "err"; the column not used stays
// empty.
void TestCommandLine::programEndsEarly_data() {
    QTest::addColumn<QStringList>("arguments"); // "CA" stands for a readable file
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // expected in standard output
    QTest::addColumn<QString>("err"); // expected in standard error, after the usage

    QTest::newRow("--help") << QStringList{"--help"} << 0 << "active impostor"
                            << "";
    QTest::newRow("-h") << QStringList{"-h"} << 0 << "--ssl-mode <MODE>"
                        << "";
    QTest::newRow("--version") << QStringList{"--version"} << 0 << "Quorvanta 1.0.0\n"
                               << "";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << ""
                                    << "Unknown option 'bogus'.";
    // After a single dash each letter counts as an option of its own, so "-platform" is reported
    // as eight unknown ones. A Qt application object would have taken the option out of the list
    // before the program saw it.
    QTest::newRow("Qt's own options are not the program's")
        << QStringList{"-platform", "xcb"} << 2 << ""
        << "Unknown options: p, l, a, t, f, o, r, m.";
    QTest::newRow("argument") << QStringList{"db.example"} << 2 << ""
                              << "Unexpected argument 'db.example'.";
    QTest::newRow("mode without value") << QStringList{"--ssl-mode"} << 2 << ""
                                        << "Missing value after '--ssl-mode'.";
    QTest::newRow("unknown mode")
        << QStringList{"--ssl-mode=SOMETIMES"} << 2 << ""
        << "Unknown --ssl-mode 'SOMETIMES': use PREFERRED, REQUIRED, VERIFY_CA or VERIFY_IDENTITY.";
    // The text is compared only as a beginning, so the list of modes that the row above checks is
    // not repeated.
    QTest::newRow("DISABLED is not offered") << QStringList{"--ssl-mode=DISABLED"} << 2 << ""
                                             << "Unknown --ssl-mode 'DISABLED'";
    QTest::newRow("VERIFY_CA without CA") << QStringList{"--ssl-mode=VERIFY_CA"} << 2 << ""
                                          << "--ssl-mode=VERIFY_CA needs --ssl-ca or --ssl-capath";
    QTest::newRow("VERIFY_IDENTITY without CA")
        << QStringList{"--ssl-mode=VERIFY_IDENTITY"} << 2 << ""
        << "--ssl-mode=VERIFY_IDENTITY needs --ssl-ca or --ssl-capath";
    // The verifying mode is given so that the rule that CA options need one is met and the file
    // itself gets judged.
    QTest::newRow("missing CA file")
        << QStringList{"--ssl-mode=VERIFY_CA", "--ssl-ca=/no/such/ca.pem"} << 2 << ""
        << "--ssl-ca: '/no/such/ca.pem' is not a readable file.";
    QTest::newRow("CA folder that is a file")
        << QStringList{"--ssl-mode=VERIFY_CA", "--ssl-capath", "CA"} << 2 << ""
        << "--ssl-capath: '" + caFile_ + "' is not a readable folder.";
    QTest::newRow("CA without a verifying mode")
        << QStringList{"--ssl-ca", "CA"} << 2 << ""
        << "--ssl-ca and --ssl-capath take effect only with --ssl-mode=VERIFY_CA or "
           "VERIFY_IDENTITY.";
    QTest::newRow("CA with REQUIRED")
        << QStringList{"--ssl-mode=REQUIRED", "--ssl-ca", "CA"} << 2 << ""
        << "--ssl-ca and --ssl-capath take effect only";
    QTest::newRow("missing key file")
        << QStringList{"--server-public-key-path=/no/such/key.pem"} << 2 << ""
        << "--server-public-key-path: '/no/such/key.pem' is not a readable file.";
    QTest::newRow("key file that is a folder")
        << QStringList{"--server-public-key-path", "DIR"} << 2 << ""
        << "--server-public-key-path: '" + dir_.path() + "' is not a readable file.";
    // An empty value after "=" is neither a missing value nor an option left out: it is refused as
    // a file name that cannot be read.
    QTest::newRow("empty key file name") << QStringList{"--server-public-key-path="} << 2 << ""
                                         << "--server-public-key-path: '' is not a readable file.";
}

void TestCommandLine::programEndsEarly() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    // The anchors restrict the change to an argument that is exactly "CA"; without them
    // "--ssl-mode=VERIFY_CA" would be altered too.
    arguments.replaceInStrings(QRegularExpression("^CA$"), caFile_);
    arguments.replaceInStrings(QRegularExpression("^DIR$"), dir_.path());
    QProcess program;
    // With a platform that does not exist, any application object would end the program with
    // Qt's own complaint: an early end shows that none was made, and so no window.
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "no-such-platform");
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(QUORVANTA_PROGRAM), arguments);
    // Also false when the program cannot be started. The limit turns a program that keeps running,
    // for example because it opened a window, into a failed row instead of a hanging test.
    QVERIFY(program.waitForFinished(30000));
    const QString stdOut = QString::fromLocal8Bit(program.readAllStandardOutput());
    const QString stdErr = QString::fromLocal8Bit(program.readAllStandardError());
    // Checked first because the exit code means something only after a normal exit, not after a
    // crash.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), exitCode);
    QVERIFY2(!stdErr.contains("platform plugin"), qPrintable(stdErr));
    // The two streams must not mix: help and version leave standard error empty, and a refusal
    // leaves standard output empty.
    if (exitCode == 0) {
        QVERIFY2(stdOut.contains(out), qPrintable(stdOut));
        QCOMPARE(stdErr, QString());
    } else {
        QCOMPARE(stdOut, QString());
        QVERIFY2(stdErr.startsWith(err), qPrintable(stdErr));
        QVERIFY2(stdErr.contains("Usage: Quorvanta [options]"), qPrintable(stdErr));
    }
}

void TestCommandLine::validOptionsOpenTheWindow_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("none") << QStringList{};
    QTest::newRow("REQUIRED") << QStringList{"--ssl-mode=REQUIRED"};
    QTest::newRow("VERIFY_IDENTITY with a CA")
        << QStringList{"--ssl-mode=VERIFY_IDENTITY", "--ssl-ca", "CA"};
    QTest::newRow("a key file") << QStringList{"--server-public-key-path", "KEY"};
}

// Accepted options go on to the window: the program keeps running until it is closed.
void TestCommandLine::validOptionsOpenTheWindow() {
    QFETCH(QStringList, arguments);
    arguments.replaceInStrings(QRegularExpression("^CA$"), caFile_);
    arguments.replaceInStrings(QRegularExpression("^KEY$"), keyFile_);
    QProcess program;
    auto environment = QProcessEnvironment::systemEnvironment();
    // This platform draws into memory, so the window can open on a machine without a display.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(QUORVANTA_PROGRAM), arguments);
    QVERIFY(program.waitForStarted());
    // Here the timeout is the success: the wait must run its full three seconds without an exit,
    // so each row takes at least that long.
    QVERIFY2(!program.waitForFinished(3000), program.readAllStandardError().constData());
    // The program would not end by itself. Waiting after the kill lets QProcess see the end before
    // it is destroyed.
    program.kill();
    program.waitForFinished();
}

void TestCommandLine::settings_data() {
    QTest::addColumn<QStringList>("arguments");
    // The enum travels as int, which QFETCH and QCOMPARE can handle and print without further
    // declarations.
    QTest::addColumn<int>("mode");
    // The placeholders whose file names the settings hold; empty: none.
    QTest::addColumn<QString>("ca");
    QTest::addColumn<QString>("caPath");
    QTest::addColumn<QString>("key");
    QTest::newRow("default") << QStringList{} << int(TlsSettings::Mode::Preferred) << ""
                             << ""
                             << "";
    QTest::newRow("PREFERRED") << QStringList{"--ssl-mode=PREFERRED"}
                               << int(TlsSettings::Mode::Preferred) << ""
                               << ""
                               << "";
    // Also covers the value given as a separate argument instead of after "=".
    QTest::newRow("required, lower case")
        << QStringList{"--ssl-mode", "required"} << int(TlsSettings::Mode::Required) << ""
        << ""
        << "";
    QTest::newRow("VERIFY_CA with a file") << QStringList{"--ssl-mode=VERIFY_CA", "--ssl-ca=CA"}
                                           << int(TlsSettings::Mode::VerifyCa) << "CA"
                                           << ""
                                           << "";
    // The folder comes before the mode it depends on, so the rule that ties them can be judged
    // only once all options have been read.
    QTest::newRow("VERIFY_IDENTITY with a folder")
        << QStringList{"--ssl-capath=DIR", "--ssl-mode=VERIFY_IDENTITY"}
        << int(TlsSettings::Mode::VerifyIdentity) << ""
        << "DIR"
        << "";
    // Unlike the CA options, the key file is accepted without a verifying mode.
    QTest::newRow("a key file, PREFERRED")
        << QStringList{"--server-public-key-path=KEY"} << int(TlsSettings::Mode::Preferred) << ""
        << ""
        << "KEY";
    QTest::newRow("a key file, VERIFY_CA")
        << QStringList{"--server-public-key-path", "KEY", "--ssl-mode=VERIFY_CA", "--ssl-ca", "CA"}
        << int(TlsSettings::Mode::VerifyCa) << "CA"
        << ""
        << "KEY";
    // Names that are not valid in the locale's encoding reach the settings byte for byte.
    QTest::newRow("names that are not UTF-8")
        << QStringList{"--ssl-mode=VERIFY_CA", "--ssl-ca", "ODDCA", "--ssl-capath=ODDDIR",
                       "--server-public-key-path=ODDKEY"}
        << int(TlsSettings::Mode::VerifyCa) << "ODDCA"
        << "ODDDIR"
        << "ODDKEY";
}

void TestCommandLine::settings() {
    QFETCH(QStringList, arguments);
    QFETCH(int, mode);
    QFETCH(QString, ca);
    QFETCH(QString, caPath);
    QFETCH(QString, key);
    const auto parsed = parseCommandLine(systemArguments(arguments));
    const auto* early = std::get_if<EarlyExit>(&parsed);
    // The message may be evaluated even when the check passes, so it must not follow a null
    // pointer. On failure it shows what the parser would have told the user.
    QVERIFY2(!early, early ? qPrintable(early->text) : "");
    const auto& tls = std::get<TlsSettings>(parsed);
    QCOMPARE(int(tls.mode), mode);
    // Compared as bytes: for the odd names, a detour through QString would show up here as a
    // difference.
    QCOMPARE(tls.ca, path(ca));
    QCOMPARE(tls.caPath, path(caPath));
    QCOMPARE(tls.serverPublicKeyPath, path(key));
}

// The real program, handed names that are not valid UTF-8 by a shell as a Latin-1 system
// would: it takes them and goes on to the window.
void TestCommandLine::programTakesFileNamesAsGiven() {
    QProcess program;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(environment);
    // QProcess takes its arguments as QString, so printf in the shell makes the bytes instead:
    // octal 351, 340 and 372 are the \xe9, \xe0 and \xfa of path(), and the names must stay the
    // same in both places. After the script, $0 is the program and $1 the folder. With exec the
    // program replaces the shell, so kill() below reaches the program itself.
    program.start("sh",
                  {"-c",
                   "exec \"$0\" --ssl-mode=VERIFY_CA "
                   "--ssl-ca=\"$(printf '%s/ca-\\351t\\351.pem' \"$1\")\" "
                   "--ssl-capath=\"$(printf '%s/certificados-\\340' \"$1\")\" "
                   "--server-public-key-path=\"$(printf '%s/cl\\351-p\\372blica.pem' \"$1\")\"",
                   QStringLiteral(QUORVANTA_PROGRAM), dir_.path()});
    // Proves only that the shell started; that the program took the names shows in the three
    // seconds without an exit.
    QVERIFY(program.waitForStarted());
    QVERIFY2(!program.waitForFinished(3000), program.readAllStandardError().constData());
    program.kill();
    program.waitForFinished();
}

// The test itself runs without a GUI application and needs no display; the child processes get
// their platform through their environment.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_command_line.moc"
