// The login methods that send the password as typed (mysql_clear_password, dialog), answered
// by this program only on a verified link, and the watch on every login's methods.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QString>

struct ClientLibrary;
struct st_mysql;

// The two login methods that send the password as typed, mysql_clear_password and dialog, in
// place of the client library's own. They answer only on a link whose server certificate was
// verified; anywhere else they send nothing and note which method the server asked for, which
// the library itself cannot name once the server switched methods in the middle of a login.
namespace clear_text_login {

// The login methods that never show the password to the peer, and the two that send it as
// typed, which only a peer whose certificate was verified may ask for.
inline constexpr const char* kSafeMethods =
    "mysql_native_password,caching_sha2_password,sha256_password,ed25519,client_ed25519";
inline constexpr const char* kClearMethods = "mysql_clear_password,dialog";

// Puts this program's methods in the library before it could load its own; the names it took.
// Methods it could not take stay the library's, and only a verified link may use them.
QByteArrayList install(const ClientLibrary& library);
// Starts the watch on every login's methods (below); false when the library cannot show it
// what it reads.
bool watch(const ClientLibrary& library);

// The methods a link may log in with, comma-separated: this program's own wherever it has
// them; the library's clear-text ones, and the SHA-256 ones this program could not take, only
// on a verified link. The library must be loaded.
const QByteArray& allowedMethods(bool verifiedLink);

// One login on this thread while it lasts: what the methods may send, and what they met.
// While it lasts every method the server names, in its greeting or in a switch, is checked
// against the allowed ones by its whole name; for any other the link is shut before the
// library answers it, and the name kept. (The library is given no list of allowed methods:
// its own refusal of a switch reads the greeting's buffer, which a long switch has freed.)
// A server may switch methods again, or back to the greeting's, as MariaDB does for an account
// with several methods (IDENTIFIED VIA a OR b), and each method answers every time it is asked.
// A login takes kMostSwitches switches at most, so that no server keeps it going by switching
// (and collects answers to scrambles it chose): the link is shut on the next one.
inline constexpr int kMostSwitches = 16;
// The largest packet a login holds: greetings, switches, questions and RSA keys take a few
// kilobytes at most. A larger one ends the login before the library makes room for it.
inline constexpr qsizetype kLargestPacket = 65536;

class Attempt {
public:
    // password: the caller's, which outlives the attempt. The library must be loaded.
    Attempt(bool verifiedLink, const QByteArray& password);
    ~Attempt();
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;

    // The attempt under way on this thread, if any.
    static Attempt* current();

    // The method a server asked for where the password may not go as typed.
    QByteArray refusedMethod() const { return refusedMethod_; }
    // A dialog question other than the first password question: this program has no one to
    // ask it of.
    QByteArray unansweredQuestion() const { return unansweredQuestion_; }
    // A method the server named that is not allowed on this link; null: none.
    QByteArray unusedMethod() const { return unusedMethod_; }
    // The switch past the most a login takes (kMostSwitches); null: none.
    QByteArray refusedSwitch() const { return refusedSwitch_; }
    // The size of a packet larger than kLargestPacket that the server sent; 0: none.
    qsizetype tooLargePacket() const { return tooLargePacket_; }
    // A method that got an answer it did not ask for (a key it never requested, say); null:
    // none.
    QByteArray unaskedAnswerTo() const { return unaskedAnswerTo_; }
    // A SHA-256 method whose full exchange, on a link without TLS, needed a key file.
    QByteArray keyNeededBy() const { return keyNeededBy_; }
    // Why the password could not be encrypted to the given key file; empty: it could.
    QString keyProblem() const { return keyProblem_; }

    // The method the server named last (in its greeting or a switch), and whether the last
    // packet it sent was more data for that method (led by 1): when the library ends the login
    // on it, it was an answer the method did not ask for.
    QByteArray method() const { return method_; }
    bool lastWasMoreData() const { return lastLead_ == 1; }
    void noteUnaskedAnswer(QByteArrayView method) { unaskedAnswerTo_ = method.toByteArray(); }
    void noteKeyNeeded(QByteArrayView method) { keyNeededBy_ = method.toByteArray(); }
    void noteKeyProblem(const QString& why) { keyProblem_ = why; }

private:
    friend struct Methods;
    friend struct Watch;
    bool verifiedLink_;
    QByteArrayView password_;
    QByteArrayView allowed_;
    QByteArray refusedMethod_;
    QByteArray unansweredQuestion_;
    QByteArray unusedMethod_;
    QByteArray refusedSwitch_;
    qsizetype tooLargePacket_ = 0;
    QByteArray unaskedAnswerTo_;
    QByteArray keyNeededBy_;
    QString keyProblem_;
    // The link watched (the first one read from while the attempt lasts), the bytes read from
    // it that do not yet make a whole packet, whether its greeting has gone by, how often the
    // server switched methods, and whether the link was shut.
    st_mysql* link_ = nullptr;
    QByteArray unread_;
    bool greetingRead_ = false;
    int switches_ = 0;
    QByteArray method_;
    int lastLead_ = -1;
    bool shut_ = false;
    Attempt* outer_;
};

} // namespace clear_text_login
