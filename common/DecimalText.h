#pragma once

#include <QStringView>

#include <optional>

// A signed decimal integer: one optional sign, then at least one decimal digit and nothing else.
// None when the text is no such number or its value lies outside the signed 32-bit range.
std::optional<qint32> signedDecimal(QStringView text);
