#pragma once

#include <QString>

// The port box's text as a signed 32-bit number: leading blanks, one optional sign, then decimal
// digits or hexadecimal ones after "$", "x", "X", "0x" or "0X" (at most 8 significant, taken as
// a two's-complement pattern). Anything else raises "'%s' is not a valid integer value".
qint32 portFromText(const QString& text);
