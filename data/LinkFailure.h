// How a failure of the client library or a refusal by the server becomes the operator's error;
// the texts themselves are in FailureTexts.
#pragma once

#include "common/Error.h"

#include <QByteArrayView>
#include <QString>

// How a refusal by the server is shown: "#", the SQL state, then its text exactly as sent; with
// no state (the server sent none), the text alone.
Error serverRefusal(QByteArrayView sqlState, QByteArrayView text, int codePage);
// Whether a failure happened while logging in (the server is named, a lost link says why) or
// while running a statement.
enum class Phase { Login, Statement };

// How a failed call of the client library is shown: its error number and text, and for a
// refusal by the server the SQL state and text it sent; host names the server of a failed login.
Error libraryFailure(unsigned code, QByteArrayView error, QByteArrayView sqlState, Phase phase,
                     int codePage, const QString& host = {});
