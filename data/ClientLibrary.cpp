// ClientLibrary: loading the MariaDB client library and its functions on the first connection.
#include "data/ClientLibrary.h"

#include "common/Error.h"
#include "data/FailureTexts.h"
#include "data/login/ClearTextLogin.h"
#include "data/login/Sha2Login.h"

#include <QLibrary>

QString ClientLibrary::defaultFileName() {
#ifdef Q_OS_WIN
    return QStringLiteral("libmariadb.dll");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("libmariadb.3.dylib");
#else
    return QStringLiteral("libmariadb.so.3");
#endif
}

std::variant<ClientLibrary, QString> ClientLibrary::load(const QString& fileName) {
    // The QLibrary object going leaves the library loaded: links may outlive any owner.
    QLibrary library(fileName);
    if (!library.load())
        return failure::libraryNotLoaded(fileName, library.errorString());
    ClientLibrary functions;
    QString missing;
#define QUORVANTA_CLIENT_RESOLVE(name)                                                             \
    functions.name = reinterpret_cast<decltype(functions.name)>(library.resolve(#name));           \
    if (!functions.name && missing.isEmpty())                                                      \
        missing = QStringLiteral(#name);
    QUORVANTA_CLIENT_FUNCTIONS(QUORVANTA_CLIENT_RESOLVE)
#undef QUORVANTA_CLIENT_RESOLVE
    if (!missing.isEmpty())
        return failure::libraryFunctionMissing(fileName, missing);
    // On Windows this also starts the sockets the host name resolver needs.
    if (functions.mysql_server_init(0, nullptr, nullptr) != 0)
        return failure::libraryNotStarted(fileName);
    functions.ownMethods = clear_text_login::install(functions) + sha2_login::install(functions);
    // Without the watch a server could name a part of an allowed method, which the library
    // takes for the whole one.
    if (!clear_text_login::watch(functions))
        return failure::libraryCannotShowLogin(fileName);
    return functions;
}

const ClientLibrary& ClientLibrary::get() {
    static const std::variant<ClientLibrary, QString> loaded = load(defaultFileName());
    if (const QString* why = std::get_if<QString>(&loaded))
        throw Error(*why);
    return std::get<ClientLibrary>(loaded);
}
