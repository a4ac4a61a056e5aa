// Desktop: Xvfb started and stopped for a suite, and the X client that plays the window manager
// and another program's window.
#include "Desktop.h"

#include <QFile>
#include <QtGlobal>

#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

// Starts an Xvfb process and works on it through separate xcb connections. VirtualScreen spawns
// the server and sets its display name only once a client could connect; FocusOnMap and Desktop
// need a reachable display when they are built and end the program otherwise. FocusOnMap hands out
// input focus from its own thread, while Desktop runs on its caller's thread, where it pings
// windows, finds their place, and lays a coloured cover over an area to count how much of it still
// shows.
extern char** environ;

namespace {

// Both the fill of the cover and the value coverPixels() looks for, so the two must stay the same.
constexpr std::uint32_t kMagenta = 0xff00ff;

// Waits for the server's reply. The 0 for only_if_exists makes the server create a name nobody has
// used yet; a failed request gives 0, which is no atom.
std::uint32_t atom(xcb_connection_t* c, const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name),
                              nullptr),
        &std::free);
    return reply ? reply->atom : 0;
}

} // namespace

VirtualScreen::VirtualScreen() {
    const QByteArray chosen = qgetenv("QUORVANTA_TEST_DISPLAY");
    int pipeFds[2] = {-1, -1};
    if (chosen.isEmpty() && pipe(pipeFds) != 0)
        return;
    const QByteArray fd = QByteArray::number(pipeFds[1]);
    QByteArrayList arguments{"Xvfb"};
    if (chosen.isEmpty())
        arguments << "-displayfd" << fd;
    else
        arguments << chosen;
    // Without -noreset the server starts over whenever its last client leaves.
    arguments << "-screen"
              << "0"
              << "1280x1024x24"
              << "-nolisten"
              << "tcp"
              << "-noreset";
    // These pointers lead into the buffers of arguments, which must stay unchanged until the
    // spawn.
    std::vector<char*> argv;
    for (QByteArray& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "Xvfb", nullptr, nullptr, argv.data(), environ) != 0) {
        pid_ = -1;
        return;
    }
    QByteArray display;
    // With the parent's write end closed, an Xvfb that exits early ends the pipe: poll() wakes,
    // read() gives 0 and display stays empty, without waiting out the 10 seconds.
    if (chosen.isEmpty()) {
        ::close(pipeFds[1]);
        char buffer[32] = {};
        pollfd p{pipeFds[0], POLLIN, 0};
        if (poll(&p, 1, 10000) == 1) {
            // The server writes its display number and a newline, so "99\n" becomes ":99".
            const ssize_t n = read(pipeFds[0], buffer, sizeof buffer - 1);
            if (n > 0)
                display = ":" + QByteArray(buffer, n).trimmed();
        }
        ::close(pipeFds[0]);
    } else {
        display = chosen;
    }
    // Ready once a client can connect.
    for (int i = 0; i < 100 && !display.isEmpty(); ++i) {
        // xcb_connect returns an object even on failure, so it is tested for an error and
        // disconnected either way. After 100 tries, 100 ms apart, display_ is left unset.
        xcb_connection_t* c = xcb_connect(display.constData(), nullptr);
        const bool ok = !xcb_connection_has_error(c);
        xcb_disconnect(c);
        if (ok) {
            display_ = display;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

VirtualScreen::~VirtualScreen() {
    // A failed spawn leaves -1 here, and kill(-1) would signal every process the user may signal.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

FocusOnMap::FocusOnMap(const QByteArray& display) {
    connection_ = xcb_connect(display.constData(), nullptr);
    if (xcb_connection_has_error(connection_))
        qFatal("cannot reach the X server %s (%d)", display.constData(),
               xcb_connection_has_error(connection_));
    const std::uint32_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    // On the root window this mask reports the mapping of its direct children, the top-level
    // windows.
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);
    thread_ = std::thread([this] {
        while (!stop_) {
            pollfd p{xcb_get_file_descriptor(connection_), POLLIN, 0};
            // The 100 ms bound lets the loop notice stop_ when no events come.
            poll(&p, 1, 100);
            while (xcb_generic_event_t* e = xcb_poll_for_event(connection_)) {
                if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                    auto* map = reinterpret_cast<xcb_map_notify_event_t*>(e);
                    // Override-redirect windows, such as menus and Desktop's cover, ask to be left
                    // alone by a window manager, so they get no focus.
                    if (!map->override_redirect) {
                        xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, map->window,
                                            XCB_CURRENT_TIME);
                        xcb_flush(connection_);
                    }
                }
                std::free(e);
            }
        }
    });
}

FocusOnMap::~FocusOnMap() {
    stop_ = true;
    // The thread uses the connection until it ends, so the join must come before the disconnect.
    thread_.join();
    xcb_disconnect(connection_);
}

Desktop::Desktop(const QByteArray& display) {
    connection_ = xcb_connect(display.constData(), nullptr);
    if (xcb_connection_has_error(connection_))
        qFatal("cannot reach the X server %s (%d)", display.constData(),
               xcb_connection_has_error(connection_));
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    protocols_ = atom(connection_, "WM_PROTOCOLS");
    pingAtom_ = atom(connection_, "_NET_WM_PING");
    // A window's answer to the ping goes to the root window, for the manager that listens there
    // (Qt sends it to those who listen for the root's own structure changes).
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);
}

Desktop::~Desktop() {
    uncover();
    xcb_disconnect(connection_);
}

// Gives the milliseconds until the window answered, or -1 on a timeout. Each ping has a new stamp,
// so a late answer to ping 1 is not taken for the answer to ping 2.
int Desktop::ping(std::uint32_t window, int timeoutMs) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = protocols_;
    event.data.data32[0] = pingAtom_;
    event.data.data32[1] = ++stamp_;
    event.data.data32[2] = window;
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection_);
    const auto start = std::chrono::steady_clock::now();
    if (!waitForPingAnswer(stamp_, timeoutMs))
        return -1;
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
                   .count());
}

bool Desktop::waitForPingAnswer(std::uint32_t stamp, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Empties xcb's own queue before each poll(), since events already read from the socket no
        // longer wake it. Events other than the awaited answer are dropped.
        while (xcb_generic_event_t* e = xcb_poll_for_event(connection_)) {
            // The mask removes the bit the server sets on events sent by another client, as these
            // answers are.
            const bool answer = (e->response_type & 0x7f) == XCB_CLIENT_MESSAGE && [&] {
                auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                return m->window == root_ && m->type == protocols_ &&
                       m->data.data32[0] == pingAtom_ && m->data.data32[1] == stamp;
            }();
            std::free(e);
            if (answer)
                return true;
        }
        // Counted anew on each pass, so that unrelated events cannot stretch the timeout.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return false;
        pollfd p{xcb_get_file_descriptor(connection_), POLLIN, 0};
        poll(&p, 1, int(left));
    }
}

// Geometry positions are relative to the parent, so the window's own corner (0, 0) is translated
// to root coordinates instead. A window that is gone gives an empty rectangle.
QRect Desktop::placeOf(std::uint32_t window) {
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr),
        &std::free);
    std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> at(
        xcb_translate_coordinates_reply(
            connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr),
        &std::free);
    if (!geometry || !at)
        return {};
    return QRect(at->dst_x, at->dst_y, geometry->width, geometry->height);
}

void Desktop::cover(const QRect& area) {
    uncover();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    cover_ = xcb_generate_id(connection_);
    // The values must follow the order of the mask's bits: back pixel first, then
    // override-redirect.
    const std::uint32_t values[] = {kMagenta, 1};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, cover_, root_, std::int16_t(area.x()),
                      std::int16_t(area.y()), std::uint16_t(area.width()),
                      std::uint16_t(area.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection_, cover_);
    // The reply itself is unused: once it arrives, the server has handled the create and map
    // requests sent before it.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

void Desktop::uncover() {
    // Zero means no cover is up, so cover() and the destructor call this without asking.
    if (!cover_)
        return;
    xcb_destroy_window(connection_, cover_);
    cover_ = 0;
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

// Reads the root window's image, which includes the windows shown on it, so parts of the cover
// hidden by another window do not count. Gives -1 when the server refuses, as for an area reaching
// off the screen.
int Desktop::coverPixels(const QRect& area) {
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
        xcb_get_image_reply(connection_,
                            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_,
                                          std::int16_t(area.x()), std::int16_t(area.y()),
                                          std::uint16_t(area.width()), std::uint16_t(area.height()),
                                          ~0u),
                            nullptr),
        &std::free);
    if (!image)
        return -1;
    // Four bytes per pixel at this screen's depth of 24: a 10 by 10 area gives 400 bytes, so 100
    // pixels. The top byte carries no colour and is masked off below.
    const int length = xcb_get_image_data_length(image.get()) / 4;
    const auto* pixels = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image.get()));
    int count = 0;
    for (int i = 0; i < length; ++i)
        count += (pixels[i] & 0xffffff) == kMagenta;
    return count;
}
