// EventsOfTheWait: the filter on the window system's events while a handler waits, and the close
// requests it holds until the handler and its error box are done.
#include "app/EventsOfTheWait.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>

#include <utility>

namespace {

// Close requests held while a handler waited, in the order they came.
QList<QPointer<QWidget>>& closeRequested() {
    static QList<QPointer<QWidget>> windows;
    return windows;
}

bool isInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

} // namespace

EventsOfTheWait::EventsOfTheWait(QWidget* stopButton, std::function<void()> onEscape)
    : stopButton_(stopButton), onEscape_(std::move(onEscape)) {
    QCoreApplication::instance()->installEventFilter(this);
}

EventsOfTheWait::~EventsOfTheWait() {
    if (installed_)
        QCoreApplication::instance()->removeEventFilter(this);
}

void EventsOfTheWait::deliver() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    QCoreApplication::instance()->removeEventFilter(this);
    installed_ = false;
}

void EventsOfTheWait::honourCloseRequests() {
    for (const QPointer<QWidget>& window : std::exchange(closeRequested(), {}))
        if (window)
            window->close();
}

// Only what presses the stop button reaches it: a click, and Space or Enter while it has the
// focus. Anything else (Tab among them) would move the focus into a box, whose leave would
// store into the record set while it waits.
bool EventsOfTheWait::forStopButton(QObject* watched, QEvent* event) const {
    if (!stopButton_ || !stopButton_->isVisible())
        return false;
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const bool pressing = key == Qt::Key_Space || key == Qt::Key_Return ||
                              key == Qt::Key_Enter || key == Qt::Key_Select;
        if (!pressing)
            return false;
        // The window passes a key on to its focused control, where it is looked at again.
        if (watched->isWindowType())
            return QApplication::focusWidget() == stopButton_;
        return watched == stopButton_;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Enter:
    case QEvent::Leave:
        if (watched == stopButton_)
            return true;
        // The window passes a click on to the control under it, giving that the focus first:
        // only a click on the stop button goes on, and the moves and the release that follow.
        if (watched == stopButton_->window()->windowHandle()) {
            if (event->type() != QEvent::MouseButtonPress &&
                event->type() != QEvent::MouseButtonDblClick)
                return true;
            const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
            return stopButton_->window()->childAt(at) == stopButton_;
        }
        return false;
    default:
        return false;
    }
}

bool EventsOfTheWait::eventFilter(QObject* watched, QEvent* event) {
    if (!event->spontaneous())
        return false;
    if (event->type() == QEvent::Close) {
        // Held at the widget, to which its platform window (a QWindow) passes it on.
        if (watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow()) {
            auto* window = static_cast<QWidget*>(watched);
            if (!closeRequested().contains(window))
                closeRequested() << window;
            event->ignore();
            return true;
        }
        return false;
    }
    if (!isInput(event->type()))
        return false;
    if (onEscape_ &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease ||
         event->type() == QEvent::ShortcutOverride) &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Taken where it comes first (the window, or a control in a test), so acted on once.
        if (event->type() == QEvent::KeyPress && !static_cast<QKeyEvent*>(event)->isAutoRepeat())
            onEscape_();
        return true;
    }
    return !forStopButton(watched, event);
}
