#pragma once

#include <atomic>
#include <functional>
#include <mutex>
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
    };

    // A peer that poses as a server and asks the client for a login method, over the clear
    // link or over TLS with the given certificate, keeping every byte the client sent it
    // (decrypted, once TLS is up). After the login it answers OK to every command.
    struct LoginAsk {
        std::string method;      // the login method it asks for
        bool inSwitch = false;   // false: named in the greeting; true: a switch after a native start
        std::string certificate; // PEM files; empty: it offers no TLS
        std::string key;
        // What a dialog switch asks: the kind byte (4: a password question, 2: any other; +1 on
        // the last one), then the prompt.
        std::string question = "\x05Password: ";
        // A second question a dialog switch asks once the first is answered; empty: none.
        std::string nextQuestion = std::string();
        std::string version = "5.7.99-fake"; // the server version its greeting names
    };

    // onAccept runs on the peer's own thread as each connection arrives, while the client waits.
    explicit FakePeer(Behaviour behaviour, std::function<void()> onAccept = {});
    // A proxy to the server at upstreamPort that drops both sides instead of passing on the
    // client's packet number cutAt (1: the login, 2: the first statement, and so on).
    FakePeer(int upstreamPort, int cutAt);
    // A proxy that passes everything on, its upstream connections coming from sourceAddress
    // (an address of 127.0.0.0/8 other than 127.0.0.1), as if the client were another host.
    FakePeer(int upstreamPort, const char* sourceAddress);
    explicit FakePeer(LoginAsk ask);
    // A proxy to the server at upstreamPort that drops both sides instead of passing on the
    // first statement that begins with cut.statement (a link without TLS: it reads packets).
    struct CutBefore {
        std::string statement;
    };
    FakePeer(int upstreamPort, CutBefore cut);
    ~FakePeer();
    FakePeer(const FakePeer&) = delete;
    FakePeer& operator=(const FakePeer&) = delete;

    int port() const { return port_; }
    // How many packets the greeting peers have read from their clients.
    int packetsRead() const { return packetsRead_; }
    // Everything the clients sent so far, in order.
    std::string received() const;

private:
    void run();
    void proxy(int client);
    void cutBeforeStatement(int client);
    void serve(int client);
    void askForLogin(int client);

    Behaviour behaviour_;
    std::function<void()> onAccept_;
    int upstreamPort_ = 0;
    int cutAt_ = 0;
    const char* sourceAddress_ = nullptr;
    std::atomic<int> packetsRead_{0};
    LoginAsk ask_;
    mutable std::mutex receivedMutex_;
    std::string received_;
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> held_;
    std::string cutBefore_; // the payload of the COM_QUERY packet not passed on begins with it
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A port on 127.0.0.1 that nothing listens on.
int closedPort();
