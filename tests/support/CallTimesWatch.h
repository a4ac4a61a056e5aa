// CallTimesWatch: a wait watch installed on the test's thread while it lives, keeping when each
// of its calls began; what a call does is the deriving test's.
#pragma once

#include "data/link/WaitWatch.h"

#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <vector>

class CallTimesWatch : public server_link::WaitWatch {
public:
    CallTimesWatch() {
        server_link::waitStopped = false;
        server_link::setWaitWatch(this);
    }
    ~CallTimesWatch() override {
        server_link::setWaitWatch(nullptr);
        server_link::waitStopped = false;
    }
    bool waiting() final {
        calls_.push_back(std::chrono::steady_clock::now());
        return called(calls());
    }
    int calls() const { return static_cast<int>(calls_.size()); }
    // The longest time from the start of one call to the start of the next.
    qint64 longestGapMs() const {
        qint64 longest = 0;
        for (std::size_t i = 1; i < calls_.size(); ++i)
            longest = std::max<qint64>(
                longest,
                std::chrono::duration_cast<std::chrono::milliseconds>(calls_[i] - calls_[i - 1])
                    .count());
        return longest;
    }

protected:
    // The n-th call, n from 1; true stops the wait.
    virtual bool called(int n) = 0;

private:
    std::vector<std::chrono::steady_clock::time_point> calls_;
};
