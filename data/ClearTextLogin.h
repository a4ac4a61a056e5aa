#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>

struct ClientLibrary;

// The two login methods that send the password as typed, mysql_clear_password and dialog, in
// place of the client library's own. They answer only on a link whose server certificate was
// verified; anywhere else they send nothing and note which method the server asked for, which
// the library itself cannot name once the server switched methods in the middle of a login.
namespace clear_text_login {

// Puts this program's methods in the library before it could load its own; the names it took.
// Methods it could not take stay the library's, and only a verified link may use them.
QByteArrayList install(const ClientLibrary& library);

// One login on this thread while it lasts: what the methods may send, and what they met.
class Attempt {
public:
    // password: the caller's, which outlives the attempt.
    Attempt(bool verifiedLink, const QByteArray& password);
    ~Attempt();
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;

    // The method a server asked for where the password may not go as typed.
    QByteArray refusedMethod() const { return refusedMethod_; }
    // A dialog question other than the first password question: this program has no one to
    // ask it of.
    QByteArray unansweredQuestion() const { return unansweredQuestion_; }

private:
    friend struct Methods;
    bool verifiedLink_;
    QByteArrayView password_;
    QByteArray refusedMethod_;
    QByteArray unansweredQuestion_;
    Attempt* outer_;
};

} // namespace clear_text_login
