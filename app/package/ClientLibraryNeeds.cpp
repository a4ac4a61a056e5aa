// The program opens the MySQL client library only when it first connects (QLibrary), and
// OpenSSL's libcrypto only when a server's key file is used, so its binary names neither library
// and dpkg-shlibdeps cannot find the packages it needs. This module is linked against both and
// refers to every function the program opens; from it dpkg-shlibdeps derives those
// dependencies. It is built for packaging only and never installed.
#include "data/ClientFunctions.h"
#include "data/KeyFunctions.h"

#include <mysql.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace {
using AnyFunction = void (*)();
}

#define QUORVANTA_CLIENT_ADDRESS(name) reinterpret_cast<AnyFunction>(&::name),
extern "C" const AnyFunction quorvanta_client_functions[] = {
    QUORVANTA_CLIENT_FUNCTIONS(QUORVANTA_CLIENT_ADDRESS)};
extern "C" const AnyFunction quorvanta_key_functions[] = {
    QUORVANTA_KEY_FUNCTIONS(QUORVANTA_CLIENT_ADDRESS)};
#undef QUORVANTA_CLIENT_ADDRESS
