/*
 * Turns an exception into the text and caption of a critical message box and shows it. show()
 * first drains the window system's events that piled up while the handler ran, then opens the box,
 * and carries out held close requests only after it is dismissed. handlerEnded() does that last
 * step alone, so it also serves handlers that succeeded.
 */
#include "app/ErrorBox.h"

#include "app/EventsOfTheWait.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QWidget>

namespace ErrorBox {

QString completed(const QString& message) {
    // Compares code units: "Disk full" gains a full stop, while a message ending in "!" or ")"
    // stays as it is, since both lie below ".".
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
    // "/opt/ORDERS.bin.exe" has become "ORDERS" and ends as "Orders".
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

void show(const std::exception& error) {
    if (dynamic_cast<const SilentAbort*>(&error))
        return;
    // A control still holding the mouse grab would take the clicks meant for the box.
    if (QWidget* grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    const QStringList arguments = QCoreApplication::arguments();
    const QString title = applicationTitle(
        arguments.isEmpty() ? QCoreApplication::applicationFilePath() : arguments.first());
    EventsOfTheWait wait;
    // Must come before exec(): it discards input made earlier and removes the filter, which would
    // otherwise swallow the click on OK.
    wait.deliver();
    QMessageBox box(QMessageBox::Critical, title, textFor(error), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText); // a server's text is shown, never interpreted
    box.exec();
    EventsOfTheWait::honourCloseRequests();
}

void handlerEnded() {
    EventsOfTheWait::honourCloseRequests();
}

} // namespace ErrorBox
