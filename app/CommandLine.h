#pragma once

#include "data/Connection.h"

#include <QByteArrayList>
#include <QString>

#include <memory>
#include <variant>

class Tmain;

// The program ends before any window: the text goes to the terminal with this exit code.
struct EarlyExit {
    int code = 0;
    QString text;
    bool toStandardError = false;
};

// Reads the program's options (the MySQL clients' TLS options, their server key option,
// --help and --version): the TLS settings for the connection, or the reason to end at once.
// arguments: as the system gives them (argv), arguments[0] being the program.
std::variant<TlsSettings, EarlyExit> parseCommandLine(const QByteArrayList& arguments);

// The main window as the program starts it, with the command line's TLS settings on its
// connection.
std::unique_ptr<Tmain> createMainWindow(const TlsSettings& tls);
