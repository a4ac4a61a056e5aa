#include "FakePeer.h"
#include "MessageOf.h"
#include "data/ClientLibrary.h"
#include "data/Connection.h"

#include <mysql.h>

#include <QtTest>

namespace {

const QString kPassword = QStringLiteral("Pw-Never-In-Clear-7Q");
constexpr int kAuthenticationPlugin = 2; // MYSQL_CLIENT_AUTHENTICATION_PLUGIN

} // namespace

// Something in the process logged in through the client library before the program loaded it,
// so the library's own SHA-256 methods are in place and this program's cannot be: they are
// left to links whose certificate was verified, and elsewhere the login is refused with the
// password kept. (Each suite is a process of its own; here the library's methods come first.)
class TestLibraryMethods : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void refusedBelowVerified_data();
    void refusedBelowVerified();
};

void TestLibraryMethods::initTestCase() {
    MYSQL* mysql = mysql_init(nullptr);
    for (const char* method : {"caching_sha2_password", "sha256_password"})
        QVERIFY(mysql_client_find_plugin(mysql, method, kAuthenticationPlugin));
    mysql_close(mysql);
    const QByteArrayList own = ClientLibrary::get().ownMethods;
    QVERIFY(!own.contains("caching_sha2_password"));
    QVERIFY(!own.contains("sha256_password"));
}

void TestLibraryMethods::refusedBelowVerified_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<bool>("inSwitch");
    for (const char* method : {"caching_sha2_password", "sha256_password"})
        for (bool inSwitch : {false, true})
            QTest::addRow("%s in the %s", method, inSwitch ? "switch" : "greeting")
                << QByteArray(method) << inSwitch;
}

void TestLibraryMethods::refusedBelowVerified() {
    QFETCH(QByteArray, method);
    QFETCH(bool, inSwitch);
    FakePeer::LoginAsk ask{method.toStdString(), inSwitch, {}, {}};
    ask.password = kPassword.toStdString();
    FakePeer peer(ask);
    Connection c;
    c.setServer("127.0.0.1");
    c.setPort(peer.port());
    c.setUsername("operator");
    c.setPassword(kPassword);
    QCOMPARE(messageOf([&] { c.Connect(); }),
             QStringLiteral("The server on host '127.0.0.1' asked for the login method '%1', "
                            "which this program does not use: it logs in with "
                            "mysql_native_password ed25519 client_ed25519, and with "
                            "caching_sha2_password sha256_password mysql_clear_password dialog "
                            "only over TLS with a verified server certificate (ssl-mode "
                            "VERIFY_CA or VERIFY_IDENTITY). The password was not sent.")
                 .arg(QString::fromLatin1(method)));
    QVERIFY(!c.Connected());
    // Nothing after the greeting; after a switch, the login packet alone.
    QCOMPARE(peer.packetsRead(), inSwitch ? 1 : 0);
    QVERIFY(!QByteArray::fromStdString(peer.received()).contains(kPassword.toLatin1()));
    QVERIFY(!peer.keyRequested());
}

QTEST_GUILESS_MAIN(TestLibraryMethods)
#include "tst_library_methods.moc"
