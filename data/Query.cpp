// The record set: opening its SELECT and binding the fields, the edit buffer, and the save,
// which checks the row, has its statement built by RowStatements and sends it.
#include "data/Query.h"

#include "common/AnsiCodePage.h"
#include "common/Error.h"
#include "data/ColumnKind.h"
#include "data/ConnectionCharset.h"
#include "data/DataSource.h"
#include "data/FailureTexts.h"
#include "data/Field.h"
#include "data/link/DeadlineWait.h"

#include <mysql.h>

#include <QScopeGuard>

#include <algorithm>
#include <chrono>

namespace {

// The table named after FROM: the one the record set writes to. A plain scan: a regular
// expression would be compiled on the first Open, at a cost the operator waits for.
QString tableAfterFrom(const QString& sql) {
    auto isName = [](QChar c) {
        return c.isLetterOrNumber() || c == u'_' || c == u'$';
    };
    for (qsizetype at = sql.indexOf(QLatin1String("FROM"), 0, Qt::CaseInsensitive); at >= 0;
         at = sql.indexOf(QLatin1String("FROM"), at + 4, Qt::CaseInsensitive)) {
        const bool wordStart = at == 0 || !isName(sql[at - 1]);
        qsizetype i = at + 4;
        if (!wordStart || i >= sql.size() || !sql[i].isSpace())
            continue;
        while (i < sql.size() && sql[i].isSpace())
            ++i;
        const bool quoted = i < sql.size() && sql[i] == u'`';
        const qsizetype begin = quoted ? i + 1 : i;
        qsizetype end = begin;
        while (end < sql.size() && isName(sql[end]))
            ++end;
        return sql.mid(begin, end - begin);
    }
    return {};
}

// A value the edit left alone still shares its bytes with the loaded one, and needs no
// comparing byte by byte (a token may be megabytes).
bool sameValue(const StatementResult::Value& a, const StatementResult::Value& b) {
    if (!a || !b)
        return a.has_value() == b.has_value();
    return (a->constData() == b->constData() && a->size() == b->size()) || *a == *b;
}

} // namespace

// Query

Query::~Query() {
    Close();
    for (DataSource* source : snapshot(sources_))
        source->setDataSet(nullptr);
    setConnection(nullptr);
}

void Query::setConnection(Connection* connection) {
    if (connection_)
        connection_->detach(this);
    connection_ = connection;
    if (connection_)
        connection_->attach(this);
}

Field* Query::FindField(const QString& name) const {
    for (Field* field : fields_)
        if (field->FieldName().compare(name, Qt::CaseInsensitive) == 0)
            return field;
    return nullptr;
}

Error Query::named(const QString& text) const {
    return Error(failure::named(objectName(), text));
}

const Query::Value& Query::valueOf(const Field* field) const {
    static const Value null;
    if (field->column_ < 0)
        return null;
    if (state_ == DataSetState::Editing || state_ == DataSetState::Inserting)
        return buffer_[field->column_];
    if (current_ >= 0)
        return rows_[current_][field->column_];
    return null;
}

bool Query::writable(const Field* field) const {
    return field->column_ >= 0 && writable_[field->column_];
}

void Query::store(Field* field, Value value) {
    if (state_ != DataSetState::Editing && state_ != DataSetState::Inserting)
        throw Error(failure::notEditing());
    if (field->column_ < 0)
        return;
    buffer_[field->column_] = std::move(value);
    if (field->kind_ == Field::Kind::Memo)
        memoWritten_[field->column_] = true;
    for (DataSource* source : snapshot(sources_))
        source->notifyFieldChanged(field);
}

void Query::notify() {
    for (DataSource* source : snapshot(sources_))
        source->notifyDataSetChanged();
}

QStringList Query::keyColumns() const {
    QStringList names;
    for (int key : keys_)
        names << QString::fromLatin1(columns_[key].orgName);
    return names;
}

// A statement that only reads. With autocommit off the server opens a transaction for it and
// keeps its snapshot: reading again on this link would not see what others saved since, and
// the snapshot, with a lock on the table's definition, would be held as long as the window
// stays open. The read changed nothing, so that transaction is rolled back at once.
StatementResult Query::read(const QByteArray& statement) {
    StatementResult result = connection_->execute(statement);
    if (result.inTransaction)
        connection_->execute("ROLLBACK");
    return result;
}

void Query::Open() {
    if (Active())
        return;
    if (!connection_)
        throw named(failure::noConnection());
    if (!connection_->Connected())
        connection_->Connect();

    codePage_ = connection_->codePage();
    StatementResult result = read(encodeForLink(sql_, codePage_));
    // Bind every field before anything is kept, so a failure leaves the record set closed.
    const std::vector<int> binding = bindingOf(result.columns);
    const unsigned bytesPerChar = connection_->maxBytesPerChar();
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        Field* field = fields_[i];
        field->column_ = binding[i];
        if (field->kind() == Field::Kind::String) {
            // The column's declared length, both ways: a shorter column cuts what is typed,
            // a wider one must not have its values cut on the way to the box and back.
            field->size_ = static_cast<int>(result.columns[binding[i]].length / bytesPerChar);
        }
    }

    table_ = tableAfterFrom(sql_);
    columns_ = std::move(result.columns);
    statements_ = RowStatements(encodeForLink(table_, codePage_), columns_);
    rows_ = std::move(result.rows);
    writable_.assign(columns_.size(), false);
    // The columns of one table all carry its name: each name is decoded and compared once.
    const QByteArray* checked = nullptr;
    bool ofTable = false;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (!checked || columns_[i].orgTable != *checked) {
            checked = &columns_[i].orgTable;
            ofTable = !table_.isEmpty() &&
                      decodeFromLink(*checked, codePage_).compare(table_, Qt::CaseInsensitive) == 0;
        }
        writable_[i] = ofTable;
    }
    findKeys();

    current_ = rows_.empty() ? -1 : 0;
    state_ = DataSetState::Browsing;
    notify();
}

std::vector<int> Query::bindingOf(const std::vector<StatementResult::Column>& columns) const {
    std::vector<QString> names;
    names.reserve(columns.size());
    for (const auto& column : columns)
        names.push_back(decodeFromLink(column.name, codePage_));
    std::vector<int> binding;
    for (Field* field : fields_) {
        int found = -1;
        for (std::size_t i = 0; i < names.size() && found < 0; ++i)
            if (names[i].compare(field->FieldName(), Qt::CaseInsensitive) == 0)
                found = static_cast<int>(i);
        if (found < 0)
            throw named(failure::fieldNotFound(field->FieldName()));
        const ColumnKind actual = kindOf(columns[found]);
        if (!accepts(field->kind(), actual))
            throw named(
                failure::typeMismatch(field->FieldName(), field->kindName(), nameOf(actual)));
        binding.push_back(found);
    }
    return binding;
}

// The key columns, by the first rule that yields any: the auto-increment column (unless the
// primary key has several columns), the primary key, the columns of any index.
void Query::findKeys() {
    auto collect = [&](unsigned flags) {
        std::vector<int> found;
        for (std::size_t i = 0; i < columns_.size(); ++i)
            if (writable_[i] && (columns_[i].flags & flags))
                found.push_back(static_cast<int>(i));
        return found;
    };
    const std::vector<int> autoIncrement = collect(AUTO_INCREMENT_FLAG);
    const std::vector<int> primary = collect(PRI_KEY_FLAG);
    autoIncrement_ = autoIncrement.empty() ? -1 : autoIncrement.front();
    if (!autoIncrement.empty() && primary.size() <= 1)
        keys_ = {autoIncrement.front()};
    else if (!primary.empty())
        keys_ = primary;
    else
        keys_ = collect(UNIQUE_KEY_FLAG | MULTIPLE_KEY_FLAG | PART_KEY_FLAG);
}

void Query::Close() noexcept {
    if (!Active())
        return;
    state_ = DataSetState::Closed;
    rows_.clear();
    columns_.clear();
    buffer_.clear();
    memoWritten_.clear();
    writable_.clear();
    keys_.clear();
    autoIncrement_ = -1;
    current_ = -1;
    for (Field* field : fields_)
        field->column_ = -1;
    try {
        notify();
    } catch (...) {
        // Showing the empty boxes cannot fail in a way that matters to closing.
    }
}

void Query::Edit() {
    switch (state_) {
    case DataSetState::Closed:
        throw named(failure::closedDataSet());
    case DataSetState::Editing:
    case DataSetState::Inserting:
        return;
    case DataSetState::Browsing:
        break;
    }
    if (std::none_of(fields_.begin(), fields_.end(), [&](Field* f) { return writable(f); }))
        throw named(failure::readOnlyDataSet());
    memoWritten_.assign(columns_.size(), false);
    if (current_ >= 0) {
        buffer_ = rows_[current_];
        state_ = DataSetState::Editing;
    } else {
        buffer_.assign(columns_.size(), std::nullopt);
        state_ = DataSetState::Inserting;
    }
    notify();
}

void Query::Post() {
    if (state_ != DataSetState::Editing && state_ != DataSetState::Inserting)
        throw named(failure::notEditing());
    for (DataSource* source : snapshot(sources_))
        source->updateData();
    checkRequired();

    const bool inserting = state_ == DataSetState::Inserting;
    const Columns written = inserting ? insertedColumns() : changedColumns();
    std::optional<Warnings> warnings;
    if (inserting || !written.empty())
        warnings = writeRow(written, inserting);

    if (inserting) {
        rows_.push_back(std::move(buffer_));
        current_ = static_cast<int>(rows_.size()) - 1;
    } else {
        // The old row's storage becomes the next edit buffer: Edit copies into it.
        std::swap(rows_[current_], buffer_);
    }
    // The edit flags keep their size for the next Edit, which clears them.
    buffer_.clear();
    state_ = DataSetState::Browsing;
    notify();
    if (warnings)
        reportWarnings(*warnings, written);
}

// The first required field without a value stops the post, and its box takes the focus.
void Query::checkRequired() {
    for (Field* field : fields_) {
        if (field->Required() && writable(field) && !buffer_[field->column_].has_value()) {
            for (DataSource* source : snapshot(sources_))
                source->focusField(field);
            throw Error(failure::requiredField(field->FieldName()));
        }
    }
}

// The writable columns whose value differs from the loaded one; the memo once it was written.
Query::Columns Query::changedColumns() const {
    const auto& old = rows_[current_];
    Columns changed;
    for (std::size_t i = 0, count = columns_.size(); i < count; ++i)
        if (writable_[i] && (memoWritten_[i] || !sameValue(buffer_[i], old[i])))
            changed.push_back(static_cast<int>(i));
    return changed;
}

// A new row lists the writable columns that have a value; the server supplies the key.
Query::Columns Query::insertedColumns() const {
    Columns columns;
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (writable_[i] && buffer_[i])
            columns.push_back(static_cast<int>(i));
    return columns;
}

// The columns that find the row: its key, or without one every writable column that is not
// of a long kind.
Query::Columns Query::whereColumns() const {
    Columns where(keys_.begin(), keys_.end());
    if (where.empty())
        for (std::size_t i = 0; i < columns_.size(); ++i)
            if (writable_[i] && !isLong(columns_[i]))
                where.push_back(static_cast<int>(i));
    if (where.empty())
        throw Error(failure::keyFieldsNotFound());
    return where;
}

QByteArray Query::updateStatement(const Columns& changed, const Columns& where) const {
    return statements_.update(*connection_, changed, buffer_, where, rows_[current_]);
}

QByteArray Query::insertStatement(const Columns& columns) const {
    return statements_.insert(*connection_, columns, buffer_);
}

// A value that a save writes back, or finds its row by, must be the one the table holds. A link
// whose code page lacks a character of the table gets "?" in its place from the server, and the
// bytes of a binary column that are no text in the code page change on their way through a box.
// Such a save is refused before anything is written, naming the column.
void Query::refuseReplacedValues(const Columns& written, const Columns& where) {
    refuseChangedBytes(written);
    // UTF-8 carries every character a text column can hold.
    if (codePage_ == ansi::kUtf8)
        return;
    // A "?" may stand for a character the link could not carry: the server tells, for the rows
    // that show the loaded value, whether one of them holds such a character.
    const QuestionMarks asked = questionMarks(written, where);
    if (asked.columns.empty())
        return;
    const auto& old = rows_[current_];
    const StatementResult result =
        read(statements_.replacedCharacters(*connection_, asked.columns, old, codePage_));
    for (qsizetype n = 0; n < asked.columns.size() && !result.rows.empty(); ++n) {
        if (result.rows.front()[std::size_t(n)] != QByteArray("1"))
            continue;
        const QString column = decodeFromLink(columns_[asked.columns[n]].name, codePage_);
        if (asked.findRow[n])
            throw Error(failure::unshownCharactersFindRow(column, codePage_));
        throw Error(failure::unshownCharactersReplaced(column, codePage_));
    }
}

// A long binary column goes through its box as text: bytes that are no text in the code page
// would come back changed.
void Query::refuseChangedBytes(const Columns& written) const {
    const auto& old = rows_[current_];
    for (int column : written) {
        const Value& value = old[column];
        if (value && columns_[column].charsetnr == kBinaryCharset && isLong(columns_[column]) &&
            encodeForLink(decodeFromLink(*value, codePage_), codePage_) != *value)
            throw Error(
                failure::bytesNoText(decodeFromLink(columns_[column].name, codePage_), codePage_));
    }
}

// Each text column at most once; one that both finds the row and is written finds it.
Query::QuestionMarks Query::questionMarks(const Columns& written, const Columns& where) const {
    const auto& old = rows_[current_];
    QuestionMarks asked;
    auto ask = [&](int column, bool findsRow) {
        const Value& value = old[column];
        if (!value || columns_[column].charsetnr == kBinaryCharset || !value->contains('?'))
            return;
        for (qsizetype n = 0; n < asked.columns.size(); ++n)
            if (asked.columns[n] == column) {
                asked.findRow[n] = asked.findRow[n] || findsRow;
                return;
            }
        asked.columns.push_back(column);
        asked.findRow.push_back(findsRow);
    };
    for (int column : where)
        ask(column, true);
    for (int column : written)
        ask(column, false);
    return asked;
}

// Sends the statement and checks that it found exactly one row (the connection counts found
// rows, not changed ones); a new row takes the server's key. With autocommit off the server
// leaves the write in an open transaction, which is committed, whatever the count: the operator
// asked to save, and the table ends as it would with autocommit on. The server's warnings are
// read before that, while they are still the statement's. A write that fails there leaves that
// transaction open, with the row's lock, which another program would wait on: it is rolled
// back before the failure is shown.
std::optional<Query::Warnings> Query::writeRow(const Columns& written, bool inserting) {
    QByteArray statement;
    if (inserting) {
        statement = insertStatement(written);
    } else {
        const Columns where = whereColumns();
        refuseReplacedValues(written, where);
        statement = updateStatement(written, where);
    }
    // A write may wait on another program's row lock: its outcome is the server's to tell, up to
    // the bound of the whole save.
    const Connection::StatementWait forServer{std::chrono::steady_clock::now() +
                                                  std::chrono::milliseconds(saveWaitMs),
                                              failure::saveNotAnswered(), failure::saveLinkLost()};
    // One wait for all the save's statements, the rollback after a failure included.
    const server_link::DeadlineWait whileSaving = connection_->waitFor(forServer);
    auto rollBack = qScopeGuard([&] { connection_->rollBackAfterFailure(forServer); });
    const StatementResult result = connection_->execute(statement, forServer);
    const bool found = result.affectedRows == 1;
    Value insertedKey;
    if (found && inserting && autoIncrement_ >= 0 && result.insertId != 0)
        insertedKey = QByteArray::number(qulonglong(result.insertId));
    std::optional<Warnings> warnings;
    if (found && result.warningCount > 0)
        warnings = readWarnings(written, insertedKey, forServer);
    if (result.inTransaction)
        connection_->execute("COMMIT", forServer);
    rollBack.dismiss();
    if (!found)
        throw Error(failure::foundRecords(result.affectedRows));
    if (insertedKey)
        buffer_[autoIncrement_] = std::move(insertedKey);
    return warnings;
}

// A server that is not in strict mode stores a value it had to cut or convert and only warns.
// What it said is read, and the written columns as it stored them, found again by the key (a
// new row's key is the one the server gave it).
Query::Warnings Query::readWarnings(const Columns& written, const Value& insertedKey,
                                    const Connection::StatementWait& wait) {
    Warnings warnings;
    for (const auto& warning : connection_->execute("SHOW WARNINGS", wait).rows) {
        if (warning.size() < 3)
            continue;
        warnings.lines << failure::serverWarning(
            decodeFromLink(warning[0].value_or(QByteArray()), codePage_),
            decodeFromLink(warning[1].value_or(QByteArray()), codePage_),
            decodeFromLink(warning[2].value_or(QByteArray()), codePage_));
    }

    auto keyValue = [&](int key) -> const Value& {
        return key == autoIncrement_ && insertedKey ? insertedKey : buffer_[key];
    };
    const bool keyKnown = !keys_.empty() && std::all_of(keys_.begin(), keys_.end(), [&](int key) {
        return keyValue(key).has_value();
    });
    if (keyKnown && !written.empty()) {
        const QByteArray select = statements_.storedRow(*connection_, written, keys_, keyValue);
        StatementResult stored = connection_->execute(select, wait);
        if (stored.rows.size() == 1)
            warnings.stored = std::move(stored.rows.front());
    }
    return warnings;
}

// The row has been written: the operator is told what the server said, and the boxes show what
// it really stored.
void Query::reportWarnings(Warnings& warnings, const Columns& written) {
    if (warnings.stored) {
        auto& row = rows_[current_];
        for (qsizetype n = 0; n < written.size(); ++n)
            row[written[n]] = std::move((*warnings.stored)[std::size_t(n)]);
        notify();
    }
    throw Error(failure::savedWithWarnings(warnings.lines, warnings.stored.has_value()));
}
