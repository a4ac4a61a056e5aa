#pragma once

#include "data/ClientFunctions.h"

#include <mysql.h>

#include <QByteArrayList>
#include <QString>

#include <variant>

// The client library, loaded on the first connection instead of with the program: the window
// does not wait for it and its TLS libraries to be loaded, and they take no memory until then.
struct ClientLibrary {
#define QUORVANTA_CLIENT_POINTER(name) decltype(&::name) name = nullptr;
    QUORVANTA_CLIENT_FUNCTIONS(QUORVANTA_CLIENT_POINTER)
#undef QUORVANTA_CLIENT_POINTER
    // The login methods this program answers itself, in place of the library's: those that
    // send the password as typed, and the SHA-256 ones.
    QByteArrayList ownMethods;

    // The library of this platform, loaded and started once; throws Error when it cannot be.
    static const ClientLibrary& get();
    // Loads the library of that file name: its functions, or why it cannot be used.
    static std::variant<ClientLibrary, QString> load(const QString& fileName);
    static QString defaultFileName();
};
