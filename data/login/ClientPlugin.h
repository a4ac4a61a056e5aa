// The glue that puts this program's login methods in the client library as its plugins.
#pragma once

#include <mysql.h>
#include <mysql/plugin_auth.h>

#include <QByteArrayList>

#include <initializer_list>

struct ClientLibrary;

// Login methods of this program's own, put in the client library in place of its plugins.
namespace client_plugin {

// The library's plugin header (mysql/client_plugin.h) includes one the platform's package does
// not ship; these are its authentication plugin's layout and numbers, which are part of the ABI.
struct Authentication {
    MYSQL_CLIENT_PLUGIN_HEADER
    int (*authenticate_user)(MYSQL_PLUGIN_VIO* vio, MYSQL* mysql);
};

Authentication authentication(const char* name, const char* description,
                              int (*authenticate)(MYSQL_PLUGIN_VIO*, MYSQL*));

// Registers the methods with the library; the names it now answers with them. A name it
// already has (its own built in, or loaded) stays its own.
QByteArrayList put(const ClientLibrary& library, std::initializer_list<Authentication*> methods);

// Sends one packet of the login: 0 when it went.
inline int send(MYSQL_PLUGIN_VIO* vio, QByteArrayView bytes) {
    return vio->write_packet(vio, reinterpret_cast<const unsigned char*>(bytes.data()),
                             static_cast<int>(bytes.size()));
}

} // namespace client_plugin
