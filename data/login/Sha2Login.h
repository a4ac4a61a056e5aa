// The SHA-256 login methods (caching_sha2_password, sha256_password) answered by this program.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <optional>

struct ClientLibrary;

// The two SHA-256 login methods, caching_sha2_password and sha256_password, in place of the
// client library's own. Their full exchange sends the password itself: over TLS inside the
// session, and on a link without TLS only encrypted to the server's RSA public key in the file
// the operator gave (the library's MYSQL_SERVER_PUBLIC_KEY option). They never ask the server
// for its key, which an impostor would hand out as readily; without a key file they send
// nothing and note the method in the login's attempt. (The library's own methods take a link
// for TLS whenever TLS was asked for, offered or not, and fetch the key from the server.)
namespace sha2_login {

// Puts this program's methods in the library before it could load its own; the names it took.
QByteArrayList install(const ClientLibrary& library);

// Why the file cannot serve as the server's RSA public key (PEM); nothing when it can. path:
// the file's name as the system gives it.
std::optional<QString> unusableKey(const QByteArray& path);

} // namespace sha2_login
