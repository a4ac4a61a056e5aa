#pragma once

#include "common/Error.h"

#include <QString>

#include <exception>

class QWidget;

// The one place where the program shows failures: every handler and every box behaviour that
// can fail hands its error here. No exception crosses a Qt frame.
namespace ErrorBox {

// The text shown for an error: the innermost non-empty message, completed with "." when its
// last UTF-16 code unit lies above ".".
QString textFor(const std::exception& error);
QString completed(const QString& message);

// The caption of every error box: the executable's file name, cut before its first ".",
// with every character after the first in lower case.
QString applicationTitle(const QString& startedAs);

// Shows the error in a modal critical message box with one OK button (nothing for a silent
// abort). A window's close request that came in before the box opened (while the failing
// handler waited for the server) is carried out once the box has been dismissed. Changes
// nothing else.
void show(const std::exception& error);

// Carries out the close requests that came while a handler waited for the server.
void handlerEnded();

// Runs an event handler and shows whatever it raises; a close request held while it waited is
// carried out then.
template <class Handler> void run(Handler&& handler) noexcept {
    try {
        handler();
    } catch (const std::exception& error) {
        show(error);
    } catch (...) {
        show(Error(QStringLiteral("Unexpected failure")));
    }
    handlerEnded();
}

} // namespace ErrorBox
