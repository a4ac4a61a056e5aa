// The kinds a result column shows as, by its MySQL type, flags and character set, and which
// kinds each kind of field takes.
#pragma once

#include "data/Connection.h"
#include "data/Field.h"

#include <QLatin1String>

// Messages name the kinds by these names.
enum class ColumnKind {
    ShortInt,
    SmallInt,
    Integer,
    LargeInt,
    Word,
    Byte,
    AutoInc,
    Float,
    FMTBcd,
    Date,
    Time,
    DateTime,
    String,
    WideString,
    FixedChar,
    FixedWideChar,
    Guid,
    Bytes,
    VarBytes,
    Memo,
    WideMemo,
    Blob,
    FmtMemo,
    Graphic,
    OraBlob,
    OraClob,
    Unknown
};

// The character set number of binary columns and values.
constexpr unsigned kBinaryCharset = 63;

QLatin1String nameOf(ColumnKind kind);
ColumnKind kindOf(const StatementResult::Column& column);
// The column kinds each kind of field takes.
bool accepts(Field::Kind kind, ColumnKind column);
// Long columns (memo and large objects) are the ones a memo field takes.
bool isLong(const StatementResult::Column& column);
// Integer and decimal columns, whose plain numbers a statement may write unquoted.
bool isNumeric(const StatementResult::Column& column);
