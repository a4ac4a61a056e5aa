// WaitWatch: what the rest of the program sees of a wait for the server while it lasts. A watch
// installed on a thread is called often during every wait there, and may stop the wait.
#pragma once

namespace server_link {

class WaitWatch {
public:
    virtual ~WaitWatch() = default;
    // Called at least every sliceMs while this thread waits for the server. True stops the
    // wait: it ends as if its time had run out, with waitStopped set.
    virtual bool waiting() = 0;
};

// The longest a wait goes without calling the watch.
inline constexpr int sliceMs = 100;

// The watch of the waits on this thread; none (the default) leaves them unsliced.
void setWaitWatch(WaitWatch* watch);
WaitWatch* waitWatch();

// Set when the watch stopped a wait on this thread; cleared by whoever reports it.
extern thread_local bool waitStopped;

} // namespace server_link
