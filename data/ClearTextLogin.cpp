#include "data/ClearTextLogin.h"

#include "data/ClientLibrary.h"
#include "data/ClientPlugin.h"

#include <mysql.h>
#include <mysql/plugin_auth.h>

#include <utility>

namespace clear_text_login {

namespace {

thread_local Attempt* underWay = nullptr;

} // namespace

struct Methods {
    // Whether the attempt under way may send the password as typed; if not, the method is noted
    // and nothing is sent. With certificate checks the library sets TLS up, and ends the login
    // on a certificate it cannot verify, before it sends anything; but with only a CA to check
    // it goes on over plain TCP when the greeting offers no TLS, so that offer is looked at too.
    static Attempt* mayAnswer(const char* method, const MYSQL* mysql) {
        Attempt* attempt = underWay;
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
        return client_plugin::send(vio, QByteArrayView(text.data(), text.size() + 1)) == 0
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

client_plugin::Authentication clearPasswordMethod = client_plugin::authentication(
    "mysql_clear_password", "The password as typed, over a verified link only",
    &Methods::clearPassword);
client_plugin::Authentication dialogMethod = client_plugin::authentication(
    "dialog", "The password question of a dialog login, over a verified link only",
    &Methods::dialog);

// Whether the comma-separated list holds the name whole.
bool listed(QByteArrayView list, QByteArrayView name) {
    for (qsizetype from = 0; from <= list.size();) {
        qsizetype end = list.indexOf(',', from);
        if (end < 0)
            end = list.size();
        if (list.sliced(from, end - from) == name)
            return true;
        from = end + 1;
    }
    return false;
}

} // namespace

const QByteArray& allowedMethods(bool verifiedLink) {
    // The methods the library may answer by sending the password, as typed or to a key the
    // server handed out: only this program's own check the link first.
    static const QByteArrayView guarded =
        "mysql_clear_password,dialog,caching_sha2_password,sha256_password";
    // The library's set of methods is fixed once it is loaded.
    static const QByteArray allowed[2] = {
        [] {
            const QByteArrayList& own = ClientLibrary::get().ownMethods;
            QByteArray methods;
            for (const QByteArray& method :
                 QByteArray(kSafeMethods).split(',') + QByteArray(kClearMethods).split(','))
                if (own.contains(method) || !listed(guarded, method))
                    methods += (methods.isEmpty() ? "" : ",") + method;
            return methods;
        }(),
        QByteArray(kSafeMethods) + ',' + kClearMethods};
    return allowed[verifiedLink];
}

QByteArrayList install(const ClientLibrary& library) {
    return client_plugin::put(library, {&clearPasswordMethod, &dialogMethod});
}

Attempt::Attempt(bool verifiedLink, const QByteArray& password)
    : verifiedLink_(verifiedLink),
      password_(QByteArrayView(password.constData())), // as far as the library would read it
      outer_(std::exchange(underWay, this)) {}

Attempt::~Attempt() {
    underWay = outer_;
}

Attempt* Attempt::current() {
    return underWay;
}

} // namespace clear_text_login
