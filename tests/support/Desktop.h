// Desktop: a virtual X server of the suite's own (Xvfb), and a client of it that does what a
// window manager and another program's window do to the program's window: it sends the
// manager's _NET_WM_PING, covers the window and uncovers it, and reads what the screen shows.
#pragma once

#include <QByteArray>
#include <QRect>

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <thread>

struct xcb_connection_t;

// Xvfb on the display QUORVANTA_TEST_DISPLAY names (":92"), or on one it picks itself.
class VirtualScreen {
public:
    VirtualScreen();
    ~VirtualScreen();
    VirtualScreen(const VirtualScreen&) = delete;
    VirtualScreen& operator=(const VirtualScreen&) = delete;

    bool running() const { return !display_.isEmpty(); }
    const QByteArray& display() const { return display_; }

private:
    pid_t pid_ = -1;
    QByteArray display_;
};

// The window manager's part that a window's activation needs: every window that is mapped
// gets the keyboard focus, on a thread of its own.
class FocusOnMap {
public:
    explicit FocusOnMap(const QByteArray& display);
    ~FocusOnMap();
    FocusOnMap(const FocusOnMap&) = delete;
    FocusOnMap& operator=(const FocusOnMap&) = delete;

private:
    xcb_connection_t* connection_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Made and used on one thread of the test's own: it must go on while the window's thread waits.
class Desktop {
public:
    explicit Desktop(const QByteArray& display);
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // Pings the window as a window manager does; the milliseconds until its answer, or -1 when
    // none came within timeoutMs.
    int ping(std::uint32_t window, int timeoutMs);
    // Where the window is on the screen.
    QRect placeOf(std::uint32_t window);
    // Covers the area with a window of one colour (magenta) of another client, and takes it
    // away again: what lay under it must be painted anew by its own program.
    void cover(const QRect& area);
    void uncover();
    // How many pixels of the area still show the cover's colour.
    int coverPixels(const QRect& area);

private:
    bool waitForPingAnswer(std::uint32_t stamp, int timeoutMs);

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    std::uint32_t protocols_ = 0;
    std::uint32_t pingAtom_ = 0;
    std::uint32_t cover_ = 0;
    std::uint32_t stamp_ = 1000;
};
