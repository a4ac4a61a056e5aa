// StatementKill: stops a statement another link is running, as the mysql client's Ctrl+C does:
// a second connection with the same settings sends KILL QUERY for that link's thread.
#pragma once

#include "data/TlsSettings.h"

#include <QString>

#include <atomic>
#include <memory>
#include <thread>

class Connection;

class StatementKill {
public:
    enum class Outcome { Underway, Sent, Failed };

    // Starts at once, on a thread of its own with a connection of its own (the link's waits
    // keep their state per thread), from the settings and thread of `link`.
    explicit StatementKill(const Connection& link);
    // Abandons what is still under way; returns once the thread has ended.
    ~StatementKill();
    StatementKill(const StatementKill&) = delete;
    StatementKill& operator=(const StatementKill&) = delete;

    Outcome outcome() const { return outcome_.load(); }
    bool finished() const { return finished_.load(); }
    // Makes the thread end soon: its waits for the server stop.
    void abandon() { abandoned_ = true; }
    // Abandons the kill and lets its thread end on its own time (its next wait slice, within a
    // tenth of a second), without the window waiting for it; it is joined once it has ended, or
    // when the program ends.
    static void letFinish(std::unique_ptr<StatementKill> kill);

private:
    struct Settings {
        QString server, username, password, database;
        qint32 port = 0;
        int codePage = 0;
        TlsSettings tls;
        unsigned long thread = 0;
    };
    void run(const Settings& settings);

    std::atomic<Outcome> outcome_{Outcome::Underway};
    std::atomic<bool> finished_{false};
    std::atomic<bool> abandoned_{false};
    std::thread worker_;
};
