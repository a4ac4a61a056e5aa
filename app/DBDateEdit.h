// DBDateEdit: a date box bound to a field, with a calendar to pick the date.
#pragma once

#include "app/DBTextEdit.h"

#include <QPointer>

// A date in the system's short date format, with a calendar to pick one; an empty box is null.
// The calendar opens with its arrow, Alt+Down or F4, and takes the keyboard while it is open.
class DBDateEdit : public DBTextEdit {
    Q_OBJECT
public:
    explicit DBDateEdit(QWidget* parent = nullptr);

    void showCalendar();
    // The date picked in the calendar, put into the box as if typed.
    void pick(const QDate& date);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPointer<QWidget> calendar_; // the calendar popup, made when it first opens
};
