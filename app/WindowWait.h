// WindowWait: the window while a handler waits for the server. It keeps painting and answering
// the desktop, shows what it waits for, and lets the operator stop the wait, with Esc or the
// stop button; nothing else the operator does reaches the window meanwhile.
#pragma once

#include "data/link/WaitWatch.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QString>

#include <memory>

class Connection;
class EventsOfTheWait;
class QWidget;
class StatementKill;
class WaitPanel;

class WindowWait : public server_link::WaitWatch {
public:
    // How a stop ends the wait: the link is closed (connecting, reading the row), or the
    // statement is stopped at the server by a second connection, which lets the server's own
    // answer tell what became of the row.
    enum class Stop { CloseLink, KillStatement };

    // Watches the waits of this thread until destroyed. `link` is the connection whose
    // statement a stop kills.
    WindowWait(QWidget& window, Connection& link, Stop stop);
    ~WindowWait() override;
    WindowWait(const WindowWait&) = delete;
    WindowWait& operator=(const WindowWait&) = delete;

    // What the window waits for from here on (in the words of the waiting line), and the most
    // it waits for it, in seconds.
    void setStage(const QString& what, int boundSeconds);
    // Whether the operator stopped the wait.
    bool stopped() const { return stopRequested_; }

    bool waiting() override;

    // After a stop, how long the statement may take to end with the server's answer before the
    // wait ends without it.
    static constexpr int killAnswerMs = 5000;

private:
    void showPanel();
    void requestStop();
    bool stopNow();
    void updateLine();

    QWidget& window_;
    Connection& link_;
    Stop stop_;
    QString what_;
    int boundSeconds_ = 0;
    QElapsedTimer stage_;
    bool stopRequested_ = false;
    QElapsedTimer sinceStop_;
    bool inside_ = false;
    QPointer<WaitPanel> panel_;
    QPointer<QWidget> focusBefore_;
    std::unique_ptr<EventsOfTheWait> events_;
    std::unique_ptr<StatementKill> kill_;
    server_link::WaitWatch* before_;
};
