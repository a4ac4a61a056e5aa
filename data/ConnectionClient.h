// ConnectionClient: what a record set attached to the connection is told when the link opens,
// closes or goes away.
#pragma once

// What a record set attached to the connection is told.
class ConnectionClient {
public:
    virtual void connectionOpened() {}
    // The connection is about to close: drop everything that lives on the link. Must not throw.
    virtual void connectionClosing() noexcept = 0;
    // The connection is being destroyed: forget it.
    virtual void connectionDestroyed() noexcept = 0;

protected:
    ~ConnectionClient() = default;
};
