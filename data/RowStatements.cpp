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

// A statement written straight into a buffer sized once for it: a long value is escaped in
// place, never copied around, and a short save allocates only the statement.
class StatementText {
public:
    explicit StatementText(qsizetype room) : text_(room, Qt::Uninitialized), end_(text_.data()) {}

    void put(QByteArrayView piece) {
        Q_ASSERT(piece.size() <= left());
        std::memcpy(end_, piece.data(), static_cast<std::size_t>(piece.size()));
        end_ += piece.size();
    }
    void putQuoted(const Connection& link, const QByteArray& value) {
        Q_ASSERT(Connection::quotedRoom(value) <= left());
        end_ = link.writeQuoted(end_, value);
    }
    QByteArray take() {
        text_.truncate(end_ - text_.constData());
        return std::move(text_);
    }

private:
    qsizetype left() const { return text_.size() - (end_ - text_.constData()); }

    QByteArray text_;
    char* end_;
};

// Appends piece(column) for each of the columns, with the separator between them.
template <class Piece>
void putEach(StatementText& out, const RowStatements::Columns& columns, QByteArrayView separator,
             Piece piece) {
    for (qsizetype n = 0; n < columns.size(); ++n) {
        if (n)
            out.put(separator);
        piece(columns[n]);
    }
}

// The longest separator, assignment or null test beside a column's name and value.
constexpr qsizetype kAroundColumn = 16;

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

// The most one statement's columns take: their names, their values once escaped and quoted,
// and what stands between them.
qsizetype RowStatements::room(const Columns& columns, const Row& row) const {
    qsizetype size = 0;
    for (int i : columns)
        size += quotedNames_[i].size() + (row[i] ? Connection::quotedRoom(*row[i]) : 0) +
                kAroundColumn;
    return size;
}

template <class Out>
void RowStatements::putLiteral(Out& out, const Connection& link, int column,
                               const Value& value) const {
    if (!value)
        out.put("NULL");
    else if (numeric_[column] && isPlainNumber(*value))
        out.put(*value);
    else
        out.putQuoted(link, *value);
}

void RowStatements::appendLiteral(QByteArray& out, const Connection& link, int column,
                                  const Value& value) const {
    struct Appending {
        QByteArray& out;
        void put(QByteArrayView piece) { out.append(piece); }
        void putQuoted(const Connection& to, const QByteArray& value) {
            to.appendQuoted(out, value);
        }
    } appending{out};
    putLiteral(appending, link, column, value);
}

QByteArray RowStatements::update(const Connection& link, const Columns& changed, const Row& values,
                                 const Columns& where, const Row& old) const {
    StatementText statement(quotedTable_.size() + room(changed, values) + room(where, old) + 32);
    statement.put("UPDATE ");
    statement.put(quotedTable_);
    statement.put(" SET ");
    putEach(statement, changed, ", ", [&](int column) {
        statement.put(quotedNames_[column]);
        statement.put(" = ");
        putLiteral(statement, link, column, values[column]);
    });
    statement.put(" WHERE ");
    putEach(statement, where, " AND ", [&](int column) {
        statement.put(quotedNames_[column]);
        if (old[column]) {
            statement.put(" = ");
            putLiteral(statement, link, column, old[column]);
        } else {
            statement.put(" IS NULL");
        }
    });
    return statement.take();
}

QByteArray RowStatements::insert(const Connection& link, const Columns& columns,
                                 const Row& values) const {
    StatementText statement(quotedTable_.size() + room(columns, values) + 32);
    statement.put("INSERT INTO ");
    statement.put(quotedTable_);
    statement.put(" (");
    putEach(statement, columns, ", ", [&](int column) { statement.put(quotedNames_[column]); });
    statement.put(") VALUES (");
    putEach(statement, columns, ", ",
            [&](int column) { putLiteral(statement, link, column, values[column]); });
    statement.put(")");
    return statement.take();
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
