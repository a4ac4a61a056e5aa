#include "FakePeer.h"
#include "TestPorts.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace {

// TestPorts binds the socket and writes the port number through the pointer; the destructor hands
// that number back. The caller owns the returned descriptor.
int listenOnLoopback(int backlog, int* port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    TestPorts::bindListener(fd, port);
    listen(fd, backlog);
    return fd;
}

// The length goes out lowest byte first in three bytes: a payload of 300 bytes (0x12C) gives 2C 01
// 00. MSG_NOSIGNAL makes a send to a client that has gone fail quietly; without it SIGPIPE would
// end the whole test process.
void sendPacket(int fd, unsigned char sequence, const std::string& payload) {
    const auto size = payload.size();
    const unsigned char header[4] = {static_cast<unsigned char>(size),
                                     static_cast<unsigned char>(size >> 8),
                                     static_cast<unsigned char>(size >> 16), sequence};
    send(fd, header, 4, MSG_NOSIGNAL);
    send(fd, payload.data(), size, MSG_NOSIGNAL);
}

// A greeting of the version-10 layout, whatever version byte it announces: enough for the
// client library to log in with mysql_native_password, without TLS. A MariaDB greeting drops
// the first flag (CLIENT_MYSQL) and offers MariaDB's own capabilities, here only the one that
// lets a result leave its column descriptions out.
std::string greeting(unsigned char version, bool mariadbCapabilities = false) {
    // The layout is positional, so each field must keep its length. The explicit sizes given to
    // the strings keep their NUL bytes, at which a plain literal would end.
    std::string g(1, static_cast<char>(version));
    // The library takes a server for MariaDB by its version text.
    g += mariadbCapabilities ? std::string("5.5.5-10.11.0-MariaDB-fake\0", 27)
                             : std::string("5.5.5-10.11.0-fake\0", 19);
    g += std::string("\x07\x00\x00\x00", 4); // connection id
    g += std::string("abcdefgh\0", 9);       // scramble, first part
    // Protocol 4.1, plugin auth, multi results.
    const unsigned capabilities = mariadbCapabilities ? 0x000ba30e : 0x000ba30f;
    // The flags are split: the two low bytes stand here, the two high ones after the character set
    // and the status. 0x000ba30f goes out as 0f a3, then later 0b 00.
    g += static_cast<char>(capabilities & 0xff);
    g += static_cast<char>((capabilities >> 8) & 0xff);
    g += '\x08';                     // latin1
    g += std::string("\x02\x00", 2); // autocommit
    g += static_cast<char>((capabilities >> 16) & 0xff);
    g += static_cast<char>((capabilities >> 24) & 0xff);
    // 0x15 is 21: the 8 scramble bytes above, the 12 below and the closing NUL.
    g += '\x15'; // scramble length
    // Ten reserved bytes in MySQL's layout; MariaDB uses the last four for its own capabilities,
    // hence the split into 6 and 4.
    g += std::string(6, '\0');
    g += mariadbCapabilities ? std::string("\x10\x00\x00\x00", 4) // MARIADB_CLIENT_CACHE_METADATA
                             : std::string(4, '\0');
    g += std::string("ijklmnopqrst\0", 13); // scramble, second part
    g += std::string("mysql_native_password\0", 22);
    return g;
}

// An OK packet: the zero that marks it, no affected rows, no insert id, status 2 (autocommit) and
// no warnings. The size is spelled out because the text begins with a NUL.
const std::string kOk("\x00\x00\x00\x02\x00\x00\x00", 7);

// What a client answered its login method with inside the login packet (HandshakeResponse41),
// as its capability flags say it is written.
std::string authResponse(const std::string& login) {
    // The packet opens with 32 fixed bytes (flags, packet limit, character set, filler) and the
    // user name follows, so anything shorter than 33 bytes holds no name and no answer.
    if (login.size() < 33)
        return {};
    const auto* bytes = reinterpret_cast<const unsigned char*>(login.data());
    const unsigned capabilities = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24;
    std::size_t at = login.find('\0', 32);
    // Steps over the name's closing NUL to the first byte of the answer; a packet that ends there
    // has none.
    if (at == std::string::npos || ++at >= login.size())
        return {};
    std::size_t length = 0;
    if (capabilities & 0x200000) { // a length-encoded answer
        // Below 251 the byte is the length itself; 0xfc says that two bytes of length follow, so
        // fc 2c 01 means 300. The wider forms count as no answer.
        if (bytes[at] < 251) {
            length = bytes[at];
            at += 1;
        } else if (bytes[at] == 0xfc && at + 3 <= login.size()) {
            length = bytes[at + 1] | bytes[at + 2] << 8;
            at += 3;
        } else {
            return {};
        }
    } else if (capabilities & 0x8000) { // one length byte
        length = bytes[at];
        at += 1;
    } else {
        // The oldest form ends at a NUL. When there is none the length comes out huge, and substr
        // below stops at the end of the packet.
        length = login.find('\0', at) - at;
    }
    // The checks above keep the start within the packet, so substr cannot throw; a length that
    // claims more than was sent is cut to what is there.
    return login.substr(at, length);
}

// The fast path's answer of caching_sha2_password, as the server works it out:
// SHA256(password) XOR SHA256(SHA256(SHA256(password)) + scramble).
std::string fastAnswer(const std::string& password, const std::string& scramble) {
    // The scramble must come without its closing NUL, 20 bytes here, since one byte more changes
    // the third hash and with it the whole answer. The result is 32 bytes long.
    unsigned char first[SHA256_DIGEST_LENGTH], second[SHA256_DIGEST_LENGTH],
        third[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(password.data()), password.size(), first);
    SHA256(first, sizeof first, second);
    std::string salted(reinterpret_cast<const char*>(second), sizeof second);
    salted += scramble;
    SHA256(reinterpret_cast<const unsigned char*>(salted.data()), salted.size(), third);
    std::string answer(sizeof first, '\0');
    for (std::size_t i = 0; i < sizeof first; ++i)
        answer[i] = static_cast<char>(first[i] ^ third[i]);
    return answer;
}

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The result is null when the file cannot be opened or holds no readable key, so callers must test
// it before use.
Key privateKey(const std::string& file) {
    Key key(nullptr, EVP_PKEY_free);
    if (FILE* f = std::fopen(file.c_str(), "r")) {
        key.reset(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
        std::fclose(f);
    }
    return key;
}

// The key's public half in PEM, as a server hands it out.
std::string publicPem(EVP_PKEY* key) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PUBKEY(bio.get(), key);
    char* data = nullptr;
    // The pointer leads into the BIO's own memory, which goes when bio is freed; the return copies
    // the text out before that.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// A password encrypted to the key (RSA OAEP), decrypted and freed of the scramble it was mixed
// with and of its closing NUL; nothing when it was not encrypted to this key.
std::optional<std::string> decryptPassword(EVP_PKEY* key, const std::string& sealed,
                                           const std::string& scramble) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
    // The first decryption has no output buffer and only asks how large one must be. The second
    // writes the text and sets size to its true length, which is shorter because the padding is
    // gone.
    std::size_t size = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
    if (!context || EVP_PKEY_decrypt_init(context.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
        EVP_PKEY_decrypt(context.get(), nullptr, &size, in, sealed.size()) <= 0)
        return std::nullopt;
    std::string plain(size, '\0');
    if (EVP_PKEY_decrypt(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &size, in,
                         sealed.size()) <= 0)
        return std::nullopt;
    plain.resize(size);
    // The client mixed the password by XOR with the scramble, starting over at its end, and the
    // same step undoes it: with 20 bytes of scramble, byte 20 meets scramble[0] again. The
    // scramble must not be empty.
    for (std::size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<char>(plain[i] ^ scramble[i % scramble.size()]);
    // The client seals the closing NUL along with the password, so another last byte means a wrong
    // scramble. A lone NUL is an empty password, which is a result and differs from nothing.
    if (plain.empty() || plain.back() != '\0')
        return std::nullopt;
    plain.pop_back();
    return plain;
}

} // namespace

// The thread starts last, when listener_ and port_ are set, because run() reads them at once; the
// other constructors keep the same order. onAccept is called on the peer's thread, not on the
// caller's.
FakePeer::FakePeer(Behaviour behaviour, std::function<void()> onAccept)
    : behaviour_(behaviour), onAccept_(std::move(onAccept)) {
    listener_ = listenOnLoopback(behaviour == Behaviour::FullQueue ? 0 : 8, &port_);
    if (behaviour == Behaviour::FullQueue) {
        // With a backlog of 0 the queue holds one connection; two fillers make sure it is full,
        // so the kernel drops every further SYN and the client's connect hangs.
        for (int i = 0; i < 2; ++i) {
            // Non-blocking, because the connect of a filler that finds the queue full would
            // otherwise hang this constructor.
            const int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<uint16_t>(port_));
            connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
            // The fillers stay open until the destructor, so their places in the queue stay taken.
            held_.push_back(filler);
        }
        // Gives the kernel a tenth of a second to put the fillers in the queue before a client
        // tries to connect.
        usleep(100000);
        // No thread is started here: an accept would take a filler out of the queue and make room.
        return;
    }
    thread_ = std::thread([this] { run(); });
}

FakePeer::FakePeer(int upstreamPort, Recording)
    : behaviour_(Behaviour::Proxy), upstreamPort_(upstreamPort) {
    listener_ = listenOnLoopback(8, &port_);
    thread_ = std::thread([this] { run(); });
}

// Only the client's bytes count towards the cut, in the same way as the offsets that bursts()
// returns, so such an offset can serve as the place to cut.
FakePeer::FakePeer(int upstreamPort, CutAfterBytes cut)
    : behaviour_(Behaviour::Proxy), upstreamPort_(upstreamPort), cutAfter_(cut.bytes) {
    listener_ = listenOnLoopback(8, &port_);
    thread_ = std::thread([this] { run(); });
}

// The pointer itself is kept and read again for each upstream connection, so the text must live as
// long as the peer.
FakePeer::FakePeer(int upstreamPort, const char* sourceAddress)
    : behaviour_(Behaviour::Proxy), upstreamPort_(upstreamPort), sourceAddress_(sourceAddress) {
    listener_ = listenOnLoopback(8, &port_);
    thread_ = std::thread([this] { run(); });
}

FakePeer::FakePeer(int upstreamPort, Middlebox middlebox)
    : behaviour_(Behaviour::Middlebox), upstreamPort_(upstreamPort), middlebox_(middlebox) {
    listener_ = listenOnLoopback(8, &port_);
    thread_ = std::thread([this] { run(); });
}

// silent.what only picks which direction is swallowed; proxy() swallows it while silent_ is set
// and passes everything on otherwise.
FakePeer::FakePeer(int upstreamPort, GoesSilent silent)
    : behaviour_(Behaviour::Proxy), upstreamPort_(upstreamPort), swallow_(silent.what) {
    listener_ = listenOnLoopback(8, &port_);
    thread_ = std::thread([this] { run(); });
}

// The tag only selects this constructor. When the link drops is decided by hangUpNow_ and
// hangUpAtAnswer_, which proxy() looks at while it runs.
FakePeer::FakePeer(int upstreamPort, HangsUp)
    : behaviour_(Behaviour::Proxy), upstreamPort_(upstreamPort) {
    listener_ = listenOnLoopback(8, &port_);
    thread_ = std::thread([this] { run(); });
}

// Listens on a socket file in place of a port. Each link gets a thread of its own, so that a
// client may hold several open at once.
FakePeer::FakePeer(int upstreamPort, UnixListener listener)
    : behaviour_(Behaviour::Proxy), upstreamPort_(upstreamPort), threadPerLink_(true) {
    listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and one byte less than its room is copied, so the path stays
    // closed by a NUL even when it has to be cut.
    std::strncpy(address.sun_path, listener.path.c_str(), sizeof address.sun_path - 1);
    // A socket file left from an earlier run would make the bind fail.
    unlink(address.sun_path);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 8);
    thread_ = std::thread([this] { run(); });
}

// A non-empty upstreamPath_ is what sends connectUpstream() to the socket file; clients still come
// in over TCP.
FakePeer::FakePeer(UnixUpstream upstream)
    : behaviour_(Behaviour::Proxy), upstreamPath_(std::move(upstream.path)), threadPerLink_(true) {
    listener_ = listenOnLoopback(8, &port_);
    thread_ = std::thread([this] { run(); });
}

FakePeer::FakePeer(LoginAsk ask) : behaviour_(Behaviour::AsksForLogin), ask_(std::move(ask)) {
    listener_ = listenOnLoopback(8, &port_);
    thread_ = std::thread([this] { run(); });
}

// Returns a copy, so a test may ask while the peer's thread still adds to it. passAlong() and
// askForLogin() fill it, packet headers included, and under TLS it holds the decrypted bytes;
// proxy() adds nothing.
std::string FakePeer::received() const {
    std::lock_guard lock(receivedMutex_);
    return received_;
}

// Offsets in the client's stream at which it began to speak after the server had spoken. A login
// of 100 bytes followed by a first statement gives 0 and 100. Each new link counts from 0 again,
// in the same list.
std::vector<std::size_t> FakePeer::bursts() const {
    std::lock_guard lock(receivedMutex_);
    return bursts_;
}

std::string FakePeer::decrypted() const {
    std::lock_guard lock(receivedMutex_);
    return decrypted_;
}

// The order matters: run() adds to links_ and held_, so its thread must have ended before either
// is walked, and the links still use their sockets until they are joined. The port goes back once
// the listener on it is closed.
FakePeer::~FakePeer() {
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    for (std::thread& link : links_)
        link.join();
    for (int fd : held_)
        close(fd);
    close(listener_);
    TestPorts::giveBack(port_);
}

void FakePeer::run() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        // The wait is short so that stop_ is seen soon even when no client comes; without it the
        // destructor's join could wait for ever.
        if (poll(&p, 1, 50) <= 0)
            continue;
        const int client = accept(listener_, nullptr, nullptr);
        if (client < 0)
            continue;
        // Runs before the client gets its first byte, so a test can act while the client still
        // waits for the greeting.
        if (onAccept_)
            onAccept_();
        switch (behaviour_) {
        case Behaviour::Silent:
            // The client must stay connected and hear nothing; closing would tell it at once that
            // the peer has gone.
            held_.push_back(client);
            break;
        case Behaviour::Protocol9: {
            // The literal is split because a hex escape takes in every hex digit after it: the 4
            // of the version would join \x09, and the a of the scramble the last \x00. Its own
            // closing NUL is not sent, which leaves 1 + 11 + 4 + 9 = 25 bytes.
            const char payload[] = "\x09"
                                   "4.0.0-fake\0"
                                   "\x01\x00\x00\x00"
                                   "abcdefgh\0";
            const unsigned char header[4] = {sizeof payload - 1, 0, 0, 0};
            send(client, header, 4, MSG_NOSIGNAL);
            send(client, payload, sizeof payload - 1, MSG_NOSIGNAL);
            held_.push_back(client);
            break;
        }
        // FullQueue has no thread and does not get here; it is named to keep the switch complete.
        case Behaviour::HangUp:
        case Behaviour::FullQueue:
            close(client);
            break;
        case Behaviour::Proxy:
            // Without a thread of its own a link is served right here, and further clients wait in
            // the listener's queue until it ends.
            if (threadPerLink_)
                links_.emplace_back([this, client] { proxy(client); });
            else if (cutBefore_.empty())
                proxy(client);
            else
                cutBeforeStatement(client);
            break;
        case Behaviour::Middlebox:
            passAlong(client);
            break;
        case Behaviour::Protocol11:
        case Behaviour::SilentAfterLogin:
        case Behaviour::MalformedResult:
        case Behaviour::ResultWithoutColumns:
            serve(client);
            break;
        case Behaviour::AsksForLogin:
            askForLogin(client);
            // askForLogin() has many early returns and none of them closes the socket; this is the
            // one place that does.
            close(client);
            break;
        case Behaviour::PartialGreeting: {
            std::string packet(4, '\0');
            packet += greeting(10);
            // The greeting is shorter than 256 bytes, so one length byte is enough. It has 86
            // bytes and the packet 90; half of that, 45, goes out, so the client has the header
            // and 41 bytes and waits for the other 45.
            packet[0] = static_cast<char>(packet.size() - 4);
            send(client, packet.data(), packet.size() / 2, MSG_NOSIGNAL);
            held_.push_back(client);
            break;
        }
        case Behaviour::EmptyPacket:
            // A header with length 0 and sequence 0, and no payload after it. The size must be
            // given, as the text is all NULs.
            send(client, "\0\0\0\0", 4, MSG_NOSIGNAL);
            held_.push_back(client);
            break;
        }
    }
}

// A connection to the upstream server, from the source address when one is set; -1 when the
// server could not be reached.
int FakePeer::connectUpstream() const {
    if (!upstreamPath_.empty()) {
        const int server = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, upstreamPath_.c_str(), sizeof address.sun_path - 1);
        if (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(server);
            return -1;
        }
        return server;
    }
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    if (sourceAddress_) {
        // No port is set, so the kernel picks a free one; the bind fixes only the address the
        // server sees the client come from.
        sockaddr_in source{};
        source.sin_family = AF_INET;
        inet_pton(AF_INET, sourceAddress_, &source.sin_addr);
        bind(server, reinterpret_cast<sockaddr*>(&source), sizeof source);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(upstreamPort_));
    if (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(server);
        return -1;
    }
    return server;
}

// Serves one link until a side closes, the cut is reached, a hang-up is asked for or the peer
// stops. After a hang-up client is set to -1, so that the end does not close the same descriptor
// twice.
void FakePeer::proxy(int client) {
    const int server = connectUpstream();
    if (server < 0) {
        close(client);
        return;
    }
    std::size_t sent = 0;    // bytes of the client passed on
    bool serverSpoke = true; // the server sent something since the client's last bytes
    char buffer[65536];
    while (!stop_) {
        // Checked on every round, and a round waits 50 ms at most, so an idle link is dropped
        // promptly too.
        if (hangUpNow_) {
            hangUpOn(client);
            client = -1;
            break;
        }
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (poll(p, 2, 50) <= 0)
            continue;
        if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = recv(server, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            // The server has already answered and the answer is thrown away: the client loses the
            // link without learning how its statement ended.
            if (hangUpAtAnswer_) {
                hangUpOn(client);
                client = -1;
                break;
            }
            // The answer has been read, so the server does not block on a full socket. The skip
            // loses nothing of the client's: poll reports its waiting bytes again on the next
            // round.
            if (silent_ && swallow_ == Swallow::Answers)
                continue;
            send(client, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
            serverSpoke = true;
        }
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            // The statement is taken from the client and dropped. Both links stay open, so the
            // client sees a server that does not answer.
            if (silent_ && swallow_ == Swallow::Statements)
                continue;
            // The first bytes after the server spoke open a new burst; sent is still the offset
            // before them. Later pieces of the same burst add no entry.
            if (serverSpoke) {
                std::lock_guard lock(receivedMutex_);
                bursts_.push_back(sent);
                serverSpoke = false;
            }
            auto pass = static_cast<std::size_t>(n);
            // With a cut after 100, 80 bytes sent and 50 read, 130 is over the limit, so 20 more
            // go on and the link ends. Reaching exactly 100 does not cut yet; the client's next
            // byte does.
            const bool cut = sent + pass > cutAfter_;
            if (cut)
                pass = cutAfter_ - sent;
            send(server, buffer, pass, MSG_NOSIGNAL);
            sent += pass;
            if (cut)
                break;
        }
    }
    close(server);
    if (client >= 0)
        close(client);
}

// With lingering on and a time of 0, close sends a reset and drops unsent data, so the client sees
// an error; without it the client sees an ordinary end of the stream.
void FakePeer::hangUpOn(int client) {
    if (resetOnHangUp_) {
        const linger abort{1, 0};
        setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    close(client);
}

// True when everything went out, false when the client has gone or the peer stops. The pause is
// slept in slices so that stop_ is noticed: 120 ms become 50, 50 and 20.
bool FakePeer::drip(int client, const std::string& bytes) {
    for (const char byte : bytes) {
        if (stop_ || send(client, &byte, 1, MSG_NOSIGNAL) != 1)
            return false;
        for (int slept = 0; slept < ask_.dripMs && !stop_; slept += 50)
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::min(50, ask_.dripMs - slept)));
    }
    return true;
}

// Like proxy(), but records what the client sends and can alter the server's greeting. Once the
// greeting has gone out, both directions pass unchanged.
void FakePeer::passAlong(int client) {
    const int server = connectUpstream();
    if (server < 0) {
        close(client);
        return;
    }
    std::string greeting; // held back until whole, to be changed before it goes on
    bool greeted = false;
    char buffer[65536];
    while (!stop_) {
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (poll(p, 2, 50) <= 0)
            continue;
        if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = recv(server, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            if (greeted) {
                send(client, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
            } else {
                greeting.append(buffer, static_cast<size_t>(n));
                const auto* h = reinterpret_cast<const unsigned char*>(greeting.data());
                // The greeting may arrive in pieces, so it waits until the four header bytes and
                // the length they announce are there.
                if (greeting.size() >= 4 &&
                    greeting.size() >= 4u + (h[0] | (h[1] << 8) | (h[2] << 16))) {
                    // After the version text: thread id (4), scramble (8), filler (1), flags.
                    const std::size_t versionEnd = greeting.find('\0', 5);
                    // Counted from the NUL that closes the version text: 1 for the NUL itself, 4,
                    // 8 and 1 make 14. The search starts at 5, past the header and the protocol
                    // byte.
                    const std::size_t flags = versionEnd + 14;
                    // The second flags byte holds bits 8 to 15, so 0x08 in it is 0x0800, the offer
                    // of TLS. With it cleared the client takes the server for one without TLS. The
                    // size check keeps a short greeting from being written past its end.
                    if (middlebox_.hideTls && versionEnd != std::string::npos &&
                        flags + 1 < greeting.size())
                        greeting[flags + 1] = static_cast<char>(greeting[flags + 1] & ~0x08);
                    send(client, greeting.data(), greeting.size(), MSG_NOSIGNAL);
                    greeted = true;
                }
            }
        }
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            {
                // Recorded before it is passed on, so that received() already holds a statement by
                // the time its answer can reach the client.
                std::lock_guard lock(receivedMutex_);
                received_.append(buffer, static_cast<std::size_t>(n));
            }
            send(server, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
        }
    }
    close(server);
    close(client);
}

// Greets, accepts the login whatever it says, and then answers each packet as the behaviour asks.
// SilentAfterLogin matches no branch after the login, so its statements are read and left
// unanswered.
void FakePeer::serve(int client) {
    sendPacket(client, 0,
               greeting(behaviour_ == Behaviour::Protocol11 ? 11 : 10,
                        behaviour_ == Behaviour::ResultWithoutColumns));
    std::string pending;
    char buffer[65536];
    while (!stop_) {
        pollfd p{client, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        pending.append(buffer, static_cast<size_t>(n));
        // One read may bring several packets or a part of one; whole ones are taken off the front
        // and the rest waits for more bytes.
        while (pending.size() >= 4) {
            const auto* h = reinterpret_cast<const unsigned char*>(pending.data());
            const std::size_t length = 4 + (h[0] | (h[1] << 8) | (h[2] << 16));
            if (pending.size() < length)
                break;
            // An answer carries the number after the request's, which the client checks; the cast
            // makes 255 go round to 0.
            const auto sequence = static_cast<unsigned char>(h[3] + 1);
            const std::string payload = pending.substr(4, length - 4);
            pending.erase(0, length);
            const bool login = ++packetsRead_ == 1;
            if (!login && payload.size() == 1 && payload[0] == '\x01') { // the quit command
                // After a quit the client expects the end of the link, so this one is closed here;
                // in the other cases the socket goes to held_ and is closed by the destructor.
                close(client);
                return;
            }
            if (login || behaviour_ == Behaviour::Protocol11)
                sendPacket(client, sequence, kOk);
            else if (behaviour_ == Behaviour::ResultWithoutColumns) {
                // The text is 10 bytes: the query command 3 and the 9 of SET NAMES. It gets a
                // plain OK, so that the client's set-up succeeds and the unusual result meets a
                // later statement.
                if (payload.compare(0, 10, "\x03SET NAMES") == 0) {
                    sendPacket(client, sequence, kOk);
                } else {
                    // One column, a zero that says its description is left out, then the end.
                    sendPacket(client, sequence, std::string("\x01\x00", 2));
                    // The end packet: 0xfe, no warnings, status 2. Its number follows that of the
                    // packet before, because one answer counts on without a gap.
                    sendPacket(client, static_cast<unsigned char>(sequence + 1),
                               std::string("\xfe\x00\x00\x02\x00", 5));
                }
            } else if (behaviour_ == Behaviour::MalformedResult) {
                if (payload.compare(0, 10, "\x03SET NAMES") == 0) {
                    sendPacket(client, sequence, kOk);
                } else {
                    // One column announced, two described, then the end of the columns.
                    // Catalog "def", empty schema and tables, name "a", then the fixed part:
                    // latin1, length 10, VARCHAR, no flags.
                    const std::string column("\x03"
                                             "def"
                                             "\x00\x00\x00\x01"
                                             "a"
                                             "\x00\x0c\x08\x00"
                                             "\x0a\x00\x00\x00\xfd\x00\x00\x00\x00\x00",
                                             23);
                    // A client that believes the count of 1 meets the second description where the
                    // end of the columns should be.
                    sendPacket(client, sequence, std::string("\x01", 1));
                    sendPacket(client, static_cast<unsigned char>(sequence + 1), column);
                    sendPacket(client, static_cast<unsigned char>(sequence + 2), column);
                    sendPacket(client, static_cast<unsigned char>(sequence + 3),
                               std::string("\xfe\x00\x00\x02\x00", 5));
                }
            }
        }
    }
    held_.push_back(client);
}

// The query command byte is put in front, so the text can be compared with a packet's payload from
// its first byte on.
FakePeer::FakePeer(int upstreamPort, CutBefore cut)
    : behaviour_(Behaviour::Proxy), upstreamPort_(upstreamPort),
      cutBefore_('\x03' + cut.statement) {
    listener_ = listenOnLoopback(8, &port_);
    thread_ = std::thread([this] { run(); });
}

// Passes both ways, the client's bytes a whole packet at a time, until the client sends the
// statement to cut before; then both sides are dropped.
void FakePeer::cutBeforeStatement(int client) {
    const int server = connectUpstream();
    std::string pending;
    char buffer[65536];
    // Without a server the loop is skipped and the client is closed straight away.
    bool cut = server < 0;
    while (!stop_ && !cut) {
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (poll(p, 2, 50) <= 0)
            continue;
        if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = recv(server, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            send(client, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
        }
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            pending.append(buffer, static_cast<size_t>(n));
            while (!cut && pending.size() >= 4) {
                const auto* h = reinterpret_cast<const unsigned char*>(pending.data());
                const std::size_t length = 4 + (h[0] | (h[1] << 8) | (h[2] << 16));
                if (pending.size() < length)
                    break;
                // Only the beginning has to match: INSERT cuts before any query that starts with
                // it. Packets ahead of it in the same read still reach the server; the matching
                // one does not.
                cut = pending.compare(4, cutBefore_.size(), cutBefore_) == 0;
                if (!cut)
                    send(server, pending.data(), length, MSG_NOSIGNAL);
                pending.erase(0, length);
            }
        }
    }
    if (server >= 0)
        close(server);
    close(client);
}

void FakePeer::askForLogin(int client) {
    // A client that stops talking ends the conversation; a slow one does not: a busy machine can
    // hold a client back for seconds, and every wait of its own ends within 15 s.
    timeval wait{20, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const bool tls = !ask_.certificate.empty();
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(nullptr, SSL_CTX_free);
    std::unique_ptr<SSL, decltype(&SSL_free)> session(nullptr, SSL_free);

    auto readExactly = [&](char* out, std::size_t size) {
        for (std::size_t done = 0; done < size;) {
            const int n = session
                              ? SSL_read(session.get(), out + done, static_cast<int>(size - done))
                              : static_cast<int>(recv(client, out + done, size - done, 0));
            if (n <= 0)
                return false;
            std::lock_guard lock(receivedMutex_);
            received_.append(out + done, static_cast<std::size_t>(n));
            done += static_cast<std::size_t>(n);
        }
        return true;
    };
    unsigned char sequence = 0;
    auto readPacket = [&](std::string& payload) {
        unsigned char header[4];
        if (!readExactly(reinterpret_cast<char*>(header), 4))
            return false;
        payload.resize(header[0] | (header[1] << 8) | (header[2] << 16));
        sequence = header[3];
        if (!readExactly(payload.data(), payload.size()))
            return false;
        ++packetsRead_;
        return true;
    };
    auto framed = [](const std::string& payload, unsigned char number) {
        const unsigned char header[4] = {static_cast<unsigned char>(payload.size()),
                                         static_cast<unsigned char>(payload.size() >> 8),
                                         static_cast<unsigned char>(payload.size() >> 16), number};
        return std::string(reinterpret_cast<const char*>(header), 4) + payload;
    };
    auto writeBytes = [&](const std::string& packet) {
        if (session)
            SSL_write(session.get(), packet.data(), static_cast<int>(packet.size()));
        else
            send(client, packet.data(), packet.size(), MSG_NOSIGNAL);
    };
    auto writePacket = [&](const std::string& payload) {
        writeBytes(framed(payload, ++sequence));
    };

    // The scramble opens with 5, which the dialog method reads as "the last question: a password".
    const std::string scramble = "\x05"
                                 "bcdefghijklmnopqrst";
    unsigned flags = 0x0001 | 0x0002 | 0x0004 | 0x0008 | 0x0200 | 0x2000 | 0x8000 | 0x10000 |
                     0x20000 | 0x80000 | 0x200000;
    if (tls)
        flags |= 0x0800; // CLIENT_SSL
    std::string greeting = '\x0a' + ask_.version + '\0';
    greeting += std::string("\x01\x00\x00\x00", 4) + scramble.substr(0, 8) + '\0';
    greeting += static_cast<char>(flags & 0xFF);
    greeting += static_cast<char>((flags >> 8) & 0xFF);
    greeting += std::string("\x08\x02\x00", 3);
    greeting += static_cast<char>((flags >> 16) & 0xFF);
    greeting += static_cast<char>((flags >> 24) & 0xFF);
    greeting += static_cast<char>(21) + std::string(10, '\0') + scramble.substr(8) + '\0';
    greeting += (ask_.inSwitch ? ask_.greetingMethod : ask_.method) + '\0';
    sequence = 255; // the greeting is packet 0
    writePacket(greeting);

    using Silence = LoginAsk::Silence;
    std::string packet;
    if (!readPacket(packet))
        return;
    if (tls && packet.size() == 32) { // the request to start TLS
        tlsRequested_ = true;
        if (ask_.silentAt == Silence::BeforeTls)
            return holdSilent(client);
        context.reset(SSL_CTX_new(TLS_server_method()));
        if (SSL_CTX_use_certificate_chain_file(context.get(), ask_.certificate.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context.get(), ask_.key.c_str(), SSL_FILETYPE_PEM) != 1)
            return;
        session.reset(SSL_new(context.get()));
        if (ask_.drip == LoginAsk::Drip::TlsHandshake) {
            // The handshake runs in memory; what it has to send goes out a byte at a time.
            BIO* in = BIO_new(BIO_s_mem());
            BIO* out = BIO_new(BIO_s_mem());
            SSL_set_bio(session.get(), in, out);
            SSL_set_accept_state(session.get());
            char buffer[16384];
            while (!stop_ && SSL_do_handshake(session.get()) != 1) {
                if (BIO_ctrl_pending(out) > 0) {
                    const int n = BIO_read(out, buffer, sizeof buffer);
                    if (!drip(client, std::string(buffer, static_cast<std::size_t>(n))))
                        return;
                    continue;
                }
                pollfd p{client, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0)
                    continue;
                const ssize_t n = recv(client, buffer, sizeof buffer, 0);
                if (n <= 0)
                    return;
                BIO_write(in, buffer, static_cast<int>(n));
            }
            return holdSilent(client);
        }
        if (ask_.silentAt == Silence::InTlsHandshake) {
            // The handshake runs in memory; of its first answer, only the start of the first
            // record (the server's hello) goes out.
            BIO* in = BIO_new(BIO_s_mem());
            BIO* out = BIO_new(BIO_s_mem());
            SSL_set_bio(session.get(), in, out);
            SSL_set_accept_state(session.get());
            char buffer[16384];
            while (BIO_ctrl_pending(out) == 0) {
                const ssize_t n = recv(client, buffer, sizeof buffer, 0);
                if (n <= 0)
                    return;
                BIO_write(in, buffer, static_cast<int>(n));
                SSL_do_handshake(session.get());
            }
            const int n = BIO_read(out, buffer, 20);
            send(client, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
            return holdSilent(client);
        }
        SSL_set_fd(session.get(), client);
        if (SSL_accept(session.get()) != 1)
            return;
        if (!readPacket(packet))
            return;
    }
    if (ask_.silentAt == Silence::AtLogin)
        return holdSilent(client);
    // A packet as one TLS record (or one write without TLS), dripped; then silence.
    auto dripPacket = [&](const std::string& payload) {
        const unsigned char header[4] = {static_cast<unsigned char>(payload.size()),
                                         static_cast<unsigned char>(payload.size() >> 8), 0,
                                         ++sequence};
        std::string bytes = std::string(reinterpret_cast<const char*>(header), 4) + payload;
        if (session) {
            // The record is made in memory, then goes out a byte at a time.
            BIO* out = BIO_new(BIO_s_mem());
            SSL_set0_wbio(session.get(), out);
            SSL_write(session.get(), bytes.data(), static_cast<int>(bytes.size()));
            bytes.resize(BIO_ctrl_pending(out));
            BIO_read(out, bytes.data(), static_cast<int>(bytes.size()));
        }
        if (drip(client, bytes))
            holdSilent(client);
    };
    if (ask_.drip == LoginAsk::Drip::SwitchInOneRecord)
        return dripPacket("\xfe" + ask_.method + '\0' + scramble + '\0' + std::string(1500, 'p'));
    if (ask_.silentAt == Silence::Dribbling) {
        // A switch announced at 4 KB, whose bytes come a second apart: after 90 of them the
        // peer gives up.
        const std::string header{'\x00', '\x10', '\x00', static_cast<char>(++sequence), '\xfe'};
        for (std::size_t sent = 0; !stop_ && sent < header.size() + 90; ++sent) {
            const char* byte = sent < header.size() ? &header[sent] : "p";
            if ((session ? SSL_write(session.get(), byte, 1)
                         : static_cast<int>(send(client, byte, 1, MSG_NOSIGNAL))) != 1)
                return;
            if (sent >= header.size())
                for (int tick = 0; tick < 20 && !stop_; ++tick)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return;
    }
    std::string method = ask_.method;
    std::string answer = authResponse(packet);
    std::string current = scramble; // the scramble of the last switch
    if (ask_.inSwitch) {
        std::vector<std::string> switches = ask_.switches;
        if (switches.empty())
            switches.push_back(ask_.method);
        for (int i = 0; i < ask_.repeatLast; ++i)
            switches.push_back(switches.back());
        for (std::size_t n = 0; n < switches.size(); ++n) {
            method = switches[n];
            // The first switch repeats the greeting's scramble, as a server does; each later
            // one has a scramble of its own.
            current = scramble;
            if (n > 0) {
                current[18] = static_cast<char>('a' + n / 26 % 26);
                current[19] = static_cast<char>('a' + n % 26);
            }
            std::string change = "\xfe" + method + '\0';
            change += method == "dialog" ? ask_.question : current + '\0';
            change += std::string(ask_.switchPadding, 'p');
            writePacket(change);
            if (!readPacket(packet))
                return;
            answer = packet;
        }
        if (method == "dialog" && !ask_.nextQuestion.empty()) {
            writePacket(ask_.nextQuestion);
            if (!readPacket(packet))
                return;
        }
    }
    if ((method == "caching_sha2_password" || method == "sha256_password") &&
        !sha256Exchange(method, answer, current, readPacket, writePacket))
        return;
    const std::string ok("\x00\x00\x00\x02\x00\x00\x00", 7);
    writePacket(ok);
    // Every later command gets an OK, until the quit or the end of the link.
    for (int command = 1; !stop_ && readPacket(packet) && !(packet.size() == 1 && packet[0] == 1);
         ++command) {
        if ((command == 1 && ask_.silentAt == Silence::AtSetNames) ||
            (command == 2 && ask_.silentAt == Silence::AtOpen))
            return holdSilent(client);
        if (command == 2 && ask_.drip == LoginAsk::Drip::AnswerInOneRecord) {
            sequence = 0;
            // An OK whose text runs on for some 1500 bytes.
            return dripPacket(std::string("\x00\x00\x00\x02\x00\x00\x00", 7) +
                              std::string(1500, 'p'));
        }
        if (command == 1 && ask_.answerAhead) {
            // Each answers a command numbered 0.
            writeBytes(framed(ok, 1) + framed(std::string("\x00\x01\x00\x02\x00\x00\x00", 7), 1));
            if (!readPacket(packet))
                return;
            ++command;
            continue;
        }
        sequence = 0;
        writePacket(ok);
    }
    if (session)
        SSL_shutdown(session.get());
}

// Keeps reading and dropping what arrives, so the client's writes go on succeeding and a close by
// the client is noticed. Under TLS the bytes are dropped still encrypted. The socket is left open
// for the caller.
void FakePeer::holdSilent(int client) {
    char buffer[16384];
    while (!stop_) {
        pollfd p{client, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        if (recv(client, buffer, sizeof buffer, 0) <= 0)
            return;
    }
}

// True means the caller should send the OK, false that the login is over. first is the client's
// answer to the greeting or to the last switch, and scramble must be the one it was made with.
bool FakePeer::sha256Exchange(const std::string& method, const std::string& first,
                              const std::string& scramble,
                              const std::function<bool(std::string&)>& readPacket,
                              const std::function<void(const std::string&)>& writePacket) {
    // Null both when no key is set and when its file cannot be read; a request for the key is then
    // refused.
    const Key key = ask_.rsaKey.empty() ? Key(nullptr, EVP_PKEY_free) : privateKey(ask_.rsaKey);
    auto refuse = [&] {
        // An error packet: 0xff, then the code lowest byte first, 15 04 for 0x0415, which is 1045,
        // then the SQL state after its # and the text.
        writePacket(std::string("\xff\x15\x04#28000Access denied for user 'operator'@'localhost' "
                                "(using password: YES)"));
        return false;
    };
    const bool caching = method == "caching_sha2_password";
    std::string answer = first;
    if (caching) {
        if (answer.empty()) // no password
            return true;
        // The key goes out though the client did not ask for it, and the caller's OK follows
        // without waiting for a reply.
        if (ask_.unaskedKey && key) {
            writePacket("\x01" + publicPem(key.get()));
            return true;
        }
        if (ask_.cached) {
            // An empty ask_.password means that any answer is accepted; the check at the end of
            // the exchange keeps the same rule.
            if (!ask_.password.empty() && answer != fastAnswer(ask_.password, scramble))
                return refuse();
            writePacket("\x01\x03"); // fast path: the answer matched the cached entry
            return true;
        }
        writePacket("\x01\x04"); // the full exchange
        // The new answer replaces the hashed one: either a request for the key or the password
        // itself.
        if (!readPacket(answer))
            return false;
    }
    // A request for the server's public key: 2 in the full exchange, 1 for sha256_password.
    if (answer == std::string(1, caching ? '\x02' : '\x01')) {
        keyRequested_ = true;
        if (!key)
            return refuse();
        writePacket("\x01" + publicPem(key.get()));
        if (!readPacket(answer))
            return false;
    }
    // An RSA ciphertext is as long as its key, 256 bytes for one of 2048 bits. An answer of
    // another length, such as a password sent plainly inside TLS, is not checked and leads to the
    // OK.
    if (key && answer.size() == static_cast<std::size_t>(EVP_PKEY_get_size(key.get()))) {
        const auto password = decryptPassword(key.get(), answer, scramble);
        if (!password)
            return refuse();
        {
            std::lock_guard lock(receivedMutex_);
            decrypted_ = *password;
        }
        if (!ask_.password.empty() && *password != ask_.password)
            return refuse();
    }
    return true;
}

int closedPort() {
    return TestPorts::closed();
}

// Makes an EC key and a certificate signed with that same key, both as PEM files in a new
// directory that the destructor removes.
PeerCertificate::PeerCertificate() {
    char pattern[] = "/tmp/quorvanta-peer-certificate.XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the pattern has to be an array of its own
    // and not a literal.
    dir_ = mkdtemp(pattern);
    certificate_ = dir_ + "/certificate.pem";
    key_ = dir_ + "/key.pem";
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> x509(X509_new(), X509_free);
    // Versions count from 0, so 2 stands for X.509 version 3.
    X509_set_version(x509.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), 1);
    // Valid from an hour ago, so a small step of the clock does not make it not yet valid, until
    // two days from now.
    X509_gmtime_adj(X509_getm_notBefore(x509.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x509.get()), 2 * 24 * 3600);
    X509_set_pubkey(x509.get(), key.get());
    X509_NAME* name = X509_get_subject_name(x509.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // An issuer equal to the subject makes the certificate self-signed: a client accepts it only
    // when told to trust this very certificate or to skip the check.
    X509_set_issuer_name(x509.get(), name);
    // The signature covers all the fields above, so it has to come after the last of them is set.
    X509_sign(x509.get(), key.get(), EVP_sha256());
    bool written = false;
    if (FILE* file = std::fopen(certificate_.c_str(), "w")) {
        written = PEM_write_X509(file, x509.get()) == 1;
        // fclose stands first so that the file is closed even after a failed write. Its result
        // counts because buffered bytes may reach the disk only here.
        written = std::fclose(file) == 0 && written;
    }
    if (FILE* file = std::fopen(key_.c_str(), "w")) {
        written =
            PEM_write_PrivateKey(file, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
            written;
        written = std::fclose(file) == 0 && written;
    }
    if (!written) {
        std::fprintf(stderr, "the peer's certificate could not be made in %s\n", dir_.c_str());
        std::abort();
    }
}

PeerCertificate::~PeerCertificate() {
    // With an error code remove_all reports a failure without throwing, which a destructor must
    // not do.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}
