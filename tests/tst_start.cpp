/*
 * Follows command-line options from raw arguments to what the operator sees. Each row's arguments
 * are parsed into TlsSettings, a main window is built from them, and a connection is attempted
 * through WindowDriver. The outcome is then read from the error boxes, the connection state and
 * the email box.
 */
#include "WindowDriver.h"
#include "app/CommandLine.h"

// The program's options reach the window's connection: a refusal that only they can cause
// shows in the error box after "Conectar".
class TestStart : public QObject {
    Q_OBJECT
private slots:
    void optionsReachTheConnection_data();
    void optionsReachTheConnection();
};

void TestStart::optionsReachTheConnection_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("shown"); // the error boxes after "Conectar"
    QTest::addColumn<bool>("withoutTls");   // against a server without TLS, else the suite's
    // An empty list of boxes also tells the test to expect a live connection and a loaded row.
    QTest::newRow("no options: the row loads") << QStringList{} << QStringList{} << false;
    QTest::newRow("REQUIRED, against a server without TLS")
        << QStringList{"--ssl-mode=REQUIRED"}
        << QStringList{"The server on host '127.0.0.1' offers no TLS, which ssl-mode REQUIRED "
                       "requires; the login was not sent."}
        << true;
}

void TestStart::optionsReachTheConnection() {
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, shown);
    QFETCH(bool, withoutTls);
    // The program's own name comes first, as in argv.
    QByteArrayList systemArguments{"Quorvanta"};
    for (const QString& argument : arguments)
        systemArguments << argument.toUtf8();
    const auto parsed = parseCommandLine(systemArguments);
    QVERIFY(std::holds_alternative<TlsSettings>(parsed));
    // Started only for rows that need it, and declared before the driver so that it outlives the
    // window connected to it.
    std::optional<ServerWithoutTls> plain;
    if (withoutTls)
        plain.emplace();
    WindowDriver driver(TestDatabase::standardTable, true, plain ? plain->port() : 0);
    // Replaces the driver's window, which was not built from the parsed options; this has to
    // happen before connecting.
    driver.window = createMainWindow(std::get<TlsSettings>(parsed));
    driver.window->show();
    QApplication::setActiveWindow(driver.window.get());
    QVERIFY(QTest::qWaitForWindowActive(driver.window.get()));
    driver.connectToServer();
    QTRY_COMPARE(driver.errors.texts(), shown);
    QCOMPARE(driver.window->Conexao->Connected(), shown.isEmpty());
    QCOMPARE(driver.control<QLineEdit>("dbeEmail")->text(),
             shown.isEmpty() ? QString("ana@example.com") : QString());
}

QTEST_MAIN(TestStart)
#include "tst_start.moc"
