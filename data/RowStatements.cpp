// Building the statement text a record set sends for its row: identifiers quoted, values
// written as literals, each statement in one buffer.
#include "data/RowStatements.h"

#include "data/ColumnKind.h"
#include "data/ConnectionCharset.h"

#include <cstring>

namespace {

QByteArray identifier(const QByteArray& name) {
    QByteArray quoted;
    quoted.reserve(name.size() + 2);
    quoted += '`';
    // A run at a time, up to and including each backtick, which is then doubled.
    qsizetype from = 0;
    for (qsizetype tick = name.indexOf('`'); tick >= 0; tick = name.indexOf('`', from)) {
        quoted.append(name.constData() + from, tick + 1 - from);
        quoted += '`';
        from = tick + 1;
    }
    quoted.append(name.constData() + from, name.size() - from);
    quoted += '`';
    return quoted;
}

bool isPlainNumber(const QByteArray& text) {
    qsizetype i = (text.startsWith('-') || text.startsWith('+')) ? 1 : 0;
    bool digits = false, point = false;
    for (; i < text.size(); ++i) {
        if (text[i] >= '0' && text[i] <= '9')
            digits = true;
        else if (text[i] == '.' && !point && digits)
            point = true;
        else
            return false;
    }
    return digits && !text.endsWith('.');
}

// Appends to a statement whose room is reserved: straight into its buffer, not through the
// general insert that QByteArray's own appends take.
void put(QByteArray& out, QByteArrayView piece) {
    const qsizetype at = out.size();
    out.resize(at + piece.size());
    std::memcpy(out.data() + at, piece.data(), static_cast<std::size_t>(piece.size()));
}

// Appends piece(column) for each of the columns, with the separator between them.
template <class Piece>
void putEach(QByteArray& out, const RowStatements::Columns& columns, QByteArrayView separator,
             Piece piece) {
    for (qsizetype n = 0; n < columns.size(); ++n) {
        if (n)
            put(out, separator);
        piece(columns[n]);
    }
}

// Room for the values of these columns once escaped: at most twice their size.
qsizetype estimatedSize(const RowStatements::Columns& columns, const RowStatements::Row& row) {
    qsizetype size = 0;
    for (int i : columns)
        size += (row[i] ? row[i]->size() * 2 : 0) + 64;
    return size;
}

} // namespace

RowStatements::RowStatements(const QByteArray& table,
                             const std::vector<StatementResult::Column>& columns)
    : quotedTable_(identifier(table)) {
    quotedNames_.reserve(columns.size());
    numeric_.reserve(columns.size());
    for (const auto& column : columns) {
        quotedNames_.push_back(identifier(column.orgName));
        numeric_.push_back(isNumeric(column));
    }
}

void RowStatements::appendLiteral(QByteArray& out, const Connection& link, int column,
                                  const Value& value) const {
    if (!value) {
        put(out, "NULL");
        return;
    }
    if (numeric_[column] && isPlainNumber(*value)) {
        put(out, *value);
        return;
    }
    link.appendQuoted(out, *value);
}

// The statements are built in one buffer, piece by piece: a long value is escaped straight into
// it, never copied around, so a large token costs little more than its own size, and a short
// save allocates only the statement.
QByteArray RowStatements::update(const Connection& link, const Columns& changed, const Row& values,
                                 const Columns& where, const Row& old) const {
    QByteArray statement;
    statement.reserve(estimatedSize(changed, values) + estimatedSize(where, old) + 256);
    put(statement, "UPDATE ");
    put(statement, quotedTable_);
    put(statement, " SET ");
    putEach(statement, changed, ", ", [&](int column) {
        put(statement, quotedNames_[column]);
        put(statement, " = ");
        appendLiteral(statement, link, column, values[column]);
    });
    put(statement, " WHERE ");
    putEach(statement, where, " AND ", [&](int column) {
        put(statement, quotedNames_[column]);
        if (old[column]) {
            put(statement, " = ");
            appendLiteral(statement, link, column, old[column]);
        } else {
            put(statement, " IS NULL");
        }
    });
    return statement;
}

QByteArray RowStatements::insert(const Connection& link, const Columns& columns,
                                 const Row& values) const {
    QByteArray statement;
    statement.reserve(estimatedSize(columns, values) + 256);
    put(statement, "INSERT INTO ");
    put(statement, quotedTable_);
    put(statement, " (");
    putEach(statement, columns, ", ", [&](int column) { put(statement, quotedNames_[column]); });
    put(statement, ") VALUES (");
    putEach(statement, columns, ", ",
            [&](int column) { appendLiteral(statement, link, column, values[column]); });
    put(statement, ")");
    return statement;
}

// The server compares the bytes: the stored value converted to the link's character set, as
// the link showed it, against the loaded value; and the stored value against itself through
// utf8mb4, which differs only where the link's set had to put "?".
QByteArray RowStatements::replacedCharacters(const Connection& link, const Columns& asked,
                                             const Row& old, int codePage) const {
    const auto charset = charsetForCodePage(codePage);
    const QByteArray linkSet = charset ? charset->name : "latin1";
    QByteArray check = "SELECT ";
    for (qsizetype n = 0; n < asked.size(); ++n) {
        const QByteArray& name = quotedNames_[asked[n]];
        const QByteArray shown = "CONVERT(" + name + " USING " + linkSet + ")";
        check += (n ? ", MAX(CAST(" : "MAX(CAST(") + shown + " AS BINARY) = CAST(";
        link.appendQuoted(check, *old[asked[n]]);
        check += " AS BINARY) AND CAST(CONVERT(" + shown + " USING utf8mb4) AS BINARY) <> CAST(" +
                 "CONVERT(" + name + " USING utf8mb4) AS BINARY))";
    }
    check += " FROM " + quotedTable_;
    return check;
}
