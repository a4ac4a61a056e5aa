#include "app/CommandLine.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The program's options, read by the real program: what it prints, its exit code, and that a
// wrong option ends it before the application (and so any window) exists.
class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void programEndsEarly_data();
    void programEndsEarly();
    void validOptionsOpenTheWindow_data();
    void validOptionsOpenTheWindow();
    void settings_data();
    void settings();

private:
    QTemporaryDir dir_;
    QString caFile_;
};

void TestCommandLine::initTestCase() {
    QVERIFY(dir_.isValid());
    caFile_ = dir_.filePath("ca.pem");
    QFile ca(caFile_);
    QVERIFY(ca.open(QIODevice::WriteOnly));
    ca.write("-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n");
}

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
    QTest::newRow("DISABLED is not offered") << QStringList{"--ssl-mode=DISABLED"} << 2 << ""
                                             << "Unknown --ssl-mode 'DISABLED'";
    QTest::newRow("VERIFY_CA without CA") << QStringList{"--ssl-mode=VERIFY_CA"} << 2 << ""
                                          << "--ssl-mode=VERIFY_CA needs --ssl-ca or --ssl-capath";
    QTest::newRow("VERIFY_IDENTITY without CA")
        << QStringList{"--ssl-mode=VERIFY_IDENTITY"} << 2 << ""
        << "--ssl-mode=VERIFY_IDENTITY needs --ssl-ca or --ssl-capath";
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
}

void TestCommandLine::programEndsEarly() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    arguments.replaceInStrings(QRegularExpression("^CA$"), caFile_);
    QProcess program;
    // With a platform that does not exist, any application object would end the program with
    // Qt's own complaint: an early end shows that none was made, and so no window.
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "no-such-platform");
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(QUORVANTA_PROGRAM), arguments);
    QVERIFY(program.waitForFinished(30000));
    const QString stdOut = QString::fromLocal8Bit(program.readAllStandardOutput());
    const QString stdErr = QString::fromLocal8Bit(program.readAllStandardError());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), exitCode);
    QVERIFY2(!stdErr.contains("platform plugin"), qPrintable(stdErr));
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
}

// Accepted options go on to the window: the program keeps running until it is closed.
void TestCommandLine::validOptionsOpenTheWindow() {
    QFETCH(QStringList, arguments);
    arguments.replaceInStrings(QRegularExpression("^CA$"), caFile_);
    QProcess program;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(QUORVANTA_PROGRAM), arguments);
    QVERIFY(program.waitForStarted());
    QVERIFY2(!program.waitForFinished(3000), program.readAllStandardError().constData());
    program.kill();
    program.waitForFinished();
}

void TestCommandLine::settings_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("ca");
    QTest::addColumn<bool>("caPath");
    QTest::newRow("default") << QStringList{} << int(TlsSettings::Mode::Preferred) << false
                             << false;
    QTest::newRow("PREFERRED") << QStringList{"--ssl-mode=PREFERRED"}
                               << int(TlsSettings::Mode::Preferred) << false << false;
    QTest::newRow("required, lower case") << QStringList{"--ssl-mode", "required"}
                                          << int(TlsSettings::Mode::Required) << false << false;
    QTest::newRow("VERIFY_CA with a file") << QStringList{"--ssl-mode=VERIFY_CA", "--ssl-ca=CA"}
                                           << int(TlsSettings::Mode::VerifyCa) << true << false;
    QTest::newRow("VERIFY_IDENTITY with a folder")
        << QStringList{"--ssl-capath=DIR", "--ssl-mode=VERIFY_IDENTITY"}
        << int(TlsSettings::Mode::VerifyIdentity) << false << true;
}

void TestCommandLine::settings() {
    QFETCH(QStringList, arguments);
    QFETCH(int, mode);
    QFETCH(bool, ca);
    QFETCH(bool, caPath);
    arguments.replaceInStrings(QRegularExpression("=CA$"), "=" + caFile_);
    arguments.replaceInStrings(QRegularExpression("=DIR$"), "=" + dir_.path());
    const auto parsed = parseCommandLine(QStringList{"Quorvanta"} + arguments);
    const auto* tls = std::get_if<TlsSettings>(&parsed);
    QVERIFY(tls);
    QCOMPARE(int(tls->mode), mode);
    QCOMPARE(tls->ca, ca ? caFile_ : QString());
    QCOMPARE(tls->caPath, caPath ? dir_.path() : QString());
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_command_line.moc"
