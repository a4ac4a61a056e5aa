// The SHA-256 login methods: their exchange, and the server's RSA public key file they encrypt
// the password to on a link without TLS.
#include "data/login/Sha2Login.h"

#include "data/ClientLibrary.h"
#include "data/FailureTexts.h"
#include "data/KeyFunctions.h"
#include "data/login/ClearTextLogin.h"
#include "data/login/ClientPlugin.h"

#include <errmsg.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <QCryptographicHash>
#include <QLibrary>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#ifndef S_ISREG
#define S_ISREG(mode) (((mode)&_S_IFMT) == _S_IFREG)
#endif
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <variant>

namespace sha2_login {

namespace {

constexpr qsizetype kScrambleLength = 20;
// What caching_sha2_password's server answers the fast path's digest with.
constexpr unsigned char kCachedLoginSucceeded = 3;
constexpr unsigned char kFullExchangeNeeded = 4;
// The shortest RSA key OpenSSL's default security level (2) takes.
constexpr int kLeastKeyBits = 2048;

// libcrypto, opened when a key file is first used; the client library has it loaded already
// on the platforms whose client library uses OpenSSL.
struct KeyLibrary {
#define QUORVANTA_KEY_POINTER(name) decltype(&::name) name = nullptr;
    QUORVANTA_KEY_FUNCTIONS(QUORVANTA_KEY_POINTER)
#undef QUORVANTA_KEY_POINTER
};

QString keyLibraryName() {
#ifdef Q_OS_WIN
    return QStringLiteral("libcrypto-3-x64.dll");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("libcrypto.3.dylib");
#else
    return QStringLiteral("libcrypto.so.3");
#endif
}

// The functions, or why they cannot be had.
const std::variant<KeyLibrary, QString>& keyLibrary() {
    static const std::variant<KeyLibrary, QString> loaded =
        []() -> std::variant<KeyLibrary, QString> {
        QLibrary library(keyLibraryName());
        if (!library.load())
            return QStringLiteral("the OpenSSL library %1 cannot be loaded (%2)")
                .arg(keyLibraryName(), library.errorString());
        KeyLibrary functions;
#define QUORVANTA_KEY_RESOLVE(name)                                                                \
    functions.name = reinterpret_cast<decltype(functions.name)>(library.resolve(#name));           \
    if (!functions.name)                                                                           \
        return QStringLiteral("the OpenSSL library %1 has no function %2")                         \
            .arg(keyLibraryName(), QStringLiteral(#name));
        QUORVANTA_KEY_FUNCTIONS(QUORVANTA_KEY_RESOLVE)
#undef QUORVANTA_KEY_RESOLVE
        return functions;
    }();
    return loaded;
}

using Key = std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)>;

// What a file that is not a regular one is, in the words of a failure text.
QString kindOf(unsigned mode) {
#ifdef _WIN32
    Q_UNUSED(mode);
    return QStringLiteral("a device");
#else
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO (named pipe)");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("no regular file");
#endif
}

// The file's first bytes, up to a little more than any PEM key takes; or why it was not read.
// Only a regular file is read, and its opening never waits: a FIFO (or a device) put in the
// key's place would otherwise hold Conectar in open() or read() for as long as nobody writes.
std::variant<QByteArray, QString> readKeyFile(const QByteArray& path) {
    constexpr qsizetype kMostBytes = 65536;
    const auto cannotRead = [] {
        return QStringLiteral("it cannot be read (%1)")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    };
#ifdef _WIN32
    const int fd = _open(path.constData(), _O_RDONLY | _O_BINARY);
#else
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
#endif
    if (fd < 0)
        return cannotRead();
    const struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return cannotRead();
    if (!S_ISREG(status.st_mode))
        return failure::keyFileNotRegular(kindOf(status.st_mode));
    QByteArray bytes;
    char buffer[4096];
    while (bytes.size() <= kMostBytes) {
        const auto n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return cannotRead();
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<qsizetype>(n));
    }
    return bytes;
}

// The RSA public key in the file, or why there is none.
std::variant<Key, QString> readKey(const KeyLibrary& crypto, const QByteArray& path) {
    auto read = readKeyFile(path);
    if (const QString* why = std::get_if<QString>(&read))
        return *why;
    const QByteArray& pem = std::get<QByteArray>(read);
    std::unique_ptr<BIO, decltype(crypto.BIO_free)> bio(
        crypto.BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())), crypto.BIO_free);
    Key key(bio ? crypto.PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr,
            crypto.EVP_PKEY_free);
    if (!key)
        return QStringLiteral("it holds no public key in PEM form (\"BEGIN PUBLIC KEY\")");
    if (crypto.EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
        return QStringLiteral("its public key is not an RSA key");
    // With exponent 1 the sealed password is the padded password itself, and an even exponent
    // makes no RSA key; a short modulus can be factored.
    BIGNUM* exponent = nullptr;
    if (!crypto.EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &exponent))
        return QStringLiteral("its RSA public exponent cannot be read");
    const BN_ULONG word = crypto.BN_get_word(exponent); // all bits set: more than a word holds
    const bool odd = crypto.BN_is_odd(exponent);
    crypto.BN_free(exponent);
    if (!odd || word < 3)
        return QStringLiteral("its RSA public exponent is %1; it must be odd and at least 3")
            .arg(word == std::numeric_limits<BN_ULONG>::max() ? QStringLiteral("even")
                                                              : QString::number(word));
    if (const int bits = crypto.EVP_PKEY_get_bits(key.get()); bits < kLeastKeyBits)
        return QStringLiteral("its RSA key has %1 bits, fewer than the %2 that OpenSSL's default "
                              "security level requires")
            .arg(bits)
            .arg(kLeastKeyBits);
    return key;
}

// The password with its closing NUL, mixed with the scramble (so that the answer is good for
// this login only) and encrypted to the key with OAEP padding, as the server decrypts it; or
// why it cannot be.
std::variant<QByteArray, QString> seal(const QByteArray& path, QByteArrayView password,
                                       QByteArrayView scramble) {
    if (const QString* why = std::get_if<QString>(&keyLibrary()))
        return *why;
    const KeyLibrary& crypto = std::get<KeyLibrary>(keyLibrary());
    auto key = readKey(crypto, path);
    if (const QString* why = std::get_if<QString>(&key))
        return *why;
    std::unique_ptr<EVP_PKEY_CTX, decltype(crypto.EVP_PKEY_CTX_free)> context(
        crypto.EVP_PKEY_CTX_new(std::get<Key>(key).get(), nullptr), crypto.EVP_PKEY_CTX_free);
    if (!context || crypto.EVP_PKEY_encrypt_init(context.get()) <= 0 ||
        crypto.EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) <= 0)
        return QStringLiteral("OpenSSL cannot encrypt to its key");
    QByteArray plain(password.size() + 1, '\0');
    for (qsizetype i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<char>((i < password.size() ? password[i] : '\0') ^
                                     scramble[i % scramble.size()]);
    const auto* in = reinterpret_cast<const unsigned char*>(plain.constData());
    std::size_t size = 0;
    QByteArray sealed;
    if (crypto.EVP_PKEY_encrypt(context.get(), nullptr, &size, in,
                                static_cast<std::size_t>(plain.size())) > 0) {
        sealed.resize(static_cast<qsizetype>(size));
        if (crypto.EVP_PKEY_encrypt(context.get(), reinterpret_cast<unsigned char*>(sealed.data()),
                                    &size, in, static_cast<std::size_t>(plain.size())) > 0)
            sealed.resize(static_cast<qsizetype>(size));
        else
            sealed.clear();
    }
    crypto.OPENSSL_cleanse(plain.data(), static_cast<std::size_t>(plain.size()));
    if (sealed.isEmpty())
        return QStringLiteral("the password is too long to be encrypted to its key");
    return sealed;
}

decltype(&::mysql_get_ssl_cipher) tlsCipherOf = nullptr;
decltype(&::mysql_get_optionv) optionOf = nullptr;

// Reads the server's scramble, which opens the method: 20 bytes and a NUL.
int readScramble(MYSQL_PLUGIN_VIO* vio, QByteArray& scramble) {
    unsigned char* packet = nullptr;
    const int length = vio->read_packet(vio, &packet);
    if (length < 0)
        return CR_ERROR;
    if (length != kScrambleLength + 1)
        return CR_SERVER_HANDSHAKE_ERR;
    scramble = QByteArray(reinterpret_cast<const char*>(packet), kScrambleLength);
    return CR_OK;
}

// Whether what the method sends next travels inside TLS. The library starts TLS with the login
// packet, the first thing a method sends when the greeting named it, and then exactly when TLS
// was asked for and the greeting offers it; until then no cipher is set up.
bool insideTls(const MYSQL* mysql) {
    if (tlsCipherOf(const_cast<MYSQL*>(mysql)))
        return true;
    const st_mysql_options& asked = mysql->options;
    return (mysql->server_capabilities & CLIENT_SSL) &&
           (asked.use_ssl || asked.ssl_key || asked.ssl_cert || asked.ssl_ca || asked.ssl_capath ||
            asked.ssl_cipher);
}

QByteArrayView passwordOf(const MYSQL* mysql) {
    return QByteArrayView(mysql->passwd ? mysql->passwd : "");
}

// The step of both methods that sends the password itself: inside TLS as typed with its NUL;
// without TLS encrypted to the key file, and with none, not at all.
int sendPassword(MYSQL_PLUGIN_VIO* vio, MYSQL* mysql, const char* method, QByteArrayView scramble) {
    const QByteArrayView password = passwordOf(mysql);
    if (insideTls(mysql))
        return client_plugin::send(vio, QByteArrayView(password.data(), password.size() + 1)) == 0
                   ? CR_OK
                   : CR_ERROR;
    clear_text_login::Attempt* attempt = clear_text_login::Attempt::current();
    const char* keyFile = nullptr;
    optionOf(mysql, MYSQL_SERVER_PUBLIC_KEY, &keyFile);
    if (!keyFile || !*keyFile) {
        if (attempt)
            attempt->noteKeyNeeded(method);
        return CR_ERROR;
    }
    const auto sealed = seal(QByteArray(keyFile), password, scramble);
    if (const QString* why = std::get_if<QString>(&sealed)) {
        if (attempt)
            attempt->noteKeyProblem(*why);
        return CR_ERROR;
    }
    return client_plugin::send(vio, std::get<QByteArray>(sealed)) == 0 ? CR_OK : CR_ERROR;
}

// The fast path's answer: SHA256(password) XOR SHA256(SHA256(SHA256(password)) + scramble).
QByteArray fastAnswer(QByteArrayView password, QByteArrayView scramble) {
    const QByteArray first = QCryptographicHash::hash(password, QCryptographicHash::Sha256);
    QCryptographicHash salted(QCryptographicHash::Sha256);
    salted.addData(QCryptographicHash::hash(first, QCryptographicHash::Sha256));
    salted.addData(scramble);
    QByteArray answer = salted.result();
    for (qsizetype i = 0; i < answer.size(); ++i)
        answer[i] = static_cast<char>(answer[i] ^ first[i]);
    return answer;
}

// The digest first, which a server whose cache knows the account takes; the password only
// when it asks for the full exchange.
int cachingSha2(MYSQL_PLUGIN_VIO* vio, MYSQL* mysql) {
    QByteArray scramble;
    if (const int rc = readScramble(vio, scramble); rc != CR_OK)
        return rc;
    const QByteArrayView password = passwordOf(mysql);
    if (password.isEmpty())
        return vio->write_packet(vio, nullptr, 0) == 0 ? CR_OK : CR_ERROR;
    if (client_plugin::send(vio, fastAnswer(password, scramble)) != 0)
        return CR_ERROR;
    unsigned char* packet = nullptr;
    // A switch to another method, or a refusal, which the library goes on with or reports.
    const int length = vio->read_packet(vio, &packet);
    if (length < 0)
        return CR_ERROR;
    if (length == 1 && packet[0] == kCachedLoginSucceeded)
        return CR_OK;
    // Any other answer than the two the method knows (a key it never asked for, say) ends the
    // login, as MySQL's client does.
    if (length != 1 || packet[0] != kFullExchangeNeeded) {
        if (clear_text_login::Attempt* attempt = clear_text_login::Attempt::current())
            attempt->noteUnaskedAnswer("caching_sha2_password");
        return CR_ERROR;
    }
    return sendPassword(vio, mysql, "caching_sha2_password", scramble);
}

// The password at once: there is no digest the server could check.
int sha256(MYSQL_PLUGIN_VIO* vio, MYSQL* mysql) {
    QByteArray scramble;
    if (const int rc = readScramble(vio, scramble); rc != CR_OK)
        return rc;
    if (!insideTls(mysql) && passwordOf(mysql).isEmpty())
        return vio->write_packet(vio, nullptr, 0) == 0 ? CR_OK : CR_ERROR;
    return sendPassword(vio, mysql, "sha256_password", scramble);
}

client_plugin::Authentication cachingSha2Method = client_plugin::authentication(
    "caching_sha2_password", "SHA-256 digest; the password inside TLS or to the given RSA key only",
    &cachingSha2);
client_plugin::Authentication sha256Method = client_plugin::authentication(
    "sha256_password", "The password inside TLS or to the given RSA key only", &sha256);

} // namespace

QByteArrayList install(const ClientLibrary& library) {
    tlsCipherOf = library.mysql_get_ssl_cipher;
    optionOf = library.mysql_get_optionv;
    return client_plugin::put(library, {&cachingSha2Method, &sha256Method});
}

std::optional<QString> unusableKey(const QByteArray& path) {
    if (const QString* why = std::get_if<QString>(&keyLibrary()))
        return *why;
    const auto key = readKey(std::get<KeyLibrary>(keyLibrary()), path);
    if (const QString* why = std::get_if<QString>(&key))
        return *why;
    return std::nullopt;
}

} // namespace sha2_login
