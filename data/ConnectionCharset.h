#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The MySQL character set that matches the system's 8-bit code page, with the number of its
// default collation, which the login announces.
struct ConnectionCharset {
    const char* name;
    unsigned collation;
};

// The character set for a code page, or none for a code page MySQL has no set for
// (the login then announces collation 8, "latin1", and no SET NAMES follows).
std::optional<ConnectionCharset> charsetForCodePage(int codePage);

// Texts travel in the code page: as UTF-8 on a "utf8mb4" link (65001, Linux and macOS).
QByteArray encodeForLink(QStringView text, int codePage);
QString decodeFromLink(QByteArrayView bytes, int codePage);
