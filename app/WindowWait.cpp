// WindowWait: the watch on the window's waits for the server, the waiting strip it shows, and
// what Esc and the stop button do.
#include "app/WindowWait.h"

#include "app/EventsOfTheWait.h"
#include "app/StatementKill.h"
#include "app/WaitPanel.h"
#include "data/Connection.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QPushButton>

WindowWait::WindowWait(QWidget& window, Connection& link, Stop stop)
    : window_(window), link_(link), stop_(stop), before_(server_link::waitWatch()) {
    stage_.start();
    server_link::setWaitWatch(this);
}

WindowWait::~WindowWait() {
    server_link::setWaitWatch(before_);
    if (kill_)
        StatementKill::letFinish(std::move(kill_));
    if (panel_) {
        // The focus goes back where the wait found it, before the stop button goes.
        if (panel_->stopButton()->hasFocus() && focusBefore_)
            focusBefore_->setFocus(Qt::OtherFocusReason);
        delete panel_;
        QApplication::restoreOverrideCursor();
    }
    events_.reset();
}

void WindowWait::setStage(const QString& what, int boundSeconds) {
    what_ = what;
    boundSeconds_ = boundSeconds;
    stage_.restart();
    if (panel_)
        updateLine();
}

// Called at least every tenth of a second while the link waits: the window takes what the
// window system sent meanwhile (painting, the desktop's ping) and the stop, if any.
bool WindowWait::waiting() {
    if (inside_)
        return false;
    inside_ = true;
    if (!panel_)
        showPanel();
    updateLine();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    inside_ = false;
    return stopRequested_ && stopNow();
}

// The strip appears only once a wait has lasted, so a quick answer changes nothing on screen.
void WindowWait::showPanel() {
    panel_ = new WaitPanel(&window_);
    if (auto* layout = qobject_cast<QBoxLayout*>(window_.layout()))
        layout->addWidget(panel_);
    QObject::connect(panel_, &WaitPanel::stopPressed, panel_, [this] { requestStop(); });
    events_ = std::make_unique<EventsOfTheWait>(panel_->stopButton(), [this] { requestStop(); });
    QApplication::setOverrideCursor(Qt::WaitCursor); // as the handler's own: no input is taken
    panel_->show();
    // The keyboard reaches the stop button: it takes the focus from the button that started
    // the wait (never from a box, whose leave would store into the record set meanwhile).
    QWidget* focused = window_.focusWidget();
    if (focused && qobject_cast<QAbstractButton*>(focused)) {
        focusBefore_ = focused;
        panel_->stopButton()->setFocus(Qt::OtherFocusReason);
    }
}

void WindowWait::requestStop() {
    if (stopRequested_)
        return;
    stopRequested_ = true;
    sinceStop_.start();
    if (stop_ == Stop::KillStatement)
        kill_ = std::make_unique<StatementKill>(link_);
    // The button stays enabled: disabled, it would hand its focus on to a box.
    if (panel_)
        updateLine();
}

// Whether the wait ends now: at once when the link is closed; once a kill failed or its
// statement has not ended within killAnswerMs, so that the outcome is told as unknown.
bool WindowWait::stopNow() {
    if (stop_ == Stop::CloseLink)
        return true;
    return (kill_ && kill_->outcome() == StatementKill::Outcome::Failed) ||
           sinceStop_.elapsed() >= killAnswerMs;
}

void WindowWait::updateLine() {
    const qint64 seconds = stage_.elapsed() / 1000;
    QString line;
    if (stopRequested_)
        line = stop_ == Stop::CloseLink
                   ? QStringLiteral("Parando a espera e fechando a conexão...")
                   : QString::fromUtf8("Pedindo ao servidor que interrompa a gravação...");
    else
        line = QString::fromUtf8("Aguardando o servidor (%1): %2 s de no máximo %3 s. Esc ou "
                                 "Parar interrompe.")
                   .arg(what_)
                   .arg(seconds)
                   .arg(boundSeconds_);
    panel_->setLine(line);
}
