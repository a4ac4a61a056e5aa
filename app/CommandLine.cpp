// The program's command line: the TLS options it takes, --help and --version, and the window it
// starts with them.
#include "app/CommandLine.h"

#include "app/untMain.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>

#include <optional>
#include <tuple>

#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
// The Windows runtime names these differently or lacks them; with the four macros readable() needs
// no branch for the platform.
#define access _access
#define R_OK 4
#define S_ISREG(m) (((m)&_S_IFMT) == _S_IFREG)
#define S_ISDIR(m) (((m)&_S_IFMT) == _S_IFDIR)
#else
#include <unistd.h>
#endif

namespace {

// Printed by --help and again after every usage error. addTo() decodes it as Latin-1, so a
// character outside ASCII typed here in UTF-8 would come out garbled.
const char* const kDescription =
    "Edits the Quorvanta account row in its MySQL database.\n"
    "\n"
    "What protects the login in transit:\n"
    "  By default (--ssl-mode=PREFERRED) the connection uses TLS when the server offers it.\n"
    "  That keeps a passive eavesdropper from reading the login and the data. It does not\n"
    "  check who the server is: an active impostor on the network can pose as the server,\n"
    "  and a server that offers no TLS gets an unencrypted connection.\n"
    "  To have the server verified, give the CA certificate that signed the server's\n"
    "  certificate (for a self-signed server, its own certificate) with --ssl-ca and use\n"
    "  --ssl-mode=VERIFY_IDENTITY (or VERIFY_CA, which does not check the host name).\n"
    "  The login methods that send the password as typed (mysql_clear_password, dialog)\n"
    "  are refused unless the server's certificate was verified.\n"
    "  When caching_sha2_password or sha256_password needs the password itself on a link\n"
    "  without TLS, it goes only encrypted to the server's RSA public key given with\n"
    "  --server-public-key-path; without that file the login is refused.";

// The order is part of the meaning: readTls() casts an index in this list to TlsSettings::Mode, so
// the list and that enum must change together.
const QStringList kModes{"PREFERRED", "REQUIRED", "VERIFY_CA", "VERIFY_IDENTITY"};

// Bad usage ends with code 2 on standard error, the reason first and the full help after it;
// asked-for help ends with 0 on standard output.
EarlyExit usageError(const QString& why, const QString& help) {
    return {2, why + "\n\n" + help, true};
}

// The parser reads every argument byte for byte as Latin-1, so that a file name goes back to
// the bytes it came as; what is shown of an argument is decoded as the system's text.
QByteArray systemBytes(const QString& parsed) {
    // Undoes the fromLatin1() of parseCommandLine() without loss, since Latin-1 maps each byte to
    // one character: the bytes C3 A9 become two characters there and the same two bytes here.
    return parsed.toLatin1();
}

QString shown(const QString& parsed) {
    return QFile::decodeName(systemBytes(parsed));
}

enum class Kind { File, Folder };

// Whether the name, as the system gives it, is a readable file or folder.
bool readable(const QByteArray& name, Kind kind) {
    struct stat status {};
    // An empty name, as from "--ssl-ca=", fails here instead of passing for an option that was not
    // given. The order matters too: status is filled only once stat() has succeeded.
    if (name.isEmpty() || stat(name.constData(), &status) != 0 ||
        access(name.constData(), R_OK) != 0)
        return false;
    // stat() follows symbolic links, so a link to a file counts as a file; a device or a pipe is
    // neither kind and is refused.
    return kind == Kind::File ? S_ISREG(status.st_mode) : S_ISDIR(status.st_mode);
}

// The options the program takes, as the parser and --help know them.
struct Options {
    // Help and version are ordinary options here, not the parser's built-in ones, so that
    // parseCommandLine() decides what they print and when.
    QCommandLineOption help{QStringList{"h", "help"}, "Show this help and end."};
    QCommandLineOption version{"version", "Show the program's version and end."};
    QCommandLineOption mode{
        "ssl-mode",
        "PREFERRED (the default): TLS when the server offers it, unverified. REQUIRED: refuse a "
        "server without TLS, still unverified. VERIFY_CA: also check the server's certificate "
        "against --ssl-ca/--ssl-capath. VERIFY_IDENTITY: also check that it names the host "
        "typed in \"Servidor\".",
        "MODE"};
    QCommandLineOption ca{"ssl-ca",
                          "File of trusted CA certificates (PEM) for VERIFY_CA "
                          "and VERIFY_IDENTITY. None by default.",
                          "FILE"};
    QCommandLineOption caPath{
        "ssl-capath",
        "Folder of trusted CA certificates (PEM, under the names `openssl rehash` gives them) for "
        "VERIFY_CA and VERIFY_IDENTITY. None by default.",
        "DIR"};
    QCommandLineOption serverKey{
        "server-public-key-path",
        "File of the server's RSA public key (PEM; 2048 bits or more, an odd exponent of 3 or "
        "more). caching_sha2_password and sha256_password send the password encrypted to it "
        "when they need it on a link without TLS; a key the server hands out is never used. "
        "None by default.",
        "FILE"};

    void addTo(QCommandLineParser& parser) const {
        parser.setApplicationDescription(QString::fromLatin1(kDescription));
        parser.addOptions({mode, ca, caPath, serverKey, help, version});
    }
};

// A file or folder option's name as the system gives it, or why it cannot serve (empty when the
// option is not set).
std::optional<QString> readPath(const QCommandLineParser& parser, const QCommandLineOption& option,
                                Kind kind, QByteArray& path) {
    // An option not given leaves path as it was, which readTls() later reads as "none".
    if (!parser.isSet(option))
        return std::nullopt;
    // The path is written before it is checked; on failure the caller must drop it, as readTls()
    // does by returning only the reason. Of an option given twice, the last value counts.
    path = systemBytes(parser.value(option));
    if (readable(path, kind))
        return std::nullopt;
    // One arg() call with all three texts fills the places in a single pass, so a file name that
    // itself contains "%3" is shown as it is.
    return QStringLiteral("--%1: '%2' is not a readable %3.")
        .arg(option.names().first(), shown(parser.value(option)),
             kind == Kind::File ? QStringLiteral("file") : QStringLiteral("folder"));
}

// The TLS settings the parsed options give, or why they cannot be taken.
std::variant<TlsSettings, QString> readTls(const QCommandLineParser& parser,
                                           const Options& options) {
    TlsSettings tls;
    if (parser.isSet(options.mode)) {
        // Case does not matter: "verify_ca" becomes "VERIFY_CA", found at index 2. An unknown name
        // gives -1 and must not reach the cast below.
        const qsizetype index = kModes.indexOf(parser.value(options.mode).toUpper());
        if (index < 0)
            return QStringLiteral("Unknown --ssl-mode '%1': use PREFERRED, REQUIRED, "
                                  "VERIFY_CA or VERIFY_IDENTITY.")
                .arg(shown(parser.value(options.mode)));
        tls.mode = static_cast<TlsSettings::Mode>(index);
    }
    // Each option is paired with the kind it must be and the field it fills. The first one that
    // cannot be read ends the loop, so only one problem is reported at a time.
    for (auto [option, kind, path] :
         {std::tuple{&options.ca, Kind::File, &tls.ca},
          std::tuple{&options.caPath, Kind::Folder, &tls.caPath},
          std::tuple{&options.serverKey, Kind::File, &tls.serverPublicKeyPath}}) {
        if (std::optional<QString> why = readPath(parser, *option, kind, *path))
            return *why;
    }
    const bool certificates = !tls.ca.isEmpty() || !tls.caPath.isEmpty();
    // Verifying without certificates to check against is refused here, before a window exists,
    // rather than left to fail at connecting.
    if (tls.verifiesServer() && !certificates)
        return QStringLiteral("--ssl-mode=%1 needs --ssl-ca or --ssl-capath: the "
                              "certificates to check the server's against.")
            .arg(TlsSettings::modeName(tls.mode));
    // A CA without a mode that uses it would look like protection and give none.
    if (!tls.verifiesServer() && certificates)
        return QStringLiteral("--ssl-ca and --ssl-capath take effect only with "
                              "--ssl-mode=VERIFY_CA or VERIFY_IDENTITY.");
    // The server key is not tied to a mode: it is accepted with any of the four.
    return tls;
}

} // namespace

// The checks run in a fixed order: syntax, stray arguments, help, version, then the TLS values. So
// --help with an unknown --ssl-mode still shows the help, while --help with a stray argument is a
// usage error.
std::variant<TlsSettings, EarlyExit> parseCommandLine(const QByteArrayList& systemArguments) {
    QStringList arguments;
    for (const QByteArray& argument : systemArguments)
        arguments << QString::fromLatin1(argument);
    QCommandLineParser parser;
    const Options options;
    options.addTo(parser);

    // The argument list may be empty, even without a program name; first() must not be called
    // then.
    const QString program = arguments.isEmpty() ? QStringLiteral("Quorvanta")
                                                : QFileInfo(shown(arguments.first())).fileName();
    // Needs the options already added, since the text is built from them. The parser writes this
    // mark for the program's name when no application object exists yet.
    QString helpText = parser.helpText();
    helpText.replace(QLatin1String("<executable_name>"), program);

    // parse() only reports failure, where process() would print and end the program itself; this
    // way the caller gets every outcome as a value.
    if (!parser.parse(arguments))
        return usageError(shown(parser.errorText()), helpText);
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("Unexpected argument '%1'.")
                              .arg(shown(parser.positionalArguments().first())),
                          helpText);
    if (parser.isSet(options.help))
        return EarlyExit{0, helpText, false};
    if (parser.isSet(options.version))
        return EarlyExit{
            0, QStringLiteral("%1 %2\n").arg(program, QStringLiteral(QUORVANTA_VERSION)), false};

    std::variant<TlsSettings, QString> tls = readTls(parser, options);
    if (const QString* why = std::get_if<QString>(&tls))
        return usageError(*why, helpText);
    return std::get<TlsSettings>(tls);
}

// The settings are on the connection before the caller gets the window, which the caller then
// owns.
std::unique_ptr<Tmain> createMainWindow(const TlsSettings& tls) {
    auto window = std::make_unique<Tmain>();
    window->Conexao->setTls(tls);
    return window;
}
