#include "data/DataSet.h"

#include "common/AnsiCodePage.h"
#include "common/Error.h"
#include "data/ConnectionCharset.h"

#include <mysql.h>

#include <QLocale>
#include <QScopeGuard>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <iterator>

namespace {

// The kinds a result column can show as; messages name them by the names below.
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

constexpr const char* kKindNames[] = {
    "ShortInt",  "SmallInt",      "Integer", "LargeInt", "Word",     "Byte",   "AutoInc",
    "Float",     "FMTBcd",        "Date",    "Time",     "DateTime", "String", "WideString",
    "FixedChar", "FixedWideChar", "Guid",    "Bytes",    "VarBytes", "Memo",   "WideMemo",
    "Blob",      "FmtMemo",       "Graphic", "OraBlob",  "OraClob",  "Unknown"};
static_assert(std::size(kKindNames) == static_cast<std::size_t>(ColumnKind::Unknown) + 1);

QLatin1String nameOf(ColumnKind kind) {
    return QLatin1String(kKindNames[static_cast<std::size_t>(kind)]);
}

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

constexpr unsigned kBinaryCharset = 63;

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

// The column kinds each kind of field takes.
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

// Long columns (memo and large objects) are the ones a memo field takes.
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

// Boxes and data sources may come or go while they are being told of a change, so they are told
// from a copy of the list; the usual few fit on the stack.
template <class T> QVarLengthArray<T*, 4> snapshot(const std::vector<T*>& list) {
    return QVarLengthArray<T*, 4>(list.begin(), list.end());
}

// Appends to a statement whose room is reserved: straight into its buffer, not through the
// general insert that QByteArray's own appends take.
void put(QByteArray& out, QByteArrayView piece) {
    const qsizetype at = out.size();
    out.resize(at + piece.size());
    std::memcpy(out.data() + at, piece.data(), static_cast<std::size_t>(piece.size()));
}

// Room for the values of these columns once escaped: at most twice their size.
template <class Columns>
qsizetype estimatedSize(const Columns& columns, const std::vector<StatementResult::Value>& row) {
    qsizetype size = 0;
    for (int i : columns)
        size += (row[i] ? row[i]->size() * 2 : 0) + 64;
    return size;
}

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

QDate parseStoredDate(const QByteArray& raw) {
    // "YYYY-MM-DD", possibly followed by a time; the zero date reads as no date.
    return QDate::fromString(QString::fromLatin1(raw.left(10)), Qt::ISODate);
}

} // namespace

QString shortDateFormat() {
    QString format = QLocale::system().dateFormat(QLocale::ShortFormat);
    if (!format.contains(QLatin1String("yyyy")))
        format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return format;
}

// ---------------------------------------------------------------------------------------------
// Field

Field::Field(Query* dataSet, Kind kind, const QString& fieldName, int size, bool required,
             QObject* owner)
    : QObject(owner), kind_(kind), fieldName_(fieldName), size_(size), required_(required),
      dataSet_(dataSet) {
    dataSet->fields_.push_back(this);
}

Field::~Field() {
    if (dataSet_)
        std::erase(dataSet_->fields_, this);
}

int Field::codePage() const {
    return dataSet_ ? dataSet_->codePage() : ansi::codePage();
}

const StatementResult::Value& Field::value() const {
    static const StatementResult::Value null;
    return dataSet_ ? dataSet_->valueOf(this) : null;
}

void Field::store(StatementResult::Value value) {
    if (!dataSet_)
        throw Error(QStringLiteral("Dataset not in edit or insert mode"));
    dataSet_->store(this, std::move(value));
}

QByteArray Field::storedText(QStringView text, int size, int codePage) {
    if (const qsizetype nul = text.indexOf(QChar(0)); nul >= 0)
        text.truncate(nul);
    if (codePage != ansi::kUtf8) {
        QByteArray bytes = encodeForLink(text, codePage);
        if (size >= 0 && bytes.size() > size)
            bytes.truncate(size);
        return bytes;
    }
    // A column counts characters, not bytes or UTF-16 units: a pair of surrogates is one.
    if (size >= 0 && text.size() > size) {
        qsizetype end = 0;
        for (int n = 0; n < size && end < text.size(); ++n)
            end += (text[end].isHighSurrogate() && end + 1 < text.size() &&
                    text[end + 1].isLowSurrogate())
                       ? 2
                       : 1;
        text.truncate(end);
    }
    return text.toUtf8();
}

QString Field::keptText(const QString& text) const {
    if (kind_ != Kind::String)
        return text;
    return decodeFromLink(storedText(text, size_, codePage()), codePage());
}

QString Field::kindName() const {
    switch (kind_) {
    case Kind::Integer:
        return nameOf(ColumnKind::Integer);
    case Kind::String:
        return nameOf(ColumnKind::String);
    case Kind::Memo:
        return nameOf(ColumnKind::Memo);
    case Kind::Date:
        return nameOf(ColumnKind::Date);
    }
    return {};
}

bool Field::IsNull() const {
    if (kind_ == Kind::Date)
        return !AsDate().isValid();
    return !value().has_value();
}

QString Field::AsString() const {
    const auto& stored = value();
    if (!stored)
        return {};
    switch (kind_) {
    case Kind::String:
    case Kind::Memo:
        return decodeFromLink(*stored, codePage());
    case Kind::Integer:
        return QString::fromLatin1(*stored);
    case Kind::Date: {
        const QDate date = parseStoredDate(*stored);
        return date.isValid() ? QLocale::system().toString(date, shortDateFormat()) : QString();
    }
    }
    return {};
}

void Field::setAsString(const QString& text) {
    switch (kind_) {
    case Kind::String:
        store(storedText(text, size_, codePage()));
        return;
    case Kind::Memo:
        // A memo written empty counts as null.
        store(text.isEmpty() ? Query::Value() : Query::Value(encodeForLink(text, codePage())));
        return;
    case Kind::Integer: {
        if (text.isEmpty()) {
            store(std::nullopt);
            return;
        }
        bool ok = false;
        const qint32 value = text.toInt(&ok);
        if (!ok)
            throw Error(QStringLiteral("'%1' is not a valid integer value").arg(text));
        store(QByteArray::number(value));
        return;
    }
    case Kind::Date: {
        if (text.isEmpty()) {
            store(std::nullopt);
            return;
        }
        QDate date = QLocale::system().toDate(text, shortDateFormat());
        if (!date.isValid())
            date = QDate::fromString(text, Qt::ISODate);
        if (!date.isValid())
            throw Error(QStringLiteral("'%1' is not a valid date").arg(text));
        setAsDate(date);
        return;
    }
    }
}

QDate Field::AsDate() const {
    const auto& stored = value();
    if (!stored || kind_ != Kind::Date)
        return {};
    return parseStoredDate(*stored);
}

void Field::setAsDate(const QDate& date) {
    if (!date.isValid()) {
        store(std::nullopt);
        return;
    }
    store(date.toString(Qt::ISODate).toLatin1());
}

// ---------------------------------------------------------------------------------------------
// DataSource

DataSource::~DataSource() {
    setDataSet(nullptr);
}

void DataSource::setDataSet(Query* dataSet) {
    if (dataSet_)
        std::erase(dataSet_->sources_, this);
    dataSet_ = dataSet;
    if (dataSet_)
        dataSet_->sources_.push_back(this);
    notifyDataSetChanged();
}

void DataSource::addLink(DataLink* link) {
    links_.push_back(link);
}
void DataSource::removeLink(DataLink* link) {
    std::erase(links_, link);
}

bool DataSource::edit() {
    if (!dataSet_)
        return false;
    if (autoEdit_ && dataSet_->State() == DataSetState::Browsing)
        dataSet_->Edit();
    const DataSetState state = dataSet_->State();
    return state == DataSetState::Editing || state == DataSetState::Inserting;
}

void DataSource::notifyDataSetChanged() {
    for (DataLink* link : snapshot(links_))
        link->dataSetChanged();
}

void DataSource::notifyFieldChanged(Field* field) {
    for (DataLink* link : snapshot(links_))
        link->fieldChanged(field);
}

void DataSource::updateData() {
    for (DataLink* link : snapshot(links_))
        link->updateData();
}

void DataSource::focusField(Field* field) {
    for (DataLink* link : snapshot(links_))
        if (link->focusField(field))
            return;
}

// ---------------------------------------------------------------------------------------------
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
    return Error(QStringLiteral("%1: %2").arg(objectName(), text));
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
        throw Error(QStringLiteral("Dataset not in edit or insert mode"));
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
        throw named(QStringLiteral("Connection is not defined"));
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
    quotedTable_ = identifier(encodeForLink(table_, codePage_));
    columns_ = std::move(result.columns);
    quotedNames_.clear();
    for (const auto& column : columns_)
        quotedNames_.push_back(identifier(column.orgName));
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
            throw named(QStringLiteral("Field '%1' not found").arg(field->FieldName()));
        const ColumnKind actual = kindOf(columns[found]);
        if (!accepts(field->kind(), actual))
            throw named(QStringLiteral("Type mismatch for field '%1', expecting: %2 actual: %3")
                            .arg(field->FieldName(), field->kindName(), nameOf(actual)));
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
        throw named(QStringLiteral("Cannot perform this operation on a closed dataset"));
    case DataSetState::Editing:
    case DataSetState::Inserting:
        return;
    case DataSetState::Browsing:
        break;
    }
    if (std::none_of(fields_.begin(), fields_.end(), [&](Field* f) { return writable(f); }))
        throw named(QStringLiteral("Cannot modify a read-only dataset"));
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

void Query::appendLiteral(QByteArray& out, int column, const Value& value) const {
    if (!value) {
        put(out, "NULL");
        return;
    }
    if (isNumeric(columns_[column]) && isPlainNumber(*value)) {
        put(out, *value);
        return;
    }
    connection_->appendQuoted(out, *value);
}

void Query::Post() {
    if (state_ != DataSetState::Editing && state_ != DataSetState::Inserting)
        throw named(QStringLiteral("Dataset not in edit or insert mode"));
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
    buffer_.clear();
    memoWritten_.clear();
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
            throw Error(QStringLiteral("Field '%1' must have a value").arg(field->FieldName()));
        }
    }
}

// The writable columns whose value differs from the loaded one; the memo once it was written.
Query::Columns Query::changedColumns() const {
    const auto& old = rows_[current_];
    Columns changed;
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (writable_[i] && (buffer_[i] != old[i] || memoWritten_[i]))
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
        throw Error(QStringLiteral("Key fields not found"));
    return where;
}

// The statements are built in one buffer, piece by piece: a long value is escaped straight into
// it, never copied around, so a large token costs little more than its own size, and a short
// save allocates only the statement.
QByteArray Query::updateStatement(const Columns& changed, const Columns& where) const {
    const auto& old = rows_[current_];
    QByteArray statement;
    statement.reserve(estimatedSize(changed, buffer_) + estimatedSize(where, old) + 256);
    put(statement, "UPDATE ");
    put(statement, quotedTable_);
    put(statement, " SET ");
    for (qsizetype n = 0; n < changed.size(); ++n) {
        if (n)
            put(statement, ", ");
        put(statement, quotedNames_[changed[n]]);
        put(statement, " = ");
        appendLiteral(statement, changed[n], buffer_[changed[n]]);
    }
    put(statement, " WHERE ");
    for (qsizetype n = 0; n < where.size(); ++n) {
        if (n)
            put(statement, " AND ");
        put(statement, quotedNames_[where[n]]);
        if (old[where[n]]) {
            put(statement, " = ");
            appendLiteral(statement, where[n], old[where[n]]);
        } else {
            put(statement, " IS NULL");
        }
    }
    return statement;
}

QByteArray Query::insertStatement(const Columns& columns) const {
    QByteArray statement;
    statement.reserve(estimatedSize(columns, buffer_) + 256);
    put(statement, "INSERT INTO ");
    put(statement, quotedTable_);
    put(statement, " (");
    for (qsizetype n = 0; n < columns.size(); ++n) {
        if (n)
            put(statement, ", ");
        put(statement, quotedNames_[columns[n]]);
    }
    put(statement, ") VALUES (");
    for (qsizetype n = 0; n < columns.size(); ++n) {
        if (n)
            put(statement, ", ");
        appendLiteral(statement, columns[n], buffer_[columns[n]]);
    }
    put(statement, ")");
    return statement;
}

// A value that a save writes back, or finds its row by, must be the one the table holds. A link
// whose code page lacks a character of the table gets "?" in its place from the server, and the
// bytes of a binary column that are no text in the code page change on their way through a box.
// Such a save is refused before anything is written, naming the column.
void Query::refuseReplacedValues(const Columns& written, const Columns& where) {
    const auto& old = rows_[current_];
    auto refusal = [&](int column, const char* why) {
        return Error(QStringLiteral("Nothing was saved: the column '%1' %2.")
                         .arg(decodeFromLink(columns_[column].name, codePage_),
                              QString::fromLatin1(why).arg(codePage_)));
    };
    for (int column : written) {
        const Value& value = old[column];
        if (value && columns_[column].charsetnr == kBinaryCharset && isLong(columns_[column]) &&
            encodeForLink(decodeFromLink(*value, codePage_), codePage_) != *value)
            throw refusal(column, "holds bytes that are no text in code page %1, and saving it "
                                  "would change them");
    }
    // UTF-8 carries every character a text column can hold.
    if (codePage_ == ansi::kUtf8)
        return;

    // A "?" may stand for a character the link could not carry: the server tells, for the rows
    // that show the loaded value, whether one of them holds such a character.
    Columns asked;
    QVarLengthArray<bool, 8> finds;
    auto ask = [&](int column, bool findsRow) {
        const Value& value = old[column];
        if (!value || columns_[column].charsetnr == kBinaryCharset || !value->contains('?'))
            return;
        for (qsizetype n = 0; n < asked.size(); ++n)
            if (asked[n] == column) {
                finds[n] = finds[n] || findsRow;
                return;
            }
        asked.push_back(column);
        finds.push_back(findsRow);
    };
    for (int column : where)
        ask(column, true);
    for (int column : written)
        ask(column, false);
    if (asked.empty())
        return;

    const auto charset = charsetForCodePage(codePage_);
    const QByteArray linkSet = charset ? charset->name : "latin1";
    QByteArray check = "SELECT ";
    for (qsizetype n = 0; n < asked.size(); ++n) {
        const QByteArray& name = quotedNames_[asked[n]];
        const QByteArray shown = "CONVERT(" + name + " USING " + linkSet + ")";
        check += (n ? ", MAX(CAST(" : "MAX(CAST(") + shown + " AS BINARY) = CAST(";
        connection_->appendQuoted(check, *old[asked[n]]);
        check += " AS BINARY) AND CAST(CONVERT(" + shown + " USING utf8mb4) AS BINARY) <> CAST(" +
                 "CONVERT(" + name + " USING utf8mb4) AS BINARY))";
    }
    check += " FROM " + quotedTable_;
    const StatementResult result = read(check);
    for (qsizetype n = 0; n < asked.size() && !result.rows.empty(); ++n) {
        if (result.rows.front()[std::size_t(n)] != QByteArray("1"))
            continue;
        if (finds[n])
            throw refusal(asked[n], "finds the row and holds characters that code page %1 "
                                    "cannot show (they appear as \"?\"), so the row cannot be "
                                    "found by it");
        throw refusal(asked[n], "holds characters that code page %1 cannot show (they appear "
                                "as \"?\"), and saving it would replace them with \"?\"");
    }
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
    const Connection::StatementWait forServer{
        std::chrono::steady_clock::now() + std::chrono::milliseconds(saveWaitMs),
        QStringLiteral("The server did not answer in time, and the connection was closed. The "
                       "row may or may not have been changed; Conectar shows it as stored.")};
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
        throw Error(QStringLiteral("Update failed. Found %1 records").arg(result.affectedRows));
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
    warnings.lines << QStringLiteral("The server saved the row with warnings:");
    for (const auto& warning : connection_->execute("SHOW WARNINGS", wait).rows) {
        if (warning.size() < 3)
            continue;
        warnings.lines << QStringLiteral("%1 (Code %2): %3")
                              .arg(decodeFromLink(warning[0].value_or(QByteArray()), codePage_),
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
        QByteArray select = "SELECT ";
        for (qsizetype n = 0; n < written.size(); ++n)
            select += (n ? ", " : "") + quotedNames_[written[n]];
        select += " FROM " + quotedTable_ + " WHERE ";
        for (std::size_t n = 0; n < keys_.size(); ++n) {
            select += (n ? " AND " : "") + quotedNames_[keys_[n]] + " = ";
            appendLiteral(select, keys_[n], keyValue(keys_[n]));
        }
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
        warnings.lines << QStringLiteral("The boxes show the values as the server stored them.");
    } else {
        warnings.lines << QStringLiteral("The values shown may differ from the stored ones; "
                                         "Conectar reads them again.");
    }
    throw Error(warnings.lines.join(QStringLiteral("\r\n")));
}
