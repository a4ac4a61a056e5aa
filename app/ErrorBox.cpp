#include "app/ErrorBox.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <utility>

namespace {

// What the window system sent while a handler blocked, delivered before that handler's error box
// opens: a close request for a window is kept, to be carried out once the box has been
// dismissed (the box would block the window, and the request would be dropped); keys, clicks
// and the like are dropped, as they would be for the window the box blocks.
class EventsOfTheWait : public QObject {
public:
    EventsOfTheWait() { QCoreApplication::instance()->installEventFilter(this); }
    ~EventsOfTheWait() override { QCoreApplication::instance()->removeEventFilter(this); }
    void deliver() {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        QCoreApplication::instance()->removeEventFilter(this);
    }
    void honourCloseRequests() {
        for (const QPointer<QWidget>& window : std::exchange(closeRequested_, {}))
            if (window)
                window->close();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!event->spontaneous())
            return false;
        switch (event->type()) {
        case QEvent::Close:
            // Held at the widget, to which its platform window (a QWindow) passes it on.
            if (watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow()) {
                auto* window = static_cast<QWidget*>(watched);
                if (!closeRequested_.contains(window))
                    closeRequested_ << window;
                event->ignore();
                return true;
            }
            return false;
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
            return true;
        default:
            return false;
        }
    }

private:
    QList<QPointer<QWidget>> closeRequested_;
};

} // namespace

namespace ErrorBox {

QString completed(const QString& message) {
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

QString textFor(const std::exception& error) {
    if (const auto* own = dynamic_cast<const Error*>(&error)) {
        const Error* innermost = own;
        while (innermost->inner())
            innermost = innermost->inner();
        return completed(innermost->message().isEmpty() ? own->message() : innermost->message());
    }
    return completed(QString::fromLocal8Bit(error.what()));
}

QString applicationTitle(const QString& startedAs) {
    QString name = QFileInfo(startedAs).baseName(); // up to the first dot
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

void show(const std::exception& error) {
    if (dynamic_cast<const SilentAbort*>(&error))
        return;
    if (QWidget* grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    const QStringList arguments = QCoreApplication::arguments();
    const QString title = applicationTitle(
        arguments.isEmpty() ? QCoreApplication::applicationFilePath() : arguments.first());
    EventsOfTheWait wait;
    wait.deliver();
    QMessageBox box(QMessageBox::Critical, title, textFor(error), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText); // a server's text is shown, never interpreted
    box.exec();
    wait.honourCloseRequests();
}

} // namespace ErrorBox
