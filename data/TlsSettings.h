// TlsSettings: how the link protects the login in transit, as the command line asked.
#pragma once

#include <QByteArray>
#include <QString>

// How the link protects the login in transit, with the MySQL clients' names for the modes.
// PREFERRED takes TLS when the server offers it and checks nobody's identity; the VERIFY
// modes check the server's certificate against the given CA (and, for VERIFY_IDENTITY, that
// it names the host), and only they let the login methods that send the password as typed.
// File names are kept as the system gives them, bytes that are no text in the locale included.
struct TlsSettings {
    enum class Mode { Preferred, Required, VerifyCa, VerifyIdentity };
    Mode mode = Mode::Preferred;
    QByteArray ca;     // a file of trusted CA certificates (PEM)
    QByteArray caPath; // a folder of trusted CA certificates under their hashed names
    // The server's RSA public key (PEM), to which the SHA-256 methods' full exchange encrypts
    // the password on a link without TLS; with none given it is refused there.
    QByteArray serverPublicKeyPath;

    bool requiresTls() const { return mode != Mode::Preferred; }
    bool verifiesServer() const { return mode == Mode::VerifyCa || mode == Mode::VerifyIdentity; }
    static QString modeName(Mode mode);
};
