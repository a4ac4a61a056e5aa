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
        AsksForLogin, // asks for a login method of its choice (see below)
    };

    // A peer that poses as a server and asks the client for a login method, over the clear
    // link or over TLS with the given certificate, keeping every byte the client sent it
    // (decrypted, once TLS is up). After the login it answers OK to every command.
    struct LoginAsk {
        std::string method;      // the login method it asks for
        bool inSwitch = false;   // false: named in the greeting; true: a switch after a native start
        std::string certificate; // PEM files; empty: it offers no TLS
        std::string key;
    };

    // onAccept runs on the peer's own thread as each connection arrives, while the client waits.
    explicit FakePeer(Behaviour behaviour, std::function<void()> onAccept = {});
    // A proxy to the server at upstreamPort that drops both sides instead of passing on the
    // client's packet number cutAt (1: the login, 2: the first statement, and so on).
    FakePeer(int upstreamPort, int cutAt);
    explicit FakePeer(LoginAsk ask);
    ~FakePeer();
    FakePeer(const FakePeer&) = delete;
    FakePeer& operator=(const FakePeer&) = delete;

    int port() const { return port_; }
    // Everything the clients sent so far, in order.
    std::string received() const;

private:
    void run();
    void proxy(int client);
    void askForLogin(int client);

    Behaviour behaviour_;
    std::function<void()> onAccept_;
    int upstreamPort_ = 0;
    int cutAt_ = 0;
    LoginAsk ask_;
    mutable std::mutex receivedMutex_;
    std::string received_;
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> held_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A port on 127.0.0.1 that nothing listens on.
int closedPort();
