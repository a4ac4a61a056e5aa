#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A listener on 127.0.0.1 for the faults a real server cannot show.
class FakePeer {
public:
    enum class Behaviour {
        Silent,    // accepts and never says anything
        Protocol9, // greets with protocol version 9
        HangUp,    // accepts and closes at once
        FullQueue, // never accepts, with its accept queue already full
        Proxy,     // passes a connection on to a real server, and cuts it (see below)
        Middlebox, // passes a connection on to a real server, reading along (see below)
        // Greets as a MariaDB server that may leave a result's column descriptions out (as it
        // does for prepared statements), accepts any login, answers SET NAMES with OK and any
        // other statement with a result of one column that leaves its description out.
        ResultWithoutColumns,
        // These greet and accept any login, then:
        Protocol11,       // (greeting with protocol version 11) answer every statement with OK
        SilentAfterLogin, // never answer a statement
        MalformedResult,  // answer SET NAMES with OK and any other statement with a result
                          // whose column description breaks off
        AsksForLogin,     // asks for a login method of its choice (see below)
        PartialGreeting,  // sends the first half of a greeting and then nothing
        EmptyPacket,      // sends a first packet of length 0 and then nothing
    };

    // A peer that poses as a server and asks the client for a login method, over the clear
    // link or over TLS with the given certificate, keeping every byte the client sent it
    // (decrypted, once TLS is up). After the login it answers OK to every command.
    // caching_sha2_password and sha256_password are played as a MySQL server plays them: the
    // full exchange (or the fast path), handing out its RSA public key to a client that asks,
    // and decrypting an encrypted password with its private key.
    struct LoginAsk {
        std::string method;    // the login method it asks for
        bool inSwitch = false; // false: named in the greeting; true: a switch after a native start
        std::string certificate; // PEM files; empty: it offers no TLS
        std::string key;
        // What a dialog switch asks: the kind byte (4: a password question, 2: any other; +1 on
        // the last one), then the prompt.
        std::string question = "\x05Password: ";
        // A second question a dialog switch asks once the first is answered; empty: none.
        std::string nextQuestion = std::string();
        std::string version = "5.7.99-fake"; // the server version its greeting names
        // With inSwitch, the method its greeting names before it switches.
        std::string greetingMethod = "mysql_native_password";
        // With inSwitch, the methods it switches to after the login packet, in order, each
        // after the client's answer to the one before and each with a scramble of its own;
        // empty: method alone. The last one is sent again after each further answer, as
        // often as repeatLast says (a server that switches for as long as the client answers).
        std::vector<std::string> switches = {};
        int repeatLast = 0;
        // Bytes it adds at the end of each switch.
        std::size_t switchPadding = 0;
        // caching_sha2_password: whether the server's cache knows the account (the fast path)
        // instead of asking for the full exchange.
        bool cached = false;
        // caching_sha2_password: the fast path's digest answered with the server's public key,
        // which the client never asked for, instead of the cache's verdict.
        bool unaskedKey = false;
        // The account's password, when the fast path's answer is to be checked against it.
        std::string password = std::string();
        // The peer's RSA private key (PEM) for the SHA-256 methods; empty: it has none.
        std::string rsaKey = std::string();
        // Where it stops answering, holding the link open and reading whatever comes.
        enum class Silence {
            Never,
            BeforeTls,      // after the client's request for TLS, before answering its hello
            InTlsHandshake, // after the first part of its first TLS answer
            AtLogin,        // when the login has arrived (inside TLS when it offers TLS)
            AtSetNames,     // at the first command after the login
            AtOpen,         // at the second one
            // After the login, a switch that does not end: a byte a second for 90 seconds,
            // then the link closes (inside TLS when it offers TLS).
            Dribbling,
        };
        Silence silentAt = Silence::Never;
        // Where it sends its bytes one at a time, dripMs apart, at the level of the socket (so
        // inside a TLS record, which the client cannot read before it is whole): its whole side
        // of the TLS handshake; after the login packet, a switch of the login method of some
        // 1500 bytes; or the answer to the second command after the login (the first is SET
        // NAMES), an OK of some 1500 bytes. Each of those is one TLS record (one write without
        // TLS). It stops when the client closes the link.
        enum class Drip { Never, TlsHandshake, SwitchInOneRecord, AnswerInOneRecord };
        Drip drip = Drip::Never;
        int dripMs = 0;
        // The answer to the first command after the login (SET NAMES) goes out in one write with
        // an OK for the next command (one row affected), ahead of it; that command then gets
        // no answer of its own.
        bool answerAhead = false;
    };

    // A proxy that records the client's bursts: the bytes it sent between two answers of the
    // server. Each is kept as where in the client's stream it began.
    struct Recording {};
    // A proxy that passes the client's first bytes on, and drops both sides when the client
    // sends one more. Bytes, not packets: it cuts a link with TLS as well as one without.
    struct CutAfterBytes {
        std::size_t bytes;
    };

    // onAccept runs on the peer's own thread as each connection arrives, while the client waits.
    explicit FakePeer(Behaviour behaviour, std::function<void()> onAccept = {});
    // Proxies to the server at upstreamPort.
    FakePeer(int upstreamPort, Recording);
    FakePeer(int upstreamPort, CutAfterBytes cut);
    // A proxy that passes everything on, its upstream connections coming from sourceAddress
    // (an address of 127.0.0.0/8 other than 127.0.0.1), as if the client were another host.
    FakePeer(int upstreamPort, const char* sourceAddress);
    // A middlebox in front of the server at upstreamPort: passes everything both ways and keeps
    // what the client sent (received()); with hideTls it clears the offer of TLS (CLIENT_SSL)
    // in the server's greeting, as an attacker on the path who wants the login in the clear.
    struct Middlebox {
        bool hideTls = false;
    };
    FakePeer(int upstreamPort, Middlebox middlebox);
    explicit FakePeer(LoginAsk ask);
    // A proxy to the server at upstreamPort that drops both sides instead of passing on the
    // first statement that begins with cut.statement (a link without TLS: it reads packets).
    struct CutBefore {
        std::string statement;
    };
    FakePeer(int upstreamPort, CutBefore cut);
    // A proxy that passes everything both ways until fallSilent(); from then on it passes
    // nothing more the one way (it reads and drops it) and holds both links open, as a dropped
    // VPN does, until the client closes its link, which it then passes on. Bytes, not packets:
    // it works with TLS as well as without.
    enum class Swallow {
        Statements, // what the client sends: the server never sees it
        Answers,    // what the server sends: the server runs the statement, the client never
                    // hears of it
    };
    struct GoesSilent {
        Swallow what;
    };
    FakePeer(int upstreamPort, GoesSilent silent);
    void fallSilent() { silent_ = true; }
    // A proxy that passes everything both ways until hangUp(); then it closes the client's
    // link, with a FIN or a reset, either at once or when the server next sends something
    // (which it does not pass on: the server ran the statement, the client never hears of it).
    // Bytes, not packets: it works with TLS as well as without.
    struct HangsUp {};
    enum class HangUp { Fin, Reset };
    FakePeer(int upstreamPort, HangsUp);
    void hangUp(HangUp how, bool atNextAnswer) {
        resetOnHangUp_ = how == HangUp::Reset;
        (atNextAnswer ? hangUpAtAnswer_ : hangUpNow_) = true;
    }
    // Proxies that pass everything both ways through a Unix socket, which a thread in another
    // network namespace can reach: one that listens on the socket's path for the server at
    // upstreamPort, and one on 127.0.0.1 for the socket at upstreamPath. Each link is served on
    // a thread of its own, so that several can be open at once.
    struct UnixListener {
        std::string path;
    };
    struct UnixUpstream {
        std::string path;
    };
    FakePeer(int upstreamPort, UnixListener listener);
    explicit FakePeer(UnixUpstream upstream);
    ~FakePeer();
    FakePeer(const FakePeer&) = delete;
    FakePeer& operator=(const FakePeer&) = delete;

    int port() const { return port_; }
    // How many packets the greeting peers have read from their clients.
    int packetsRead() const { return packetsRead_; }
    // Everything the clients sent so far, in order.
    std::string received() const;
    // Whether a client asked a greeting peer for TLS.
    bool tlsRequested() const { return tlsRequested_; }
    // A recording proxy: where each burst of its clients began in their streams, in order.
    std::vector<std::size_t> bursts() const;
    // The password a client sent encrypted to the peer's RSA key, decrypted; empty: none.
    std::string decrypted() const;
    // Whether a client asked the peer for its RSA public key.
    bool keyRequested() const { return keyRequested_; }

private:
    void run();
    int connectUpstream() const;
    void proxy(int client);
    void cutBeforeStatement(int client);
    void serve(int client);
    void askForLogin(int client);
    // Sends nothing more, reading and dropping what comes, until the client closes.
    void holdSilent(int client);
    // Sends these bytes one at a time, dripMs apart; false when the client closed meanwhile.
    bool drip(int client, const std::string& bytes);
    // Closes the client's link as hangUp() asked.
    void hangUpOn(int client);
    void passAlong(int client);
    // The SHA-256 methods' exchange after the client's first answer; false: the login failed.
    bool sha256Exchange(const std::string& method, const std::string& first,
                        const std::string& scramble,
                        const std::function<bool(std::string&)>& readPacket,
                        const std::function<void(const std::string&)>& writePacket);

    Behaviour behaviour_;
    std::function<void()> onAccept_;
    int upstreamPort_ = 0;
    std::size_t cutAfter_ = static_cast<std::size_t>(-1); // the most: never cut
    const char* sourceAddress_ = nullptr;
    Middlebox middlebox_;
    std::atomic<int> packetsRead_{0};
    std::atomic<bool> tlsRequested_{false};
    LoginAsk ask_;
    mutable std::mutex receivedMutex_;
    std::string received_;
    std::vector<std::size_t> bursts_;
    std::string decrypted_;
    std::atomic<bool> keyRequested_{false};
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> held_;
    std::string cutBefore_; // the payload of the COM_QUERY packet not passed on begins with it
    std::optional<Swallow> swallow_;
    std::atomic<bool> silent_{false};
    std::atomic<bool> resetOnHangUp_{false};
    std::atomic<bool> hangUpNow_{false};
    std::atomic<bool> hangUpAtAnswer_{false};
    std::string upstreamPath_; // a Unix socket to pass on to, in place of upstreamPort_
    bool threadPerLink_ = false;
    std::vector<std::thread> links_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A port on 127.0.0.1 that nothing listens on.
int closedPort();

// A self-signed certificate for 127.0.0.1 and its key, PEM files in a folder of their own that
// goes with the object: for a peer that offers TLS where whose certificate it is does not matter.
class PeerCertificate {
public:
    PeerCertificate();
    ~PeerCertificate();
    PeerCertificate(const PeerCertificate&) = delete;
    PeerCertificate& operator=(const PeerCertificate&) = delete;

    const std::string& certificate() const { return certificate_; }
    const std::string& key() const { return key_; }

private:
    std::string dir_;
    std::string certificate_;
    std::string key_;
};
