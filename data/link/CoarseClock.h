// CoarseClock: a monotonic clock read without asking the hardware, for times that only need to
// be right to a scheduler tick.
#pragma once

#include <chrono>

#if defined(__linux__)
#include <time.h>
#endif

namespace server_link {

// On Linux the kernel's time as of its last tick (a few milliseconds at most behind the steady
// clock), read from memory it shares with the process: a few nanoseconds where the steady clock
// reads the processor's counter. Elsewhere it is the steady clock.
struct CoarseClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<CoarseClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept {
#if defined(__linux__) && defined(CLOCK_MONOTONIC_COARSE)
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
        return time_point(std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec));
#else
        return time_point(std::chrono::duration_cast<duration>(
            std::chrono::steady_clock::now().time_since_epoch()));
#endif
    }
};

} // namespace server_link
