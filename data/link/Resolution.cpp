// Name resolution of the server's host on a worker thread, so that a hanging resolver cannot
// hold the login past its bound.
#include "data/link/Resolution.h"

#include "common/Error.h"
#include "data/FailureTexts.h"
#include "data/link/WaitWatch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace server_link {

namespace {

// Resolution runs on a worker so that a hanging resolver cannot hold the caller past its bound;
// an abandoned worker finishes on its own and its result is dropped.
struct Resolution {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int error = 0;
    in_addr address{};
};

std::shared_ptr<Resolution> resolveIPv4(const QByteArray& host) {
    auto state = std::make_shared<Resolution>();
    std::thread([state, host] {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int rc = getaddrinfo(host.constData(), nullptr, &hints, &found);
        std::lock_guard lock(state->mutex);
        if (rc == 0) {
            state->address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
            freeaddrinfo(found);
        } else {
#ifndef _WIN32
            state->error = rc == EAI_SYSTEM ? errno : rc;
#else
            state->error = rc;
#endif
        }
        state->finished = true;
        state->done.notify_all();
    }).detach();
    return state;
}

} // namespace

in_addr resolveBounded(const QString& host, const QByteArray& hostBytes,
                       Clock::time_point deadline) {
    in_addr address{};
    // A numeric address needs no resolver, and so no worker to bound it.
    if (inet_pton(AF_INET, hostBytes.constData(), &address) == 1)
        return address;
    const auto resolution = resolveIPv4(hostBytes);
    std::unique_lock lock(resolution->mutex);
    // With a wait watch, in slices, the watch called between them (without the lock, so that
    // the worker is never held up by it); a stop ends the wait as its time running out does.
    for (;;) {
        WaitWatch* watch = waitWatch();
        const auto sliceEnd =
            watch ? std::min(deadline, Clock::now() + std::chrono::milliseconds(sliceMs))
                  : deadline;
        if (resolution->done.wait_until(lock, sliceEnd, [&] { return resolution->finished; }))
            break;
        if (Clock::now() >= deadline)
            throw Error(failure::timedOut(host));
        lock.unlock();
        const bool stop = watch->waiting();
        lock.lock();
        if (stop) {
            waitStopped = true;
            throw Error(failure::timedOut(host));
        }
    }
    if (resolution->error != 0)
        throw Error(failure::unknownHost(host, resolution->error));
    return resolution->address;
}

} // namespace server_link
