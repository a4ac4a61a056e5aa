// The statement text a record set sends for its row, built apart from sending it: the UPDATE
// and INSERT of a save, the SELECT that reads the saved row back by its key, and the check of
// loaded "?" characters.
#pragma once

#include "data/Connection.h"

#include <QByteArray>
#include <QVarLengthArray>

#include <vector>

// The statements over one updating table, with its identifiers quoted once when it is opened.
// Values are written as literals, escaped by the connection for the link's character set.
class RowStatements {
public:
    using Value = StatementResult::Value;
    using Row = std::vector<Value>;
    // The columns one statement writes, reads or finds its row by: a row has few, kept off the
    // heap.
    using Columns = QVarLengthArray<int, 8>;

    RowStatements() = default;
    // table: the updating table's name in the link's code page; columns: the result's columns.
    RowStatements(const QByteArray& table, const std::vector<StatementResult::Column>& columns);

    // Sets the changed columns to their values, in the row whose where columns hold old's.
    QByteArray update(const Connection& link, const Columns& changed, const Row& values,
                      const Columns& where, const Row& old) const;
    QByteArray insert(const Connection& link, const Columns& columns, const Row& values) const;
    // Reads the columns of the row whose key columns hold keyValue(key).
    template <class KeyValue>
    QByteArray storedRow(const Connection& link, const Columns& columns,
                         const std::vector<int>& keys, KeyValue keyValue) const;
    // One column per asked one: 1 when a row of the table holds old's value as a link in
    // codePage shows it, with characters that code page lacks in the place of its "?".
    QByteArray replacedCharacters(const Connection& link, const Columns& asked, const Row& old,
                                  int codePage) const;

private:
    // A value as a literal: NULL, a plain number of a numeric column as it is, otherwise quoted.
    template <class Out>
    void putLiteral(Out& out, const Connection& link, int column, const Value& value) const;
    void appendLiteral(QByteArray& out, const Connection& link, int column,
                       const Value& value) const;
    qsizetype room(const Columns& columns, const Row& row) const;

    QByteArray quotedTable_;
    std::vector<QByteArray> quotedNames_;
    std::vector<bool> numeric_; // integer and decimal columns: plain numbers go unquoted
};

template <class KeyValue>
QByteArray RowStatements::storedRow(const Connection& link, const Columns& columns,
                                    const std::vector<int>& keys, KeyValue keyValue) const {
    QByteArray select = "SELECT ";
    for (qsizetype n = 0; n < columns.size(); ++n)
        select += (n ? ", " : "") + quotedNames_[columns[n]];
    select += " FROM " + quotedTable_ + " WHERE ";
    for (std::size_t n = 0; n < keys.size(); ++n) {
        select += (n ? " AND " : "") + quotedNames_[keys[n]] + " = ";
        appendLiteral(select, link, keys[n], keyValue(keys[n]));
    }
    return select;
}
