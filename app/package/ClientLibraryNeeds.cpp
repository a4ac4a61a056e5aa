// The program opens the MySQL client library only when it first connects (QLibrary), so its
// binary names no such library and dpkg-shlibdeps cannot find the package it needs. This module
// is linked against the client library and refers to every function the program opens; from it
// dpkg-shlibdeps derives that dependency. It is built for packaging only and never installed.
#include "data/ClientFunctions.h"

#include <mysql.h>

namespace {
using AnyFunction = void (*)();
}

#define QUORVANTA_CLIENT_ADDRESS(name) reinterpret_cast<AnyFunction>(&::name),
extern "C" const AnyFunction quorvanta_client_functions[] = {
    QUORVANTA_CLIENT_FUNCTIONS(QUORVANTA_CLIENT_ADDRESS)};
#undef QUORVANTA_CLIENT_ADDRESS
