#include "data/ConnectionCharset.h"

#include "common/AnsiCodePage.h"

namespace {

struct Row {
    int codePage;
    ConnectionCharset charset;
};

// Collation numbers are MySQL's numbers for each set's default collation; for UTF-8 it is
// utf8mb4_general_ci, which MySQL and MariaDB share (their defaults differ). "utf8" would be
// utf8mb3, which has no four-byte characters (emoji and the rarer CJK ideographs).
constexpr Row kTable[] = {
    {437, {"cp850", 4}},      {850, {"cp850", 4}},     {858, {"cp850", 4}},
    {852, {"cp852", 40}},     {866, {"cp866", 36}},    {874, {"tis620", 18}},
    {10021, {"tis620", 18}},  {932, {"cp932", 95}},    {936, {"gbk", 28}},
    {949, {"euckr", 19}},     {20949, {"euckr", 19}},  {51949, {"euckr", 19}},
    {950, {"big5", 1}},       {10002, {"big5", 1}},    {51950, {"big5", 1}},
    {1250, {"latin2", 9}},    {28592, {"latin2", 9}},  {1251, {"cp1251", 51}},
    {1252, {"latin1", 8}},    {28591, {"latin1", 8}},  {1253, {"greek", 25}},
    {28597, {"greek", 25}},   {1254, {"latin5", 30}},  {28599, {"latin5", 30}},
    {1255, {"hebrew", 16}},   {28598, {"hebrew", 16}}, {38598, {"hebrew", 16}},
    {1256, {"cp1256", 57}},   {1257, {"cp1257", 59}},  {10000, {"macroman", 39}},
    {10001, {"sjis", 13}},    {10008, {"gb2312", 24}}, {20936, {"gb2312", 24}},
    {51936, {"gb2312", 24}},  {10029, {"macce", 38}},  {20107, {"swe7", 10}},
    {20127, {"ascii", 11}},   {20866, {"koi8r", 7}},   {20932, {"ujis", 12}},
    {51932, {"ujis", 12}},    {21866, {"koi8u", 22}},  {28603, {"latin7", 41}},
    {65001, {"utf8mb4", 45}},
};

} // namespace

std::optional<ConnectionCharset> charsetForCodePage(int codePage) {
    for (const Row& row : kTable)
        if (row.codePage == codePage)
            return row.charset;
    return std::nullopt;
}

QByteArray encodeForLink(QStringView text, int codePage) {
    return ansi::fromUnicode(text, codePage);
}

QString decodeFromLink(QByteArrayView bytes, int codePage) {
    return ansi::toUnicode(bytes, codePage);
}
