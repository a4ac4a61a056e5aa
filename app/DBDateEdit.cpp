// DBDateEdit: the date box, its drawn calendar arrow and the keys that open the calendar.
#include "app/DBDateEdit.h"

#include "app/CalendarPopup.h"

#include <QAction>
#include <QColor>
#include <QIcon>
#include <QKeyEvent>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>
#include <QToolButton>

// A small drawn arrow: asking the style for its icon means an icon-theme search at start-up.
static QIcon dropArrow() {
    QPixmap pixmap(12, 12);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(80, 80, 80));
    painter.drawPolygon(QPolygonF({QPointF(2, 4), QPointF(10, 4), QPointF(6, 9)}));
    return QIcon(pixmap);
}

DBDateEdit::DBDateEdit(QWidget* parent) : DBTextEdit(parent) {
    QAction* drop = addAction(dropArrow(), QLineEdit::TrailingPosition);
    drop->setObjectName("calendar");
    drop->setText(QString::fromUtf8("Abrir calendário"));
    drop->setToolTip(drop->text());
    connect(drop, &QAction::triggered, this, &DBDateEdit::showCalendar);
    // The arrow is a button of its own; screen readers name it by the action's text.
    for (QToolButton* arrow : findChildren<QToolButton*>())
        arrow->setObjectName("calendarButton");
    setPlaceholderText(shortDateFormat());
}

void DBDateEdit::showCalendar() {
    if (isReadOnly() || (calendar_ && calendar_->isVisible()))
        return;
    if (!calendar_)
        calendar_ = new CalendarPopup(this);
    static_cast<CalendarPopup*>(calendar_.data())->open();
}

void DBDateEdit::pick(const QDate& date) {
    const QString picked = QLocale::system().toString(date, shortDateFormat());
    setText(picked);
    emit textEdited(picked);
}

void DBDateEdit::keyPressEvent(QKeyEvent* event) {
    if (opensCalendar(event) && !isReadOnly()) {
        showCalendar();
        return;
    }
    DBTextEdit::keyPressEvent(event);
}
