// EventsOfTheWait: what the window system sends while a handler waits for the server, or before
// its error box opens: painting and the desktop's own messages go through, the operator's input
// does not (but for the stop of a wait), and a request to close a window is held for later.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class EventsOfTheWait : public QObject {
public:
    // stopButton: the one control that takes clicks and its keys meanwhile (none: no control
    // does); onEscape: what the Esc key does meanwhile (nothing when empty).
    explicit EventsOfTheWait(QWidget* stopButton = nullptr, std::function<void()> onEscape = {});
    ~EventsOfTheWait() override;
    EventsOfTheWait(const EventsOfTheWait&) = delete;
    EventsOfTheWait& operator=(const EventsOfTheWait&) = delete;

    // Delivers what the window system sent so far, then lets events pass again.
    void deliver();
    // Carries out the close requests held since the last call: the handler that waited has
    // ended, and its error box, if any, has been dismissed.
    static void honourCloseRequests();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool forStopButton(QObject* watched, QEvent* event) const;

    QPointer<QWidget> stopButton_;
    std::function<void()> onEscape_;
    bool installed_ = true;
};
