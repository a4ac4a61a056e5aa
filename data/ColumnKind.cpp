// The kinds a result column shows as: the table from MySQL's column types, and the kinds each
// kind of field takes.
#include "data/ColumnKind.h"

#include <mysql.h>

#include <algorithm>
#include <initializer_list>
#include <iterator>

namespace {

constexpr const char* kKindNames[] = {
    "ShortInt",  "SmallInt",      "Integer", "LargeInt", "Word",     "Byte",   "AutoInc",
    "Float",     "FMTBcd",        "Date",    "Time",     "DateTime", "String", "WideString",
    "FixedChar", "FixedWideChar", "Guid",    "Bytes",    "VarBytes", "Memo",   "WideMemo",
    "Blob",      "FmtMemo",       "Graphic", "OraBlob",  "OraClob",  "Unknown"};
static_assert(std::size(kKindNames) == static_cast<std::size_t>(ColumnKind::Unknown) + 1);

// How each MySQL column type shows as a kind. A character column's text arrives in the link's
// code page, UTF-8 included, and shows as 8-bit text; the binary character set (63) shows as
// bytes. The Unicode kinds (WideString, FixedWideChar, WideMemo) belong to record sets that
// hold texts as Unicode, which this one does not.
struct KindRow {
    enum_field_types type;
    ColumnKind text;   // 8-bit text, and every type that is no character type
    ColumnKind binary; // binary character set
    ColumnKind unsignedKind;
};

using K = ColumnKind;
constexpr KindRow kKinds[] = {
    {MYSQL_TYPE_TINY, K::ShortInt, K::ShortInt, K::Byte},
    {MYSQL_TYPE_SHORT, K::SmallInt, K::SmallInt, K::Word},
    {MYSQL_TYPE_INT24, K::Integer, K::Integer, K::Integer},
    {MYSQL_TYPE_LONG, K::Integer, K::Integer, K::LargeInt},
    {MYSQL_TYPE_LONGLONG, K::LargeInt, K::LargeInt, K::LargeInt},
    {MYSQL_TYPE_YEAR, K::SmallInt, K::SmallInt, K::SmallInt},
    {MYSQL_TYPE_BIT, K::LargeInt, K::LargeInt, K::LargeInt},
    {MYSQL_TYPE_FLOAT, K::Float, K::Float, K::Float},
    {MYSQL_TYPE_DOUBLE, K::Float, K::Float, K::Float},
    {MYSQL_TYPE_DECIMAL, K::FMTBcd, K::FMTBcd, K::FMTBcd},
    {MYSQL_TYPE_NEWDECIMAL, K::FMTBcd, K::FMTBcd, K::FMTBcd},
    {MYSQL_TYPE_DATE, K::Date, K::Date, K::Date},
    {MYSQL_TYPE_NEWDATE, K::Date, K::Date, K::Date},
    {MYSQL_TYPE_TIME, K::Time, K::Time, K::Time},
    {MYSQL_TYPE_DATETIME, K::DateTime, K::DateTime, K::DateTime},
    {MYSQL_TYPE_TIMESTAMP, K::DateTime, K::DateTime, K::DateTime},
    {MYSQL_TYPE_VARCHAR, K::String, K::VarBytes, K::String},
    {MYSQL_TYPE_VAR_STRING, K::String, K::VarBytes, K::String},
    {MYSQL_TYPE_STRING, K::FixedChar, K::Bytes, K::FixedChar},
    {MYSQL_TYPE_ENUM, K::String, K::String, K::String},
    {MYSQL_TYPE_SET, K::String, K::String, K::String},
    {MYSQL_TYPE_TINY_BLOB, K::Memo, K::Blob, K::Memo},
    {MYSQL_TYPE_BLOB, K::Memo, K::Blob, K::Memo},
    {MYSQL_TYPE_MEDIUM_BLOB, K::Memo, K::Blob, K::Memo},
    {MYSQL_TYPE_LONG_BLOB, K::Memo, K::Blob, K::Memo},
    {MYSQL_TYPE_JSON, K::Memo, K::Blob, K::Memo},
    {MYSQL_TYPE_GEOMETRY, K::Blob, K::Blob, K::Blob},
    {MYSQL_TYPE_NULL, K::String, K::String, K::String},
};

} // namespace

QLatin1String nameOf(ColumnKind kind) {
    return QLatin1String(kKindNames[static_cast<std::size_t>(kind)]);
}

ColumnKind kindOf(const StatementResult::Column& column) {
    for (const KindRow& row : kKinds) {
        if (row.type != column.type)
            continue;
        if (column.flags & UNSIGNED_FLAG)
            return row.unsignedKind;
        if (column.charsetnr == kBinaryCharset)
            return row.binary;
        return row.text;
    }
    return ColumnKind::Unknown;
}

bool accepts(Field::Kind kind, ColumnKind column) {
    auto among = [column](std::initializer_list<ColumnKind> group) {
        return std::find(group.begin(), group.end(), column) != group.end();
    };
    switch (kind) {
    case Field::Kind::Integer:
        return among({K::SmallInt, K::Integer, K::Word, K::AutoInc, K::ShortInt, K::Byte});
    case Field::Kind::String:
        return among({K::String, K::FixedChar, K::Guid});
    case Field::Kind::Memo:
        return among(
            {K::Memo, K::Blob, K::WideMemo, K::FmtMemo, K::Graphic, K::OraBlob, K::OraClob});
    case Field::Kind::Date:
        return among({K::Date, K::Time, K::DateTime});
    }
    return false;
}

bool isLong(const StatementResult::Column& column) {
    return accepts(Field::Kind::Memo, kindOf(column));
}

bool isNumeric(const StatementResult::Column& column) {
    switch (column.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
        return true;
    default:
        return false;
    }
}
