/*
 * Converts text between UTF-16 and 8-bit code pages, with one set of functions compiled on Windows
 * and another elsewhere. On Windows the system calls convert; on other platforms Qt's Latin-1
 * conversion does the bulk and a 32-entry table supplies the characters where Windows-1252
 * differs. The overloads that take a page number send UTF-8 to Qt, while the others go straight to
 * the helpers. No state is kept between calls.
 */
#include "common/AnsiCodePage.h"

#include <array>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace ansi {

namespace {

#ifdef Q_OS_WIN

QByteArray fromWide(QStringView text, UINT codePage) {
    // The system call treats a length of 0 as an error, so empty text returns before it.
    if (text.isEmpty())
        return {};
    const auto* wide = reinterpret_cast<const wchar_t*>(text.utf16());
    const int n = static_cast<int>(text.size());
    // Without a buffer the call only counts the bytes needed. As the length is passed explicitly,
    // no terminating NUL is counted or written, and the second call fills `out` exactly.
    const int size = WideCharToMultiByte(codePage, 0, wide, n, nullptr, 0, nullptr, nullptr);
    QByteArray out(size, Qt::Uninitialized);
    WideCharToMultiByte(codePage, 0, wide, n, out.data(), size, nullptr, nullptr);
    return out;
}

QString toWide(QByteArrayView bytes, UINT codePage) {
    if (bytes.isEmpty())
        return {};
    const int n = static_cast<int>(bytes.size());
    const int size = MultiByteToWideChar(codePage, 0, bytes.data(), n, nullptr, 0);
    QString out(size, Qt::Uninitialized);
    // wchar_t is 16 bits wide on Windows, so the result can be written straight into the QString's
    // own storage.
    MultiByteToWideChar(codePage, 0, bytes.data(), n, reinterpret_cast<wchar_t*>(out.data()), size);
    return out;
}

#else

// Windows-1252 bytes 0x80..0x9F; the five bytes Windows leaves undefined map to the C1 control
// characters of the same value, as MultiByteToWideChar does, so every byte round-trips.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t toChar(unsigned char b) {
    // For example, 0x80 reads kHigh[0] and gives 0x20AC, while 0xE9 lies outside the table and
    // keeps its value.
    return (b >= 0x80 && b < 0xA0) ? kHigh[b - 0x80] : char16_t(b);
}

char toByte(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<char>(c);
    // The index found is the byte's offset from 0x80: 0x0178, at index 31, gives 0x9F. A C1
    // control absent from the table, such as 0x0080, falls through to "?".
    for (std::size_t i = 0; i < kHigh.size(); ++i)
        if (kHigh[i] == c)
            return static_cast<char>(0x80 + i);
    return '?';
}

// Latin-1 agrees with Windows-1252 everywhere but in 0x80..0x9F: convert the Latin-1 way
// (Qt does that in bulk) and mend only the characters that differ.
QByteArray from1252(QStringView text) {
    // One byte comes out per UTF-16 code unit, so index i means the same position in both.
    QByteArray out = text.toLatin1();
    const char16_t* units = text.utf16();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = units[i];
        // 0x20AC, for one, has no Latin-1 byte; what stands in its place is overwritten with 0x80.
        if (c >= 0x80 && (c < 0xA0 || c > 0xFF))
            out[i] = toByte(c);
    }
    return out;
}

QString to1252(QByteArrayView bytes) {
    QString out = QString::fromLatin1(bytes);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    for (qsizetype i = 0; i < bytes.size(); ++i)
        if (data[i] >= 0x80 && data[i] < 0xA0)
            out[i] = QChar(toChar(data[i]));
    return out;
}

#endif

} // namespace

#ifdef Q_OS_WIN

int codePage() {
    return static_cast<int>(GetACP());
}

QByteArray fromUnicode(QStringView text, int codePage) {
    return codePage == kUtf8 ? text.toUtf8() : fromWide(text, static_cast<UINT>(codePage));
}

QString toUnicode(QByteArrayView bytes, int codePage) {
    return codePage == kUtf8 ? QString::fromUtf8(bytes)
                             : toWide(bytes, static_cast<UINT>(codePage));
}

QByteArray fromUnicode(QStringView text) {
    // CP_ACP lets the system pick its current ANSI page, so no page number is looked up first.
    return fromWide(text, CP_ACP);
}

QString toUnicode(QByteArrayView bytes) {
    return toWide(bytes, CP_ACP);
}

#else

int codePage() {
    return kUtf8;
}

QByteArray fromUnicode(QStringView text, int codePage) {
    return codePage == kUtf8 ? text.toUtf8() : from1252(text);
}

QString toUnicode(QByteArrayView bytes, int codePage) {
    return codePage == kUtf8 ? QString::fromUtf8(bytes) : to1252(bytes);
}

QByteArray fromUnicode(QStringView text) {
    return from1252(text);
}

QString toUnicode(QByteArrayView bytes) {
    return to1252(bytes);
}

#endif

} // namespace ansi
