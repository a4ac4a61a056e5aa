#pragma once

#include <QByteArray>
#include <QString>

// The system's 8-bit code page, and texts converted to and from code pages. Windows reports its
// ANSI code page; Linux and macOS have none, and their 8-bit encoding is UTF-8 (Qt takes it so
// whatever the locale), which Windows numbers 65001.
namespace ansi {

constexpr int kUtf8 = 65001;

// The code page number: GetACP() on Windows, 65001 elsewhere.
int codePage();

// Unicode to a code page; characters it cannot represent become "?" (one per UTF-16 code unit).
// UTF-8 represents every character. Outside Windows the only other code page known is
// Windows-1252, which stands in for any other number there.
QByteArray fromUnicode(QStringView text, int codePage);
// A code page back to Unicode.
QString toUnicode(QByteArrayView bytes, int codePage);

// The single-byte form that byte-wise work on a text takes: the system's code page on Windows;
// elsewhere Windows-1252, since UTF-8 has no byte per character. Every byte has a character
// there, so nothing is lost on the way back.
QByteArray fromUnicode(QStringView text);
QString toUnicode(QByteArrayView bytes);

} // namespace ansi
