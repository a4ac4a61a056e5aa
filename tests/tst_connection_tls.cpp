#include "CallTimesWatch.h"
#include "FakePeer.h"
#include "MessageOf.h"
#include "TestServer.h"
#include "data/Connection.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

namespace {

using Mode = TlsSettings::Mode;

const QString kPassword = QStringLiteral("Pw-Never-In-Clear-7Q");

// A wait watch that stops the wait at its stopAt-th call.
class RecordingWatch : public CallTimesWatch {
public:
    explicit RecordingWatch(int stopAt) : stopAt_(stopAt) {}

protected:
    bool called(int n) override { return n >= stopAt_; }

private:
    int stopAt_;
};

bool openssl(const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start("openssl", arguments);
    process.waitForFinished(60000);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("openssl %s: %s", qPrintable(arguments.join(' ')), process.readAll().constData());
        return false;
    }
    return true;
}

// The RSA public key in the file with its exponent replaced (hexadecimal), written to out: a
// key that no key generator makes, for a check that must refuse it.
bool withExponent(const QString& from, const char* exponent, const QString& out) {
    using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
    using Number = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
    Key key(nullptr, EVP_PKEY_free);
    if (FILE* in = std::fopen(QFile::encodeName(from).constData(), "r")) {
        key.reset(PEM_read_PUBKEY(in, nullptr, nullptr, nullptr));
        std::fclose(in);
    }
    BIGNUM* raw = nullptr;
    if (!key || !EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &raw))
        return false;
    Number modulus(raw, BN_free);
    raw = nullptr;
    if (!BN_hex2bn(&raw, exponent))
        return false;
    Number e(raw, BN_free);
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(),
                                                                          OSSL_PARAM_BLD_free);
    if (!OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, modulus.get()) ||
        !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()))
        return false;
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(
        OSSL_PARAM_BLD_to_param(build.get()), OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* made = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) <= 0 ||
        EVP_PKEY_fromdata(context.get(), &made, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
        return false;
    Key result(made, EVP_PKEY_free);
    FILE* file = std::fopen(QFile::encodeName(out).constData(), "w");
    if (!file)
        return false;
    const bool written = PEM_write_PUBKEY(file, result.get()) == 1;
    return std::fclose(file) == 0 && written;
}

QString methodRefusal(const QString& method) {
    return QStringLiteral("The server on host '127.0.0.1' asked for the login method '%1', which "
                          "sends the password as typed; it is allowed only over TLS with a "
                          "verified server certificate (ssl-mode VERIFY_CA or VERIFY_IDENTITY). "
                          "The password was not sent.")
        .arg(method);
}

// A method this program neither uses nor answers itself, named as the server named it.
QString unusedMethod(const QString& method) {
    return QStringLiteral(
               "The server on host '127.0.0.1' asked for the login method '%1', which this program "
               "does not use: it logs in with mysql_native_password caching_sha2_password "
               "sha256_password ed25519 client_ed25519, and with mysql_clear_password dialog only "
               "over TLS with a verified server certificate (ssl-mode VERIFY_CA or "
               "VERIFY_IDENTITY). The password was not sent.")
        .arg(method);
}

// The full exchange of a SHA-256 method on a link without TLS, with no key file given.
QString needsKey(const char* method) {
    return QStringLiteral(
               "The server on host '127.0.0.1' asked for the full exchange of the login method "
               "'%1' on a link without TLS, where the password may go only encrypted to the "
               "server's RSA public key given with --server-public-key-path (a key the server "
               "hands out could be an impostor's). Turn TLS on at the server, or give its public "
               "key file. The password was not sent.")
        .arg(QLatin1String(method));
}

// A switch past the most a login takes, which no server sends.
QString switchedTooOften(const char* method) {
    return QStringLiteral("The server on host '127.0.0.1' switched the login method more than 16 "
                          "times, the last time to '%1'; no server needs that many. The login "
                          "was ended without answering it.")
        .arg(QLatin1String(method));
}

const QString kAccessDenied =
    QStringLiteral("#28000Access denied for user 'operator'@'localhost' (using password: YES)");

// A piece of the password found in what a peer received: the whole of it, or any four
// characters of it, in case a method sent it cut up or the peer read it split. Empty: none.
QString passwordPieceIn(const QByteArray& received) {
    if (received.contains(kPassword.toLatin1()))
        return kPassword;
    for (qsizetype i = 0; i + 4 <= kPassword.size(); ++i)
        if (received.contains(kPassword.mid(i, 4).toLatin1()))
            return kPassword.mid(i, 4);
    return {};
}

QString noTls(const char* mode) {
    return QStringLiteral("The server on host '127.0.0.1' offers no TLS, which ssl-mode %1 "
                          "requires; the login was not sent.")
        .arg(QLatin1String(mode));
}

QString untrusted(const char* host, const char* reason) {
    return QStringLiteral("The certificate of the server on host '%1' is not vouched for by the "
                          "given CA certificates (%2); the login was not sent.")
        .arg(QLatin1String(host), QLatin1String(reason));
}

QString wrongName(const char* host) {
    return QStringLiteral("The certificate of the server on host '%1' is not made out to that "
                          "host name (ssl-mode VERIFY_IDENTITY); the login was not sent.")
        .arg(QLatin1String(host));
}

// A peer that takes any login with the native method, over TLS (with this certificate) or in the
// clear.
FakePeer::LoginAsk anyLogin(bool tls, const PeerCertificate& certificate) {
    return {"mysql_native_password", false, tls ? certificate.certificate() : std::string(),
            tls ? certificate.key() : std::string()};
}

// The connection's settings for such a peer.
void pointAt(Connection& c, const FakePeer& peer) {
    c.setServer("127.0.0.1");
    c.setPort(peer.port());
    c.setUsername("operator");
    c.setPassword("secret");
}

} // namespace

// Certificates made for the run: a CA with a server certificate for 127.0.0.1 and localhost,
// an unrelated CA, and a self-signed impostor for another name; real servers with each.
class TestConnectionTls : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void verification_data();
    void verification();
    void verifyingNeedsCertificates();
    void noTlsGetsNothing_data();
    void noTlsGetsNothing();
    void clearTextMethodsGetNoPassword_data();
    void clearTextMethodsGetNoPassword();
    void verifiedLinkMayUseClearText_data();
    void verifiedLinkMayUseClearText();
    void longGreeting_data();
    void longGreeting();
    void dialogQuestionsNotAnswered_data();
    void dialogQuestionsNotAnswered();
    void safeMethodsOverVerifiedTls_data();
    void safeMethodsOverVerifiedTls();
    void fullExchangeWithoutTls_data();
    void fullExchangeWithoutTls();
    void fullExchangeOverTls_data();
    void fullExchangeOverTls();
    void unusableKeyFiles_data();
    void unusableKeyFiles();
    void methodNamesMatchWhole_data();
    void methodNamesMatchWhole();
    void longSwitch_data();
    void longSwitch();
    void hostileLoginPackets_data();
    void hostileLoginPackets();
    void boundedSwitches_data();
    void boundedSwitches();
    void emptyFirstPacket_data();
    void emptyFirstPacket();
    void sha2MethodsOnMySql_data();
    void sha2MethodsOnMySql();
    void watchedInEveryWait_data();
    void watchedInEveryWait();
    void answerUpToADeadline_data();
    void answerUpToADeadline();

private:
    QString file(const QString& name) const { return dir_.filePath(name); }
    QByteArray oddName() const { return QFile::encodeName(dir_.path()) + "/ca-\xe9t\xe9.pem"; }
    TlsSettings settings(Mode mode, const QString& ca) const;
    // A connection to a fake peer on the loopback, in that mode, with the given login.
    void aimAtPeer(Connection& c, int port, Mode mode, const QString& ca,
                   const QString& user = QStringLiteral("operator"),
                   const QString& password = kPassword) const;

    QTemporaryDir dir_;
    std::unique_ptr<ScratchServer> trusted_;
    std::unique_ptr<ScratchServer> impostor_;
    std::unique_ptr<ScratchServer> addressOnly_;
    std::unique_ptr<ServerWithoutTls> plain_;
};

void TestConnectionTls::initTestCase() {
    QVERIFY(dir_.isValid());
    const QStringList key{"-newkey", "rsa:2048", "-nodes", "-days", "2"};
    QVERIFY(openssl(QStringList{"req", "-x509"} + key +
                    QStringList{"-subj", "/CN=Quorvanta test CA", "-keyout", file("ca.key"), "-out",
                                file("ca.pem")}));
    QVERIFY(openssl(QStringList{"req"} + key +
                    QStringList{"-subj", "/CN=localhost", "-keyout", file("server.key"), "-out",
                                file("server.csr")}));
    QFile extensions(file("server.ext"));
    QVERIFY(extensions.open(QIODevice::WriteOnly));
    extensions.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    extensions.close();
    QVERIFY(openssl({"x509", "-req", "-in", file("server.csr"), "-CA", file("ca.pem"), "-CAkey",
                     file("ca.key"), "-CAcreateserial", "-days", "2", "-extfile",
                     file("server.ext"), "-out", file("server.pem")}));
    // Signed by the CA too, but for the address alone: a name that leads there is no match.
    QFile addressOnly(file("address.ext"));
    QVERIFY(addressOnly.open(QIODevice::WriteOnly));
    addressOnly.write("subjectAltName=IP:127.0.0.1\n");
    addressOnly.close();
    QVERIFY(openssl(QStringList{"req"} + key +
                    QStringList{"-subj", "/CN=127.0.0.1", "-keyout", file("address.key"), "-out",
                                file("address.csr")}));
    QVERIFY(openssl({"x509", "-req", "-in", file("address.csr"), "-CA", file("ca.pem"), "-CAkey",
                     file("ca.key"), "-CAcreateserial", "-days", "2", "-extfile",
                     file("address.ext"), "-out", file("address.pem")}));
    QVERIFY(openssl(QStringList{"req", "-x509"} + key +
                    QStringList{"-subj", "/CN=evil.example", "-addext",
                                "subjectAltName=DNS:evil.example", "-keyout", file("evil.key"),
                                "-out", file("evil.pem")}));
    QVERIFY(openssl(QStringList{"req", "-x509"} + key +
                    QStringList{"-subj", "/CN=Another CA", "-keyout", file("other.key"), "-out",
                                file("other.pem")}));
    // A CA folder as --ssl-capath takes it: the certificate under its hashed name.
    QVERIFY(QDir().mkpath(file("capath")));
    QVERIFY(QFile::copy(file("ca.pem"), file("capath/ca.pem")));
    QVERIFY(openssl({"rehash", file("capath")}));
    // The public halves of two RSA keys: the server's (the fake peers decrypt with server.key),
    // and another one.
    QVERIFY(openssl({"pkey", "-in", file("server.key"), "-pubout", "-out", file("server.pub")}));
    QVERIFY(openssl({"pkey", "-in", file("other.key"), "-pubout", "-out", file("other.pub")}));
    // A public key that is not an RSA one.
    QVERIFY(openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                     file("ec.key")}));
    QVERIFY(openssl({"pkey", "-in", file("ec.key"), "-pubout", "-out", file("ec.pub")}));
    // RSA keys whose encryption protects too little: shorter than 2048 bits, or with an
    // exponent below 3 or even; and the least that serves, 2048 bits with exponent 3.
    for (const char* bits : {"512", "2047"})
        QVERIFY(openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt",
                         QStringLiteral("rsa_keygen_bits:%1").arg(bits), "-out",
                         file(QStringLiteral("rsa%1.key").arg(bits))}));
    QVERIFY(openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-pkeyopt",
                     "rsa_keygen_pubexp:3", "-out", file("e3.key")}));
    for (const char* name : {"rsa512", "rsa2047", "e3"})
        QVERIFY(openssl({"pkey", "-in", file(QStringLiteral("%1.key").arg(name)), "-pubout", "-out",
                         file(QStringLiteral("%1.pub").arg(name))}));
    for (const char* exponent : {"1", "2", "10000", "10000000000000000"})
        QVERIFY(withExponent(file("server.pub"), exponent,
                             file(QStringLiteral("e%1.pub").arg(QLatin1String(exponent)))));
    // The CA certificate under a name that is not valid UTF-8, as a Latin-1 system writes one.
    QVERIFY(QFile::copy(file("ca.pem"), file("odd")));
    QVERIFY(::rename(QFile::encodeName(file("odd")).constData(), oddName().constData()) == 0);

    trusted_ = std::make_unique<ScratchServer>(
        QStringList{"--ssl-cert=" + file("server.pem"), "--ssl-key=" + file("server.key")});
    impostor_ = std::make_unique<ScratchServer>(
        QStringList{"--ssl-cert=" + file("evil.pem"), "--ssl-key=" + file("evil.key")});
    addressOnly_ = std::make_unique<ScratchServer>(
        QStringList{"--ssl-cert=" + file("address.pem"), "--ssl-key=" + file("address.key")});
    plain_ = std::make_unique<ServerWithoutTls>();
}

void TestConnectionTls::cleanupTestCase() {
    // QTemporaryDir would take the name for text and miss it.
    QCOMPARE(::unlink(oddName().constData()), 0);
}

TlsSettings TestConnectionTls::settings(Mode mode, const QString& ca) const {
    TlsSettings tls;
    tls.mode = mode;
    if (ca == "capath")
        tls.caPath = QFile::encodeName(file("capath"));
    else if (ca == "odd")
        tls.ca = oddName();
    else if (!ca.isEmpty())
        tls.ca = QFile::encodeName(file(ca + ".pem"));
    return tls;
}

void TestConnectionTls::aimAtPeer(Connection& c, int port, Mode mode, const QString& ca,
                                  const QString& user, const QString& password) const {
    c.setServer("127.0.0.1");
    c.setPort(port);
    c.setUsername(user);
    c.setPassword(password);
    c.setTls(settings(mode, ca));
}

void TestConnectionTls::verification_data() {
    // trusted, impostor, address (a trusted certificate for 127.0.0.1 only), or plain (a
    // server without TLS)
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("ca");      // which certificate file is given, or the folder
    QTest::addColumn<QString>("message"); // empty: connected over TLS

    const int ca = int(Mode::VerifyCa), id = int(Mode::VerifyIdentity), req = int(Mode::Required);
    QTest::newRow("VERIFY_CA, right CA") << "trusted"
                                         << "127.0.0.1" << ca << "ca"
                                         << "";
    QTest::newRow("VERIFY_CA, CA folder") << "trusted"
                                          << "127.0.0.1" << ca << "capath"
                                          << "";
    QTest::newRow("VERIFY_CA, CA file whose name is not UTF-8") << "trusted"
                                                                << "127.0.0.1" << ca << "odd"
                                                                << "";
    QTest::newRow("VERIFY_IDENTITY, right CA, address") << "trusted"
                                                        << "127.0.0.1" << id << "ca"
                                                        << "";
    QTest::newRow("VERIFY_IDENTITY, right CA, name") << "trusted"
                                                     << "localhost" << id << "ca"
                                                     << "";
    QTest::newRow("VERIFY_CA, wrong CA")
        << "trusted"
        << "127.0.0.1" << ca << "other"
        << untrusted("127.0.0.1", "unable to get local issuer certificate");
    QTest::newRow("VERIFY_IDENTITY, wrong CA")
        << "trusted"
        << "localhost" << id << "other"
        << untrusted("localhost", "unable to get local issuer certificate");
    QTest::newRow("VERIFY_CA, impostor")
        << "impostor"
        << "127.0.0.1" << ca << "ca" << untrusted("127.0.0.1", "self-signed certificate");
    QTest::newRow("VERIFY_IDENTITY, impostor")
        << "impostor"
        << "localhost" << id << "ca" << untrusted("localhost", "self-signed certificate");
    QTest::newRow("VERIFY_CA, self-signed certificate as its own CA") << "impostor"
                                                                      << "127.0.0.1" << ca << "evil"
                                                                      << "";
    QTest::newRow("VERIFY_IDENTITY, certificate for another name")
        << "impostor"
        << "127.0.0.1" << id << "evil" << wrongName("127.0.0.1");
    QTest::newRow("VERIFY_IDENTITY, another name, by name")
        << "impostor"
        << "localhost" << id << "evil" << wrongName("localhost");
    QTest::newRow("VERIFY_IDENTITY, certificate for the address, by address")
        << "address"
        << "127.0.0.1" << id << "ca"
        << "";
    QTest::newRow("VERIFY_IDENTITY, certificate for the address, by name")
        << "address"
        << "localhost" << id << "ca" << wrongName("localhost");
    QTest::newRow("VERIFY_CA, certificate for the address, by name") << "address"
                                                                     << "localhost" << ca << "ca"
                                                                     << "";
    QTest::newRow("VERIFY_CA, no TLS") << "plain"
                                       << "127.0.0.1" << ca << "ca" << noTls("VERIFY_CA");
    QTest::newRow("VERIFY_IDENTITY, no TLS")
        << "plain"
        << "127.0.0.1" << id << "ca" << noTls("VERIFY_IDENTITY");
    QTest::newRow("REQUIRED, no TLS") << "plain"
                                      << "127.0.0.1" << req << "" << noTls("REQUIRED");
    QTest::newRow("REQUIRED, unverified TLS") << "impostor"
                                              << "127.0.0.1" << req << ""
                                              << "";
}

void TestConnectionTls::verification() {
    QFETCH(QString, server);
    QFETCH(QString, host);
    QFETCH(int, mode);
    QFETCH(QString, ca);
    QFETCH(QString, message);
    Connection c;
    c.setServer(host);
    c.setPort(server == "trusted"    ? trusted_->port()
              : server == "impostor" ? impostor_->port()
              : server == "address"  ? addressOnly_->port()
                                     : plain_->port());
    c.setUsername(TestServer::get().admin);
    c.setPassword(TestServer::get().adminPassword);
    c.setDatabase("");
    c.setTls(settings(Mode(mode), ca));
    if (!message.isEmpty()) {
        QCOMPARE(messageOf([&] { c.Connect(); }), message);
        QVERIFY(!c.Connected());
        return;
    }
    c.Connect();
    const auto cipher = c.execute("SHOW SESSION STATUS LIKE 'Ssl_cipher'");
    QVERIFY(!cipher.rows.at(0).at(1).value_or("").isEmpty());
}

void TestConnectionTls::verifyingNeedsCertificates() {
    Connection c;
    c.setServer("127.0.0.1");
    c.setPort(trusted_->port());
    c.setTls(settings(Mode::VerifyCa, ""));
    QCOMPARE(messageOf([&] { c.Connect(); }),
             "ssl-mode VERIFY_CA needs CA certificates to check the server's certificate against "
             "(--ssl-ca or --ssl-capath).");
}

void TestConnectionTls::noTlsGetsNothing_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("message"); // empty: the login goes out in the clear
    QTest::newRow("PREFERRED logs in without TLS") << int(Mode::Preferred) << "";
    QTest::newRow("REQUIRED") << int(Mode::Required) << noTls("REQUIRED");
    QTest::newRow("VERIFY_CA") << int(Mode::VerifyCa) << noTls("VERIFY_CA");
    QTest::newRow("VERIFY_IDENTITY") << int(Mode::VerifyIdentity) << noTls("VERIFY_IDENTITY");
}

// A peer without TLS hears nothing from a client that requires TLS: not even the user name.
void TestConnectionTls::noTlsGetsNothing() {
    QFETCH(int, mode);
    QFETCH(QString, message);
    FakePeer peer(FakePeer::LoginAsk{"mysql_native_password", false, {}, {}});
    Connection c;
    aimAtPeer(c, peer.port(), Mode(mode), "ca", "who-am-i");
    if (message.isEmpty()) {
        c.Connect();
        QVERIFY(QByteArray::fromStdString(peer.received()).contains("who-am-i"));
        return;
    }
    QCOMPARE(messageOf([&] { c.Connect(); }), message);
    QVERIFY(!c.Connected());
    QCOMPARE(QByteArray::fromStdString(peer.received()), QByteArray());
}

void TestConnectionTls::clearTextMethodsGetNoPassword_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<bool>("inSwitch");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("message");
    const int preferred = int(Mode::Preferred), required = int(Mode::Required);
    for (const char* method : {"mysql_clear_password", "dialog"}) {
        for (bool inSwitch : {false, true}) {
            const QString refusal = methodRefusal(QLatin1String(method));
            const QByteArray where = inSwitch ? "switch" : "greeting";
            QTest::addRow("%s in the %s, plain TCP", method, where.constData())
                << QByteArray(method) << inSwitch << false << preferred << refusal;
            QTest::addRow("%s in the %s, unverified TLS", method, where.constData())
                << QByteArray(method) << inSwitch << true << preferred << refusal;
            QTest::addRow("%s in the %s, REQUIRED TLS", method, where.constData())
                << QByteArray(method) << inSwitch << true << required << refusal;
        }
    }
    QTest::newRow("a method this program does not use")
        << QByteArray("mysql_old_password") << true << false << preferred
        << unusedMethod("mysql_old_password");
}

// A peer that asks for the password as typed, without a verified certificate, gets no byte of
// it: everything it received is searched.
void TestConnectionTls::clearTextMethodsGetNoPassword() {
    QFETCH(QByteArray, method);
    QFETCH(bool, inSwitch);
    QFETCH(bool, tls);
    QFETCH(int, mode);
    QFETCH(QString, message);
    FakePeer peer(FakePeer::LoginAsk{method.toStdString(), inSwitch,
                                     tls ? file("evil.pem").toStdString() : std::string(),
                                     tls ? file("evil.key").toStdString() : std::string()});
    Connection c;
    aimAtPeer(c, peer.port(), Mode(mode), "");
    QCOMPARE(messageOf([&] { c.Connect(); }), message);
    QVERIFY(!c.Connected());
    const QByteArray received = QByteArray::fromStdString(peer.received());
    QCOMPARE(passwordPieceIn(received), QString());
    // The switch cases did start a login: the refusal came after the peer had heard from us.
    QCOMPARE(received.contains("operator"), inSwitch);
}

void TestConnectionTls::verifiedLinkMayUseClearText_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<bool>("inSwitch");
    QTest::addColumn<int>("mode");
    for (const char* method : {"mysql_clear_password", "dialog"})
        for (bool inSwitch : {false, true})
            for (Mode mode : {Mode::VerifyCa, Mode::VerifyIdentity})
                QTest::addRow("%s in the %s, %s", method, inSwitch ? "switch" : "greeting",
                              qPrintable(TlsSettings::modeName(mode)))
                    << QByteArray(method) << inSwitch << int(mode);
}

// Over TLS with a verified certificate the same methods work: the server gets the password.
void TestConnectionTls::verifiedLinkMayUseClearText() {
    QFETCH(QByteArray, method);
    QFETCH(bool, inSwitch);
    QFETCH(int, mode);
    FakePeer peer(FakePeer::LoginAsk{method.toStdString(), inSwitch,
                                     file("server.pem").toStdString(),
                                     file("server.key").toStdString()});
    Connection c;
    aimAtPeer(c, peer.port(), Mode(mode), "ca");
    c.Connect();
    QVERIFY(c.Connected());
    // As typed, and ended by a NUL, as a server reads it.
    QVERIFY(QByteArray::fromStdString(peer.received()).contains(kPassword.toLatin1() + '\0'));
}

void TestConnectionTls::longGreeting_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<int>("versionLength"); // of the version text the greeting names
    QTest::addColumn<QString>("message");   // empty: the login goes through, over TLS
    for (const char* method : {"mysql_native_password", "mysql_clear_password", "dialog"}) {
        for (Mode mode : {Mode::Required, Mode::VerifyCa, Mode::VerifyIdentity}) {
            const QString name = TlsSettings::modeName(mode);
            QTest::addRow("%s, %s, no TLS", method, qPrintable(name))
                << QByteArray(method) << int(mode) << false << 5000 << noTls(qPrintable(name));
        }
    }
    QTest::newRow("mysql_native_password, VERIFY_CA, TLS")
        << QByteArray("mysql_native_password") << int(Mode::VerifyCa) << true << 5000 << QString();
    QTest::newRow("mysql_clear_password, VERIFY_IDENTITY, TLS")
        << QByteArray("mysql_clear_password") << int(Mode::VerifyIdentity) << true << 5000
        << QString();
    // Versions whose end falls inside the first 1,024 bytes looked at, and the capability
    // flags after them past it (1,004 to 1,018 bytes), with the lengths on either side.
    for (int length : {1003, 1004, 1010, 1018, 1019}) {
        for (Mode mode : {Mode::Required, Mode::VerifyCa}) {
            const QString name = TlsSettings::modeName(mode);
            QTest::addRow("version of %d bytes, %s, no TLS", length, qPrintable(name))
                << QByteArray("mysql_native_password") << int(mode) << false << length
                << noTls(qPrintable(name));
            QTest::addRow("version of %d bytes, %s, TLS", length, qPrintable(name))
                << QByteArray("mysql_native_password") << int(mode) << true << length << QString();
        }
    }
}

// A greeting whose version text runs past the first look is read in full, at once: without TLS
// on offer the peer hears nothing, as the library itself would go on over plain TCP when only
// the CA is checked; with TLS on offer the login goes through.
void TestConnectionTls::longGreeting() {
    QFETCH(QByteArray, method);
    QFETCH(int, mode);
    QFETCH(bool, tls);
    QFETCH(int, versionLength);
    QFETCH(QString, message);
    FakePeer::LoginAsk ask{method.toStdString(), false,
                           tls ? file("server.pem").toStdString() : std::string(),
                           tls ? file("server.key").toStdString() : std::string()};
    ask.version = "5.7.99-" + std::string(static_cast<std::size_t>(versionLength) - 7, 'x');
    FakePeer peer(ask);
    Connection c;
    aimAtPeer(c, peer.port(), Mode(mode), "ca");
    QElapsedTimer timer;
    timer.start();
    if (message.isEmpty()) {
        c.Connect();
        QVERIFY(c.Connected());
    } else {
        QCOMPARE(messageOf([&] { c.Connect(); }), message);
        QVERIFY(!c.Connected());
        QCOMPARE(QByteArray::fromStdString(peer.received()), QByteArray());
    }
    // Decided on the greeting as it came, not after the login's 15-second bound.
    QVERIFY2(timer.elapsed() < 7500, qPrintable(QString::number(timer.elapsed())));
}

void TestConnectionTls::dialogQuestionsNotAnswered_data() {
    QTest::addColumn<QByteArray>("question");
    QTest::addColumn<QByteArray>("nextQuestion");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<int>("passwordsSent");
    QTest::newRow("not a password question") << QByteArray("\x03Your PIN: ") << QByteArray()
                                             << kPassword << QStringLiteral("Your PIN: ") << 0;
    QTest::newRow("a password question, no password given")
        << QByteArray("\x05Password: ") << QByteArray() << QString() << QStringLiteral("Password: ")
        << 0;
    // The password answers the first question only, however often it is asked for.
    QTest::newRow("a second password question")
        << QByteArray("\x04Password: ") << QByteArray("\x05Password again: ") << kPassword
        << QStringLiteral("Password again: ") << 1;
    QTest::newRow("a second question of another kind")
        << QByteArray("\x04Password: ") << QByteArray("\x03One-time code: ") << kPassword
        << QStringLiteral("One-time code: ") << 1;
    // A prompt of any length: the message quotes its start.
    QTest::newRow("a long question") << QByteArray("\x03" + QByteArray(5000, 'Q')) << QByteArray()
                                     << kPassword << QString(200, u'Q') << 0;
    QTest::newRow("an empty question")
        << QByteArray("\x03") << QByteArray() << kPassword << QString() << 0;
}

// Over a verified link, a dialog question other than the password ends the login with the
// question in the message; nothing is typed in for it, and the login never waits on a console.
void TestConnectionTls::dialogQuestionsNotAnswered() {
    QFETCH(QByteArray, question);
    QFETCH(QByteArray, nextQuestion);
    QFETCH(QString, password);
    QFETCH(QString, prompt);
    QFETCH(int, passwordsSent);
    FakePeer::LoginAsk ask{"dialog", true, file("server.pem").toStdString(),
                           file("server.key").toStdString()};
    ask.question = question.toStdString();
    ask.nextQuestion = nextQuestion.toStdString();
    FakePeer peer(ask);
    Connection c;
    aimAtPeer(c, peer.port(), Mode::VerifyCa, "ca", "operator", password);
    QCOMPARE(messageOf([&] { c.Connect(); }),
             QStringLiteral("The server on host '127.0.0.1' asked a question at login that this "
                            "program cannot answer: \"%1\". It answers only a first question "
                            "that asks for the password, when a password was given.")
                 .arg(prompt));
    QVERIFY(!c.Connected());
    QCOMPARE(QByteArray::fromStdString(peer.received()).count(kPassword.toLatin1()), passwordsSent);
}

void TestConnectionTls::safeMethodsOverVerifiedTls_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::newRow("native") << QByteArray("mysql_native_password");
    QTest::newRow("ed25519") << QByteArray("ed25519");
}

// The methods that work without TLS work as well over a verified link.
void TestConnectionTls::safeMethodsOverVerifiedTls() {
    QFETCH(QByteArray, method);
    if (!TestServer::get().hasLoginMethod(method))
        QSKIP(qPrintable(TestServer::get().version + " has no " + method));
    AdminLink admin(trusted_->port());
    admin.createLogin("quorvanta_tls", method, kPassword.toLatin1());
    Connection c;
    c.setServer("localhost");
    c.setPort(trusted_->port());
    c.setUsername("quorvanta_tls");
    c.setPassword(kPassword);
    c.setDatabase("");
    c.setTls(settings(Mode::VerifyIdentity, "ca"));
    c.Connect();
    QCOMPARE(c.execute("SELECT CURRENT_USER()").rows.at(0).at(0).value(),
             "quorvanta_tls@127.0.0.1");
    c.Disconnect();
    admin.exec("DROP USER 'quorvanta_tls'@'127.0.0.1'");
}

void TestConnectionTls::fullExchangeWithoutTls_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<bool>("inSwitch");
    QTest::addColumn<bool>("cached"); // the server's cache knows the account: the fast path
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("key");     // the public key file given: server, other, or none
    QTest::addColumn<QString>("message"); // empty: logged in
    QTest::addColumn<bool>("decrypted");  // the peer decrypted the password with its key
    for (const char* method : {"caching_sha2_password", "sha256_password"}) {
        for (bool inSwitch : {false, true}) {
            const char* where = inSwitch ? "switch" : "greeting";
            auto row = [&](const char* what) -> QTestData& {
                return QTest::addRow("%s in the %s, %s", method, where, what)
                       << QByteArray(method) << inSwitch;
            };
            row("PREFERRED, no key file")
                << false << int(Mode::Preferred) << "" << needsKey(method) << false;
            row("PREFERRED, the server's key file") << false << int(Mode::Preferred) << "server"
                                                    << "" << true;
            // Encrypted to the key the operator gave, never to one the peer hands out: a
            // server with another key cannot read it.
            row("PREFERRED, another key file")
                << false << int(Mode::Preferred) << "other" << kAccessDenied << false;
            for (Mode mode : {Mode::Required, Mode::VerifyCa, Mode::VerifyIdentity}) {
                const QString name = TlsSettings::modeName(mode);
                for (const char* key : {"", "server"})
                    row(qPrintable(name + (*key ? ", the server's key file" : ", no key file")))
                        << false << int(mode) << key << noTls(qPrintable(name)) << false;
            }
        }
    }
    for (bool inSwitch : {false, true})
        QTest::addRow("caching_sha2_password in the %s, fast path, PREFERRED, no key file",
                      inSwitch ? "switch" : "greeting")
            << QByteArray("caching_sha2_password") << inSwitch << true << int(Mode::Preferred) << ""
            << "" << false;
}

// On a link without TLS the SHA-256 methods' full exchange sends the password only encrypted to
// the RSA key the operator gave; without one the login is refused before the password goes,
// and the peer is never asked for a key of its own. Everything the peer received is searched.
void TestConnectionTls::fullExchangeWithoutTls() {
    QFETCH(QByteArray, method);
    QFETCH(bool, inSwitch);
    QFETCH(bool, cached);
    QFETCH(int, mode);
    QFETCH(QString, key);
    QFETCH(QString, message);
    QFETCH(bool, decrypted);
    FakePeer::LoginAsk ask{method.toStdString(), inSwitch, {}, {}};
    ask.cached = cached;
    ask.password = kPassword.toStdString();
    ask.rsaKey = file("server.key").toStdString();
    FakePeer peer(ask);
    Connection c;
    const bool verifies = Mode(mode) == Mode::VerifyCa || Mode(mode) == Mode::VerifyIdentity;
    aimAtPeer(c, peer.port(), Mode(mode), verifies ? "ca" : "");
    TlsSettings tls = c.tls();
    if (!key.isEmpty())
        tls.serverPublicKeyPath = QFile::encodeName(file(key + ".pub"));
    c.setTls(tls);
    if (message.isEmpty()) {
        c.Connect();
        QVERIFY(c.Connected());
    } else {
        QCOMPARE(messageOf([&] { c.Connect(); }), message);
        QVERIFY(!c.Connected());
    }
    QCOMPARE(passwordPieceIn(QByteArray::fromStdString(peer.received())), QString());
    QVERIFY(!peer.keyRequested());
    QCOMPARE(QString::fromStdString(peer.decrypted()), decrypted ? kPassword : QString());
}

void TestConnectionTls::fullExchangeOverTls_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<bool>("inSwitch");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("key");
    for (const char* method : {"caching_sha2_password", "sha256_password"})
        for (bool inSwitch : {false, true})
            for (Mode mode : {Mode::Preferred, Mode::Required, Mode::VerifyCa})
                for (const char* key : {"", "server"})
                    QTest::addRow("%s in the %s, %s, %s", method, inSwitch ? "switch" : "greeting",
                                  qPrintable(TlsSettings::modeName(mode)),
                                  *key ? "the server's key file" : "no key file")
                        << QByteArray(method) << inSwitch << int(mode) << QString(key);
}

// Over TLS the full exchange sends the password inside the TLS session, as a MySQL server
// expects it there; no key is asked for, and a given key file is not used.
void TestConnectionTls::fullExchangeOverTls() {
    QFETCH(QByteArray, method);
    QFETCH(bool, inSwitch);
    QFETCH(int, mode);
    QFETCH(QString, key);
    const bool verifies = Mode(mode) == Mode::VerifyCa;
    FakePeer::LoginAsk ask{method.toStdString(), inSwitch,
                           file(verifies ? "server.pem" : "evil.pem").toStdString(),
                           file(verifies ? "server.key" : "evil.key").toStdString()};
    ask.password = kPassword.toStdString();
    ask.rsaKey = file("server.key").toStdString();
    FakePeer peer(ask);
    Connection c;
    aimAtPeer(c, peer.port(), Mode(mode), verifies ? "ca" : "");
    TlsSettings tls = c.tls();
    if (!key.isEmpty())
        tls.serverPublicKeyPath = QFile::encodeName(file(key + ".pub"));
    c.setTls(tls);
    c.Connect();
    QVERIFY(c.Connected());
    QVERIFY(QByteArray::fromStdString(peer.received()).contains(kPassword.toLatin1() + '\0'));
    QVERIFY(!peer.keyRequested());
    QCOMPARE(peer.decrypted(), std::string());
}

void TestConnectionTls::unusableKeyFiles_data() {
    QTest::addColumn<QString>("key");      // the file given
    QTest::addColumn<QString>("password"); // the login's
    QTest::addColumn<QString>("message");  // %1: the file's name
    const QString cannotServe = QStringLiteral("The file '%1' given with --server-public-key-path "
                                               "cannot serve as the server's public key: ");
    QTest::newRow("missing") << "missing.pub" << kPassword
                             << cannotServe + "it cannot be read (No such file or directory).";
    QTest::newRow("a certificate")
        << "ca.pem" << kPassword
        << cannotServe + "it holds no public key in PEM form (\"BEGIN PUBLIC "
                         "KEY\").";
    QTest::newRow("a private key")
        << "server.key" << kPassword
        << cannotServe + "it holds no public key in PEM form (\"BEGIN PUBLIC "
                         "KEY\").";
    QTest::newRow("not an RSA key")
        << "ec.pub" << kPassword << cannotServe + "its public key is not an RSA key.";
    // Exponent 1 leaves the padded password as it was; an even one makes no RSA key.
    for (const auto& [name, exponent] : {std::pair{"e1.pub", "1"},
                                         {"e2.pub", "2"},
                                         {"e10000.pub", "65536"},
                                         {"e10000000000000000.pub", "even"}})
        QTest::addRow("exponent %s", exponent)
            << name << kPassword
            << cannotServe + QStringLiteral("its RSA public exponent is %1; it must be odd and at "
                                            "least 3.")
                                 .arg(QLatin1String(exponent));
    for (const char* bits : {"512", "2047"})
        QTest::addRow("%s bits", bits)
            << QStringLiteral("rsa%1.pub").arg(bits) << kPassword
            << cannotServe + QStringLiteral("its RSA key has %1 bits, fewer than the 2048 that "
                                            "OpenSSL's default security level requires.")
                                 .arg(QLatin1String(bits));
    // At Conectar only a regular file is read, and opening it never waits: a FIFO nobody
    // writes to would hold the open, and the window, for ever.
    const QString notRegular = QStringLiteral("it is %1, not a regular file; only a regular file "
                                              "is read.");
    QTest::newRow("a FIFO") << "fifo.pub" << kPassword
                            << cannotServe + notRegular.arg("a FIFO (named pipe)");
    QTest::newRow("a device") << "/dev/zero" << kPassword
                              << cannotServe + notRegular.arg("a device");
    QTest::newRow("a folder") << "folder.pub" << kPassword
                              << cannotServe + notRegular.arg("a folder");
    QTest::newRow("2048 bits, exponent 3") << "e3.pub" << kPassword << QString();
    // RSA-OAEP on a 2048-bit key takes at most 214 bytes, the closing NUL included.
    QTest::newRow("a password too long for the key")
        << "server.pub" << QString(214, u'p')
        << QStringLiteral("The password for the server on host '127.0.0.1' could not be "
                          "encrypted to the public key in '%1': the password is too long to be "
                          "encrypted to its key. The password was not sent.");
    QTest::newRow("the longest password the key takes")
        << "server.pub" << QString(213, u'p') << QString();
}

// A key file that cannot serve fails Connect before the server hears anything; a password the
// key cannot take is not sent at all.
void TestConnectionTls::unusableKeyFiles() {
    QFETCH(QString, key);
    QFETCH(QString, password);
    QFETCH(QString, message);
    if (key == "fifo.pub" && !QFileInfo::exists(file(key)))
        QCOMPARE(mkfifo(QFile::encodeName(file(key)).constData(), 0600), 0);
    if (key == "folder.pub")
        QVERIFY(QDir(dir_.path()).mkpath(key));
    FakePeer::LoginAsk ask{"caching_sha2_password", false, {}, {}};
    ask.password = password.toStdString();
    ask.rsaKey = file(key == "e3.pub" ? "e3.key" : "server.key").toStdString();
    FakePeer peer(ask);
    Connection c;
    aimAtPeer(c, peer.port(), Mode::Preferred, "", "operator", password);
    TlsSettings tls = c.tls();
    const QString path = key.startsWith(u'/') ? key : file(key);
    tls.serverPublicKeyPath = QFile::encodeName(path);
    c.setTls(tls);
    if (message.isEmpty()) {
        c.Connect();
        QCOMPARE(QString::fromStdString(peer.decrypted()), password);
        return;
    }
    QCOMPARE(messageOf([&] { c.Connect(); }), message.arg(path));
    QVERIFY(!c.Connected());
    QVERIFY(!QByteArray::fromStdString(peer.received()).contains(password.toLatin1()));
    QCOMPARE(peer.decrypted(), std::string());
    // Only the password's step is left out: the login itself went when the key was readable.
    QCOMPARE(peer.packetsRead(), key == "server.pub" ? 1 : 0);
}

void TestConnectionTls::methodNamesMatchWhole_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<bool>("inSwitch");
    QTest::addColumn<bool>("tls"); // over TLS with a verified certificate (VERIFY_CA)
    // Parts of the names the client library is told to allow, which it matches as parts.
    for (const char* method : {"dialo", "mysql_clear", "password", "native_password", ""})
        for (bool inSwitch : {false, true})
            for (bool tls : {false, true})
                QTest::addRow("'%s' in the %s, %s", method, inSwitch ? "switch" : "greeting",
                              tls ? "verified TLS" : "plain TCP")
                    << QByteArray(method) << inSwitch << tls;
}

// A method is allowed by its whole name only: a part of an allowed one is refused, named, and
// the client sends nothing for it: no answer after a switch, no login after a greeting.
void TestConnectionTls::methodNamesMatchWhole() {
    QFETCH(QByteArray, method);
    QFETCH(bool, inSwitch);
    QFETCH(bool, tls);
    FakePeer peer(FakePeer::LoginAsk{method.toStdString(), inSwitch,
                                     tls ? file("server.pem").toStdString() : std::string(),
                                     tls ? file("server.key").toStdString() : std::string()});
    Connection c;
    aimAtPeer(c, peer.port(), tls ? Mode::VerifyCa : Mode::Preferred, tls ? "ca" : "");
    QCOMPARE(messageOf([&] { c.Connect(); }), unusedMethod(QString::fromLatin1(method)));
    QVERIFY(!c.Connected());
    // After a switch: the login packet alone (behind the request for TLS, on a TLS link).
    QCOMPARE(peer.packetsRead(), inSwitch ? (tls ? 2 : 1) : 0);
    QCOMPARE(passwordPieceIn(QByteArray::fromStdString(peer.received())), QString());
}

void TestConnectionTls::longSwitch_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("padding"); // bytes after the switch's scramble
    // plain: no TLS; tls: TLS with a certificate nobody checks; verified: VERIFY_CA
    QTest::addColumn<QString>("link");
    for (const char* method : {"evil", "x", "Caching_sha2_password"})
        for (const char* link : {"plain", "tls", "verified"})
            QTest::addRow("'%s', 9,000 bytes, %s", method, link)
                << QByteArray(method) << 9000 << QString::fromLatin1(link);
    // Within the client library's read buffer of 8 KB.
    QTest::newRow("'evil', 100 bytes, plain") << QByteArray("evil") << 100 << "plain";
}

// A switch larger than the client library's read buffer, after a greeting that named
// caching_sha2_password, to a method this program does not use: refused by its name, with no
// answer sent, and with no read of the buffer that held the greeting (which the library freed
// when it made room for the switch; the sanitizer build ends the suite on such a read).
void TestConnectionTls::longSwitch() {
    QFETCH(QByteArray, method);
    QFETCH(int, padding);
    QFETCH(QString, link);
    const bool tls = link != "plain", verifies = link == "verified";
    FakePeer::LoginAsk ask{method.toStdString(), true,
                           tls ? file(verifies ? "server.pem" : "evil.pem").toStdString() : "",
                           tls ? file(verifies ? "server.key" : "evil.key").toStdString() : ""};
    ask.greetingMethod = "caching_sha2_password";
    ask.switchPadding = static_cast<std::size_t>(padding);
    FakePeer peer(ask);
    Connection c;
    aimAtPeer(c, peer.port(), verifies ? Mode::VerifyCa : Mode::Preferred, verifies ? "ca" : "");
    QCOMPARE(messageOf([&] { c.Connect(); }), unusedMethod(QString::fromLatin1(method)));
    QVERIFY(!c.Connected());
    // The login packet alone (behind the request for TLS, on a TLS link).
    QCOMPARE(peer.packetsRead(), tls ? 2 : 1);
    QCOMPARE(passwordPieceIn(QByteArray::fromStdString(peer.received())), QString());
}

void TestConnectionTls::hostileLoginPackets_data() {
    QTest::addColumn<QByteArray>("method"); // switched to
    QTest::addColumn<int>("padding");       // bytes after the switch's scramble
    QTest::addColumn<bool>("unaskedKey");   // the fast path answered with a key instead
    QTest::addColumn<QString>("message");
    // A switch is 0xFE, the name and its NUL, a scramble of 20 bytes and its NUL, the padding.
    const auto tooLarge = [](qsizetype size) {
        return QStringLiteral("The server on host '127.0.0.1' sent a login packet of %1 bytes, "
                              "larger than the 65536 any login takes; the login was ended "
                              "without reading it.")
            .arg(size);
    };
    QTest::newRow("a switch of 1 MB")
        << QByteArray("evil") << (1 << 20) << false << tooLarge(27 + (1 << 20));
    QTest::newRow("a switch of 16 MB")
        << QByteArray("evil") << 16000000 << false << tooLarge(27 + 16000000);
    QTest::newRow("a method name of 1 MB")
        << QByteArray(1 << 20, 'x') << 0 << false << tooLarge(23 + (1 << 20));
    QTest::newRow("the largest packet a login takes")
        << QByteArray("evil") << 65536 - 27 << false << unusedMethod("evil");
    // Shown cut, with its length.
    QTest::newRow("a method name of 60,000 characters")
        << QByteArray(60000, 'x') << 0 << false
        << unusedMethod(QString(64, u'x') + "... (60000 characters in all)");
    QTest::newRow("a key the login did not ask for")
        << QByteArray("caching_sha2_password") << 0 << true
        << QStringLiteral("The server on host '127.0.0.1' sent the login method "
                          "'caching_sha2_password' an answer it did not ask for; the login was "
                          "ended.");
}

// What a hostile server did at login is said in its own words, and nothing more is sent.
void TestConnectionTls::hostileLoginPackets() {
    QFETCH(QByteArray, method);
    QFETCH(int, padding);
    QFETCH(bool, unaskedKey);
    QFETCH(QString, message);
    FakePeer::LoginAsk ask{method.toStdString(), true, "", ""};
    ask.switchPadding = static_cast<std::size_t>(padding);
    ask.unaskedKey = unaskedKey;
    ask.cached = unaskedKey;
    ask.rsaKey = file("server.key").toStdString();
    FakePeer peer(ask);
    Connection c;
    aimAtPeer(c, peer.port(), Mode::Preferred, "");
    QCOMPARE(messageOf([&] { c.Connect(); }), message);
    QVERIFY(!c.Connected());
    QCOMPARE(peer.packetsRead(), unaskedKey ? 2 : 1);
    QCOMPARE(passwordPieceIn(QByteArray::fromStdString(peer.received())), QString());
}

void TestConnectionTls::boundedSwitches_data() {
    QTest::addColumn<QByteArray>("greeting");     // the method the greeting names
    QTest::addColumn<QByteArrayList>("switches"); // the methods switched to, in order
    QTest::addColumn<int>("repeatLast");          // how often the last switch comes again
    QTest::addColumn<QString>("link");            // plain, tls (unchecked) or verified
    QTest::addColumn<bool>("key");                // the server's key file is given
    QTest::addColumn<QString>("message");         // empty: the login goes through
    // What the peer heard: the login and the answers (and on a TLS link the request for it).
    QTest::addColumn<int>("packets");
    QTest::addColumn<int>("typed"); // how often the password reached it as typed
    const QByteArray native = "mysql_native_password", caching = "caching_sha2_password",
                     sha256 = "sha256_password";
    // Switched twice, and back to the greeting's method, as MariaDB does for an account with
    // several methods: each is answered, and the login goes through.
    QTest::newRow("to caching_sha2_password, then to sha256_password")
        << native << QByteArrayList{caching, sha256} << 0 << "plain" << true << QString() << 3 << 0;
    QTest::newRow("to sha256_password, then back to mysql_native_password")
        << native << QByteArrayList{sha256, native} << 0 << "plain" << true << QString() << 3 << 0;
    // A server that answers each answer with a new switch and a new scramble: 16 switches are
    // answered, the 17th ends the login.
    QTest::newRow("caching_sha2_password, again and again")
        << caching << QByteArrayList{caching} << 1000 << "plain" << false
        << switchedTooOften("caching_sha2_password") << 17 << 0;
    QTest::newRow("sha256_password with the key file, again and again")
        << sha256 << QByteArrayList{sha256} << 1000 << "plain" << true
        << switchedTooOften("sha256_password") << 17 << 0;
    QTest::newRow("from mysql_native_password to caching_sha2_password, again and again")
        << native << QByteArrayList{caching} << 1000 << "plain" << false
        << switchedTooOften("caching_sha2_password") << 17 << 0;
    // The rules on where the password goes hold at every switch: inside TLS, and as typed only
    // where they let it.
    QTest::newRow("to sha256_password over TLS, again and again")
        << native << QByteArrayList{sha256} << 1000 << "tls" << false
        << switchedTooOften("sha256_password") << 17 << 16;
    QTest::newRow("to dialog over a verified link, again and again")
        << native << QByteArrayList{"dialog"} << 1000 << "verified" << false
        << switchedTooOften("dialog") << 17 << 16;
    QTest::newRow("to mysql_clear_password over TLS, after a native switch")
        << native << QByteArrayList{native, "mysql_clear_password"} << 0 << "tls" << false
        << methodRefusal("mysql_clear_password") << 2 << 0;
}

// A login answers every switch of its method, to another method or to one it answered already,
// up to the most a login takes (16); past that it ends, saying what the server did, and the
// client sends nothing more.
void TestConnectionTls::boundedSwitches() {
    QFETCH(QByteArray, greeting);
    QFETCH(QByteArrayList, switches);
    QFETCH(int, repeatLast);
    QFETCH(QString, link);
    QFETCH(bool, key);
    QFETCH(QString, message);
    QFETCH(int, packets);
    QFETCH(int, typed);
    const bool tls = link != "plain", verifies = link == "verified";
    FakePeer::LoginAsk ask{switches.first().toStdString(), true,
                           tls ? file(verifies ? "server.pem" : "evil.pem").toStdString() : "",
                           tls ? file(verifies ? "server.key" : "evil.key").toStdString() : ""};
    ask.greetingMethod = greeting.toStdString();
    for (const QByteArray& method : switches)
        ask.switches.push_back(method.toStdString());
    ask.repeatLast = repeatLast;
    ask.rsaKey = file("server.key").toStdString();
    ask.password = kPassword.toStdString();
    FakePeer peer(ask);
    Connection c;
    aimAtPeer(c, peer.port(), verifies ? Mode::VerifyCa : Mode::Preferred, verifies ? "ca" : "");
    if (key) {
        TlsSettings settings = c.tls();
        settings.serverPublicKeyPath = QFile::encodeName(file("server.pub"));
        c.setTls(settings);
    }
    if (message.isEmpty()) {
        c.Connect();
        QVERIFY(c.Connected());
    } else {
        QCOMPARE(messageOf([&] { c.Connect(); }), message);
        QVERIFY(!c.Connected());
        QCOMPARE(peer.packetsRead(), packets + (tls ? 1 : 0));
    }
    QCOMPARE(QByteArray::fromStdString(peer.received()).count(kPassword.toLatin1()), typed);
}

void TestConnectionTls::emptyFirstPacket_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("message");
    // The client library's own refusal; its second line is whatever the socket last reported.
    QTest::newRow("PREFERRED") << int(Mode::Preferred)
                               << "Lost connection to MySQL server during query";
    for (Mode mode : {Mode::Required, Mode::VerifyCa, Mode::VerifyIdentity})
        QTest::newRow(qPrintable(TlsSettings::modeName(mode)))
            << int(mode) << noTls(qPrintable(TlsSettings::modeName(mode)));
}

// A first packet of length 0 is no greeting, and no offer of TLS: refused at once.
void TestConnectionTls::emptyFirstPacket() {
    QFETCH(int, mode);
    QFETCH(QString, message);
    FakePeer peer(FakePeer::Behaviour::EmptyPacket);
    Connection c;
    const bool verifies = Mode(mode) == Mode::VerifyCa || Mode(mode) == Mode::VerifyIdentity;
    aimAtPeer(c, peer.port(), Mode(mode), verifies ? "ca" : "");
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(messageOf([&] { c.Connect(); }).split("\r\n").first(), message);
    QVERIFY2(timer.elapsed() < 7500, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(!c.Connected());
}

void TestConnectionTls::sha2MethodsOnMySql_data() {
    QTest::addColumn<QByteArray>("method");
    // tls: to the suite's TLS server; hidden: to it through a middlebox that hides its offer of
    // TLS; plain: to a server without TLS. Always through a middlebox that reads along.
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("cached");     // the server's cache knows the login: the fast path
    QTest::addColumn<bool>("key");        // the server's public key file is given
    QTest::addColumn<QString>("message"); // empty: logged in
    for (const char* method : {"caching_sha2_password", "sha256_password"}) {
        auto row = [&](const char* what) -> QTestData& {
            return QTest::addRow("%s, %s", method, what) << QByteArray(method);
        };
        for (Mode mode : {Mode::Preferred, Mode::Required, Mode::VerifyCa, Mode::VerifyIdentity})
            row(qPrintable("full exchange over TLS, " + TlsSettings::modeName(mode)))
                << "tls" << int(mode) << false << false << "";
        row("full exchange, TLS hidden, no key file")
            << "hidden" << int(Mode::Preferred) << false << false << needsKey(method);
        row("full exchange, TLS hidden, the key file")
            << "hidden" << int(Mode::Preferred) << false << true << "";
        for (Mode mode : {Mode::Required, Mode::VerifyCa})
            row(qPrintable("TLS hidden, " + TlsSettings::modeName(mode)))
                << "hidden" << int(mode) << false << true
                << noTls(qPrintable(TlsSettings::modeName(mode)));
        row("full exchange, server without TLS, no key file")
            << "plain" << int(Mode::Preferred) << false << false << needsKey(method);
        row("full exchange, server without TLS, the key file")
            << "plain" << int(Mode::Preferred) << false << true << "";
    }
    for (const char* path : {"hidden", "plain"})
        QTest::addRow("caching_sha2_password, fast path, %s, no key file",
                      *path == 'h' ? "TLS hidden" : "server without TLS")
            << QByteArray("caching_sha2_password") << path << int(Mode::Preferred) << true << false
            << "";
}

// The SHA-256 methods against a real MySQL: after FLUSH PRIVILEGES has emptied the server's
// cache, the full exchange works over TLS, and without TLS (a server without it, or a middlebox
// that hides its offer) only with the server's key file; the middlebox never reads the
// password. A cached login takes the fast path without TLS and without a key.
void TestConnectionTls::sha2MethodsOnMySql() {
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(int, mode);
    QFETCH(bool, cached);
    QFETCH(bool, key);
    QFETCH(QString, message);
    if (!TestServer::get().mysql)
        QSKIP("caching_sha2_password and sha256_password are MySQL's");
    const bool plain = path == "plain";
    const int serverPort = plain ? plain_->port() : trusted_->port();
    const QByteArray keyFile = plain ? plain_->publicKeyPath() : trusted_->publicKeyPath();
    AdminLink admin(serverPort);
    admin.createLogin("quorvanta_sha2", method, kPassword.toLatin1());
    admin.exec("FLUSH PRIVILEGES");
    auto login = [&](Connection& c, int port, Mode m, bool withKey) {
        c.setServer("127.0.0.1");
        c.setPort(port);
        c.setUsername("quorvanta_sha2");
        c.setPassword(kPassword);
        c.setDatabase("");
        TlsSettings tls = settings(m, m == Mode::VerifyCa || m == Mode::VerifyIdentity ? "ca" : "");
        if (withKey)
            tls.serverPublicKeyPath = keyFile;
        c.setTls(tls);
    };
    if (cached) { // one full exchange first, which fills the cache
        Connection first;
        login(first, serverPort, Mode::Preferred, plain);
        first.Connect();
    }
    FakePeer middlebox(serverPort, FakePeer::Middlebox{path == "hidden"});
    Connection c;
    login(c, middlebox.port(), Mode(mode), key);
    if (message.isEmpty()) {
        c.Connect();
        QCOMPARE(c.execute("SELECT CURRENT_USER()").rows.at(0).at(0).value(),
                 "quorvanta_sha2@127.0.0.1");
        const auto cipher = c.execute("SHOW SESSION STATUS LIKE 'Ssl_cipher'");
        QCOMPARE(!cipher.rows.at(0).at(1).value_or("").isEmpty(), path == "tls");
        c.Disconnect();
    } else {
        QCOMPARE(messageOf([&] { c.Connect(); }), message);
        QVERIFY(!c.Connected());
    }
    QCOMPARE(passwordPieceIn(QByteArray::fromStdString(middlebox.received())), QString());
    admin.exec("DROP USER 'quorvanta_sha2'@'127.0.0.1'");
}

void TestConnectionTls::watchedInEveryWait_data() {
    using Drip = FakePeer::LoginAsk::Drip;
    using Silence = FakePeer::LoginAsk::Silence;
    QTest::addColumn<bool>("tls");
    QTest::addColumn<int>("drip");
    QTest::addColumn<int>("silentAt");
    QTest::addColumn<bool>("statement"); // the wait is a statement's, not the login's
    QTest::addColumn<bool>("deadline");  // the statement waits up to a deadline, as a save's
    QTest::newRow("TLS handshake, a byte every 0.2 s")
        << true << int(Drip::TlsHandshake) << int(Silence::Never) << false << false;
    QTest::newRow("switch inside one TLS record")
        << true << int(Drip::SwitchInOneRecord) << int(Silence::Never) << false << false;
    QTest::newRow("silent inside the TLS handshake")
        << true << int(Drip::Never) << int(Silence::InTlsHandshake) << false << false;
    QTest::newRow("answer inside one TLS record")
        << true << int(Drip::AnswerInOneRecord) << int(Silence::Never) << true << false;
    QTest::newRow("answer inside one TLS record, up to a deadline")
        << true << int(Drip::AnswerInOneRecord) << int(Silence::Never) << true << true;
    // The answer's first bytes come at once, the rest a byte at a time: the waits are the
    // library's own, inside its read of the answer, over the clear link as inside TLS.
    QTest::newRow("answer a byte at a time, no TLS")
        << false << int(Drip::AnswerInOneRecord) << int(Silence::Never) << true << false;
    QTest::newRow("answer a byte at a time, no TLS, up to a deadline")
        << false << int(Drip::AnswerInOneRecord) << int(Silence::Never) << true << true;
    QTest::newRow("silent at a statement, no TLS, up to a deadline")
        << false << int(Drip::Never) << int(Silence::AtOpen) << true << true;
}

// Every wait of the login and of statements, inside TLS as without it, comes back to the
// program's own wait often enough for the thread's watch to be called every tenth of a second,
// and ends when the watch says so.
void TestConnectionTls::watchedInEveryWait() {
    QFETCH(bool, tls);
    QFETCH(int, drip);
    QFETCH(int, silentAt);
    QFETCH(bool, statement);
    QFETCH(bool, deadline);
    PeerCertificate certificate;
    FakePeer::LoginAsk ask = anyLogin(tls, certificate);
    ask.drip = FakePeer::LoginAsk::Drip(drip);
    ask.dripMs = 100;
    ask.silentAt = FakePeer::LoginAsk::Silence(silentAt);
    FakePeer peer(ask);
    Connection c;
    pointAt(c, peer);
    if (statement)
        c.Connect();
    const Connection::StatementWait wait{
        deadline ? std::optional(std::chrono::steady_clock::now() + std::chrono::seconds(30))
                 : std::nullopt,
        "unanswered", "lost"};
    const auto start = std::chrono::steady_clock::now();
    QString shown;
    {
        RecordingWatch watch(15);
        shown = messageOf([&] {
            if (statement)
                c.execute("SELECT 1", wait);
            else
                c.Connect();
        });
        QCOMPARE(watch.calls(), 15);
        // A tenth of a second each, on a machine that may be loaded (the handshake's own
        // computing, which is no wait, lies between two calls too).
        const qint64 gap = watch.longestGapMs();
        QVERIFY2(gap < 2000, qPrintable(QString::number(gap)));
    }
    const qint64 elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
    QVERIFY2(elapsed < 15000, qPrintable(QString::number(elapsed)));
    // The stop is told by its own failure, which reports it: nothing is left set for later.
    QVERIFY(!server_link::waitStopped);
    if (deadline)
        QCOMPARE(shown, "unanswered");
    else if (statement)
        QCOMPARE(shown, "The wait for the server was stopped, and the connection was closed.");
    else
        QCOMPARE(shown, "Connecting to the server on host '127.0.0.1' was stopped; the connection "
                        "was closed.");
    QCOMPARE(peer.tlsRequested(), tls);
}

void TestConnectionTls::answerUpToADeadline_data() {
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("readAhead");
    for (const bool tls : {true, false}) {
        const char* link = tls ? "TLS" : "plain";
        QTest::addRow("%s, dripped inside one record", link) << tls << false;
        QTest::addRow("%s, read along with the answer before", link) << tls << true;
    }
}

// A statement that waits up to a deadline. An answer that comes a byte every 0.1 s inside one
// TLS record: the statement ends at the deadline, as without TLS, and the link is closed. An
// answer the library has already read along with the one before, which is then no longer on
// the socket: it is taken at once, not waited for there until the deadline.
void TestConnectionTls::answerUpToADeadline() {
    QFETCH(bool, tls);
    QFETCH(bool, readAhead);
    PeerCertificate certificate;
    FakePeer::LoginAsk ask = anyLogin(tls, certificate);
    if (readAhead) {
        ask.answerAhead = true;
    } else {
        ask.drip = FakePeer::LoginAsk::Drip::AnswerInOneRecord;
        ask.dripMs = 100;
    }
    FakePeer peer(ask);
    Connection c;
    pointAt(c, peer);
    c.Connect();
    QElapsedTimer timer;
    timer.start();
    const Connection::StatementWait wait{
        std::chrono::steady_clock::now() + std::chrono::milliseconds(3000), "unanswered", "lost"};
    StatementResult r;
    const QString shown = messageOf([&] { r = c.execute("UPDATE t SET a = 1", wait); });
    const qint64 elapsed = timer.elapsed();
    QCOMPARE(peer.tlsRequested(), tls);
    if (readAhead) {
        QCOMPARE(shown, "<no error>");
        QCOMPARE(r.affectedRows, std::uint64_t(1));
        QVERIFY2(elapsed < 1000, qPrintable(QString::number(elapsed)));
        return;
    }
    QCOMPARE(shown, "unanswered");
    QVERIFY2(elapsed >= 2900 && elapsed < 8000, qPrintable(QString::number(elapsed)));
    // Nothing more goes over the link.
    QVERIFY(messageOf([&] { c.execute("SELECT 1"); }) != "<no error>");
}

QTEST_GUILESS_MAIN(TestConnectionTls)
#include "tst_connection_tls.moc"
