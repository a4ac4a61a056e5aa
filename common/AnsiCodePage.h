#pragma once

#include <QByteArray>
#include <QString>

// The system's 8-bit ("ANSI") code page. Windows reports its own; other systems have none,
// so Windows-1252 stands in for it there, which keeps the MySQL link on "latin1".
namespace ansi {

// The code page number: GetACP() on Windows, 1252 elsewhere.
int codePage();

// Unicode to the code page; characters it cannot represent become "?" (one per UTF-16 code unit).
QByteArray fromUnicode(QStringView text);

// The code page back to Unicode. Every byte has a character, so nothing is lost.
QString toUnicode(QByteArrayView bytes);

} // namespace ansi
