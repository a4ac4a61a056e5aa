// The clear-text login methods and the login watch: what a login may answer and what it noted
// when it refused.
#include "data/login/ClearTextLogin.h"

#include "data/ClientLibrary.h"
#include "data/login/ClientPlugin.h"

#include <mysql.h>
#include <mysql/plugin_auth.h>

#include <optional>
#include <utility>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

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

// The C text at offset in the packet, up to its NUL or the packet's end (the library puts a NUL
// after every packet it reads).
QByteArray textAt(QByteArrayView packet, qsizetype offset) {
    const QByteArrayView rest = packet.sliced(offset);
    const qsizetype end = rest.indexOf('\0');
    return (end < 0 ? rest : rest.first(end)).toByteArray();
}

// The method the library takes from a greeting, worked out as its handshake code does; nothing
// when it refuses the greeting itself.
std::optional<QByteArray> greetingMethod(QByteArrayView greeting) {
    const qsizetype size = greeting.size();
    if (size < 1 || static_cast<unsigned char>(greeting[0]) != PROTOCOL_VERSION)
        return std::nullopt;
    const auto byte = [&](qsizetype at) {
        return at < size ? static_cast<unsigned char>(greeting[at]) : 0u;
    };
    const qsizetype versionEnd = greeting.indexOf('\0', 1);
    qsizetype at = (versionEnd < 0 ? size : versionEnd) + 1;
    at += 4 + 8 + 1; // thread id, the scramble's first part, filler
    unsigned long capabilities = 0;
    unsigned scrambleLength = 0;
    if (at + 1 <= size)
        capabilities = byte(at) | byte(at + 1) << 8;
    if (at + 18 <= size) {
        capabilities |= static_cast<unsigned long>(byte(at + 5) | byte(at + 6) << 8) << 16;
        scrambleLength = byte(at + 7);
    }
    at += 18;
    if (at + 13 > size) // no second part of the scramble: the pre-4.1 method
        return QByteArray("mysql_old_password");
    if (!(capabilities & CLIENT_PLUGIN_AUTH))
        return QByteArray("mysql_native_password");
    const qsizetype name = at - 8 + scrambleLength;
    if (name > size)
        return std::nullopt;
    return textAt(greeting, name);
}

// The method a packet read during the login switches to, if it is a switch: a lone 254 asks for
// the pre-4.1 method.
std::optional<QByteArray> switchMethod(QByteArrayView packet) {
    if (packet.isEmpty() || static_cast<unsigned char>(packet[0]) != 254)
        return std::nullopt;
    if (packet.size() == 1)
        return QByteArray("mysql_old_password");
    return textAt(packet, 1);
}

decltype(&::mysql_get_socket) socketOf = nullptr;

} // namespace

struct Watch {
    // Every read of the client library passes here. While an attempt lasts on this thread, the
    // packets of its link are put together; a method the server names that is not allowed by
    // its whole name, a switch past the most a login takes, or a packet larger than any a
    // login holds, shuts the link before the library answers it, so that nothing is sent.
    static void read(int mode, MYSQL* mysql, const unsigned char* buffer, std::size_t length) {
        Attempt* attempt = underWay;
        if (mode != 0 || !attempt || !buffer || length == 0 ||
            length > static_cast<std::size_t>(1) << 30) // a failed read, or none
            return;
        if (!attempt->link_)
            attempt->link_ = mysql;
        if (attempt->link_ != mysql || attempt->shut_)
            return;
        QByteArray& unread = attempt->unread_;
        unread.append(reinterpret_cast<const char*>(buffer), static_cast<qsizetype>(length));
        while (unread.size() >= 4) {
            const auto* header = reinterpret_cast<const unsigned char*>(unread.constData());
            const qsizetype size = 4 + (header[0] | header[1] << 8 | header[2] << 16);
            // Known by its header, before the library has read (and made room for) all of it.
            if (size - 4 > kLargestPacket) {
                attempt->tooLargePacket_ = size - 4;
                return shut(attempt, mysql);
            }
            if (unread.size() < size)
                return;
            const QByteArrayView packet = QByteArrayView(unread).sliced(4, size - 4);
            const bool greeting = !std::exchange(attempt->greetingRead_, true);
            const auto method = greeting ? greetingMethod(packet) : switchMethod(packet);
            if (method && !listed(attempt->allowed_, *method)) {
                attempt->unusedMethod_ = *method;
                return shut(attempt, mysql);
            }
            if (method)
                attempt->method_ = *method;
            attempt->lastLead_ = packet.isEmpty() ? -1 : static_cast<unsigned char>(packet[0]);
            if (method && !greeting && ++attempt->switches_ > kMostSwitches) {
                attempt->refusedSwitch_ = *method;
                return shut(attempt, mysql);
            }
            unread.remove(0, size);
        }
    }

    static void shut(Attempt* attempt, MYSQL* mysql) {
        attempt->shut_ = true;
        attempt->unread_.clear();
        shutdown(socketOf(mysql), 2);
    }
};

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

bool watch(const ClientLibrary& library) {
    socketOf = library.mysql_get_socket;
    static const bool registered = library.ma_pvio_register_callback(1, &Watch::read) == 0;
    return registered;
}

QByteArrayList install(const ClientLibrary& library) {
    return client_plugin::put(library, {&clearPasswordMethod, &dialogMethod});
}

Attempt::Attempt(bool verifiedLink, const QByteArray& password)
    : verifiedLink_(verifiedLink),
      password_(QByteArrayView(password.constData())), // as far as the library would read it
      allowed_(allowedMethods(verifiedLink)), outer_(std::exchange(underWay, this)) {}

Attempt::~Attempt() {
    underWay = outer_;
}

Attempt* Attempt::current() {
    return underWay;
}

} // namespace clear_text_login
