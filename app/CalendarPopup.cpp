// CalendarPopup: how the calendar opens under its box, holds the keyboard, picks a day and
// passes on a click outside it.
#include "app/CalendarPopup.h"

#include "app/DBDateEdit.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCalendarWidget>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

bool opensCalendar(const QKeyEvent* event) {
    const bool alt = event->modifiers() & Qt::AltModifier;
    return event->key() == Qt::Key_F4 || (alt && event->key() == Qt::Key_Down);
}

namespace {

// Gives the focus as a click at a widget does: to the first one, from the widget up to its
// window, that takes the focus by clicking.
void giveClickFocus(QWidget* clicked) {
    for (QWidget* w = clicked; w; w = w->parentWidget()) {
        QWidget* proxy = w;
        while (proxy->focusProxy())
            proxy = proxy->focusProxy();
        if (w->isEnabled() && (w->focusPolicy() & Qt::ClickFocus) == Qt::ClickFocus &&
            (proxy->focusPolicy() & Qt::ClickFocus) == Qt::ClickFocus) {
            w->setFocus(Qt::MouseFocusReason);
            return;
        }
        if (w->isWindow() || proxy->hasFocus())
            return;
    }
}

} // namespace

CalendarPopup::CalendarPopup(DBDateEdit* box) : QWidget(box, Qt::Popup), box_(box) {
    setAttribute(Qt::WA_WindowPropagation); // the box's font and palette
    calendar_ = new QCalendarWidget(this);
    calendar_->setDateEditEnabled(false); // typing goes into the box instead
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(calendar_);
    connect(calendar_, &QCalendarWidget::activated, this, &CalendarPopup::picked);
    connect(calendar_, &QCalendarWidget::clicked, this, &CalendarPopup::picked);
}

void CalendarPopup::open() {
    const QDate shown = QLocale::system().toDate(box_->text(), shortDateFormat());
    calendar_->setSelectedDate(shown.isValid() ? shown : QDate::currentDate());
    calendar_->setFocus(Qt::PopupFocusReason);
    place();
    show();
}

void CalendarPopup::showEvent(QShowEvent* event) {
    qApp->installEventFilter(this);
    QWidget::showEvent(event);
}

void CalendarPopup::hideEvent(QHideEvent* event) {
    qApp->removeEventFilter(this);
    QWidget::hideEvent(event);
}

bool CalendarPopup::eventFilter(QObject* watched, QEvent* event) {
    if (QApplication::activePopupWidget() != this)
        return false; // closed, or a popup of the calendar's own (its month menu) is on top
    switch (event->type()) {
    case QEvent::KeyPress:
        if (watched->isWidgetType() && isAncestorOf(static_cast<QWidget*>(watched)))
            return takeKey(static_cast<QWidget*>(watched), static_cast<QKeyEvent*>(event));
        return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (watched->isWindowType())
            return takePress(static_cast<QWindow*>(watched), static_cast<QMouseEvent*>(event));
        return false;
    default:
        return false;
    }
}

void CalendarPopup::place() {
    adjustSize();
    const QRect screen = box_->screen()->availableGeometry();
    QPoint at = box_->mapToGlobal(QPoint(0, box_->height()));
    if (at.y() + height() > screen.bottom())
        at.setY(box_->mapToGlobal(QPoint(0, 0)).y() - height());
    at.setX(std::clamp(at.x(), screen.left(), std::max(screen.left(), screen.right() - width())));
    move(at);
}

void CalendarPopup::picked(const QDate& date) {
    QPointer<DBDateEdit> box = box_;
    hide();
    if (box)
        box->pick(date);
}

bool CalendarPopup::takeKey(QWidget* receiver, QKeyEvent* event) {
    const bool alt = event->modifiers() & Qt::AltModifier;
    if (opensCalendar(event) || (alt && event->key() == Qt::Key_Up)) {
        hide();
        return true;
    }
    // Keys typed into the day grid; the year box of the calendar's title takes its own.
    const bool typesText =
        !event->text().isEmpty() && event->text().front().isPrint() &&
        !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (!typesText || qobject_cast<QAbstractSpinBox*>(receiver) ||
        qobject_cast<QAbstractSpinBox*>(receiver->parentWidget()))
        return false;
    QPointer<DBDateEdit> box = box_;
    hide();
    if (box) {
        box->selectAll(); // a typed date starts anew
        QKeyEvent typed(event->type(), event->key(), event->modifiers(), event->text(),
                        event->isAutoRepeat(), static_cast<quint16>(event->count()));
        QCoreApplication::sendEvent(box, &typed);
    }
    return true;
}

bool CalendarPopup::takePress(QWindow* window, QMouseEvent* event) {
    const QPoint global = event->globalPosition().toPoint();
    if (geometry().contains(global))
        return false;
    const QList<QToolButton*> arrows = box_->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly);
    const bool onArrow = std::any_of(arrows.begin(), arrows.end(), [&](QToolButton* arrow) {
        return arrow->isVisible() && arrow->rect().contains(arrow->mapFromGlobal(global));
    });
    QWidget* top = box_->window();
    hide();
    if (onArrow)
        return true; // the arrow closes an open calendar, as it opens a closed one
    if (window != windowHandle())
        return false; // the window under the pointer has it: on it goes
    // Where the platform grabs the mouse for a popup, the press came to the calendar's own
    // window; it is handed to the window under the pointer when that is the box's window.
    QWidget* under = QApplication::widgetAt(global);
    if (!under || under->window() != top || !top->windowHandle())
        return true;
    giveClickFocus(under);
    const QPointF local = top->windowHandle()->mapFromGlobal(event->globalPosition());
    QMouseEvent press(event->type(), local, local, event->globalPosition(), event->button(),
                      event->buttons(), event->modifiers(), event->pointingDevice());
    QCoreApplication::sendEvent(top->windowHandle(), &press);
    return true;
}
