#include "data/ClearTextLogin.h"

#include "data/ClientLibrary.h"

#include <mysql.h>
#include <mysql/plugin_auth.h>

#include <utility>

namespace clear_text_login {

namespace {

// The library's plugin header (mysql/client_plugin.h) includes one the platform's package does
// not ship; these are its authentication plugin's layout and numbers, which are part of the ABI.
struct AuthenticationPlugin {
    MYSQL_CLIENT_PLUGIN_HEADER
    int (*authenticate_user)(MYSQL_PLUGIN_VIO* vio, MYSQL* mysql);
};
constexpr int kAuthenticationPlugin = 2;
constexpr unsigned kAuthenticationInterface = 0x0100;

thread_local Attempt* current = nullptr;

} // namespace

struct Methods {
    // Whether the attempt under way may send the password as typed; if not, the method is noted
    // and nothing is sent. With certificate checks the library sets TLS up, and ends the login
    // on a certificate it cannot verify, before it sends anything; but with only a CA to check
    // it goes on over plain TCP when the greeting offers no TLS, so that offer is looked at too.
    static Attempt* mayAnswer(const char* method, const MYSQL* mysql) {
        Attempt* attempt = current;
        if (!attempt)
            return nullptr;
        if (!attempt->verifiedLink_ || !(mysql->server_capabilities & CLIENT_SSL)) {
            attempt->refusedMethod_ = method;
            return nullptr;
        }
        return attempt;
    }

    static int send(MYSQL_PLUGIN_VIO* vio, QByteArrayView text) {
        // With the NUL that ends it, as the server reads it.
        return vio->write_packet(vio, reinterpret_cast<const unsigned char*>(text.constData()),
                                 static_cast<int>(text.size() + 1)) == 0
                   ? CR_OK
                   : CR_ERROR;
    }

    static int clearPassword(MYSQL_PLUGIN_VIO* vio, MYSQL* mysql) {
        Attempt* attempt = mayAnswer("mysql_clear_password", mysql);
        return attempt ? send(vio, attempt->password_) : CR_ERROR;
    }

    // The server sends questions, each led by a byte: its kind in the upper bits (2: a password
    // question) and 1 on the last one; a packet led by 0 or 254 ends the dialog. The password
    // answers the first question when that asks for it; there is no one to ask anything else.
    static int dialog(MYSQL_PLUGIN_VIO* vio, MYSQL* mysql) {
        Attempt* attempt = mayAnswer("dialog", mysql);
        if (!attempt)
            return CR_ERROR;
        for (bool first = true;; first = false) {
            unsigned char* packet = nullptr;
            const int length = vio->read_packet(vio, &packet);
            if (length <= 0)
                return CR_ERROR;
            if (packet[0] == 0 || packet[0] == 254)
                return CR_OK_HANDSHAKE_COMPLETE;
            const unsigned char kind = packet[0];
            if (!first || (kind >> 1) != 2 || attempt->password_.isEmpty()) {
                attempt->unansweredQuestion_ =
                    QByteArray(reinterpret_cast<const char*>(packet) + 1, length - 1);
                return CR_ERROR;
            }
            if (send(vio, attempt->password_) != CR_OK)
                return CR_ERROR;
            if (kind & 1)
                return CR_OK;
        }
    }
};

namespace {

AuthenticationPlugin method(const char* name, const char* description,
                            int (*authenticate)(MYSQL_PLUGIN_VIO*, MYSQL*)) {
    AuthenticationPlugin plugin{};
    plugin.type = kAuthenticationPlugin;
    plugin.interface_version = kAuthenticationInterface;
    plugin.name = name;
    plugin.author = "Quorvanta";
    plugin.desc = description;
    plugin.version[0] = 1;
    plugin.license = "Proprietary";
    plugin.authenticate_user = authenticate;
    return plugin;
}

AuthenticationPlugin clearPasswordMethod =
    method("mysql_clear_password", "The password as typed, over a verified link only",
           &Methods::clearPassword);
AuthenticationPlugin dialogMethod =
    method("dialog", "The password question of a dialog login, over a verified link only",
           &Methods::dialog);

} // namespace

QByteArrayList install(const ClientLibrary& library) {
    QByteArrayList taken;
    MYSQL* scratch = library.mysql_init(nullptr);
    if (!scratch)
        return taken;
    for (AuthenticationPlugin* own : {&clearPasswordMethod, &dialogMethod}) {
        auto* plugin = reinterpret_cast<st_mysql_client_plugin*>(own);
        // Already in the library: ours from an earlier load, or its own built in.
        if (library.mysql_client_register_plugin(scratch, plugin) == plugin ||
            library.mysql_client_find_plugin(scratch, own->name, kAuthenticationPlugin) == plugin)
            taken.append(own->name);
    }
    library.mysql_close(scratch);
    return taken;
}

Attempt::Attempt(bool verifiedLink, const QByteArray& password)
    : verifiedLink_(verifiedLink),
      password_(QByteArrayView(password.constData())), // as far as the library would read it
      outer_(std::exchange(current, this)) {}

Attempt::~Attempt() {
    current = outer_;
}

} // namespace clear_text_login
