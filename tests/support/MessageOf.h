#pragma once

#include "common/Error.h"

#include <QString>

#include <functional>

// Runs f and returns the message of the Error it raised, or "<no error>".
inline QString messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}
