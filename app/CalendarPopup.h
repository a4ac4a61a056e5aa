// CalendarPopup: the calendar a date box opens under itself, and the keys that open it.
#pragma once

#include <QWidget>

class DBDateEdit;
class QCalendarWidget;
class QDate;
class QKeyEvent;
class QMouseEvent;
class QWindow;

// Whether the key opens a date box's calendar (F4, Alt+Down); in an open one it closes it.
bool opensCalendar(const QKeyEvent* event);

// The calendar under a date box. It holds the keyboard while open: the arrow keys and Page
// Up/Down move the day, Enter picks, Escape, F4 and Alt+Up/Down close; a typed character closes
// it and goes into the box as the start of a typed date. A click on a day picks it. A click
// outside closes it and still reaches what was clicked, as it would have without the calendar.
// It lives as long as its box and is hidden, never closed (closing destroys the platform's
// window): a quick click outside, press and release at once, may have its release queued for
// the calendar's window under the platform's mouse grab, and only a window that still exists
// passes it on to the button that took the press; otherwise the button stays down unclicked.
class CalendarPopup : public QWidget {
public:
    explicit CalendarPopup(DBDateEdit* box);

    // Opens on the box's date, or on today when the box holds none.
    void open();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Below the box, or above it where the screen ends below.
    void place();
    void picked(const QDate& date);
    bool takeKey(QWidget* receiver, QKeyEvent* event);
    // A press while the calendar is open: inside it, the calendar takes it; outside, the
    // calendar closes and the press goes on to what is under the pointer.
    bool takePress(QWindow* window, QMouseEvent* event);

    DBDateEdit* box_;
    QCalendarWidget* calendar_;
};
