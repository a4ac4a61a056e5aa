#pragma once

#include "common/AnsiCodePage.h"
#include "common/Error.h"
#include "data/Connection.h"

#include <QDate>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVarLengthArray>

#include <optional>
#include <vector>

class Query;
class DataSource;

// The system's short date format, always with a four-digit year: a two-digit year would read
// back in the wrong century.
QString shortDateFormat();

enum class DataSetState { Closed, Browsing, Editing, Inserting };

// A column of the record set as the program knows it. Its value lives in the record set;
// the field reads and writes it there.
class Field : public QObject {
    Q_OBJECT
public:
    enum class Kind { Integer, String, Memo, Date };

    Field(Query* dataSet, Kind kind, const QString& fieldName, int size, bool required,
          QObject* owner);
    ~Field() override; // leaves its record set's field list

    Kind kind() const { return kind_; }
    const QString& FieldName() const { return fieldName_; }
    int Size() const { return size_; }
    bool Required() const { return required_; }
    Query* DataSet() const { return dataSet_.data(); }
    // What a text field keeps of a text: its code page form, up to an embedded NUL, cut to
    // `size` characters (no cut for a negative size): bytes of an 8-bit code page, Unicode
    // characters of UTF-8 (a surrogate pair is one), which take up to four bytes each.
    static QByteArray storedText(QStringView text, int size, int codePage);
    // The text this field gives back after being assigned `text` (its code page form, cut).
    QString keptText(const QString& text) const;
    // The kind's name as messages give it: "Integer", "String", "Memo", "Date".
    QString kindName() const;

    bool IsNull() const;
    QString AsString() const;              // a null reads as the empty text
    void setAsString(const QString& text); // stores in the edit buffer, converted for the kind
    QDate AsDate() const;
    void setAsDate(const QDate& date); // an invalid date is null

private:
    friend class Query;
    // The value in the record set (null once the record set is gone), and storing into it.
    const StatementResult::Value& value() const;
    void store(StatementResult::Value value);
    int codePage() const; // its record set's, while there is one

    Kind kind_;
    QString fieldName_;
    int size_;
    bool required_;
    QPointer<Query> dataSet_; // the record set may go first: the window owns both
    int column_ = -1;         // the bound result column while open
};

// What a bound box is told by its data source, and what it is asked.
class DataLink {
public:
    virtual void dataSetChanged() = 0;           // state or row changed: show the field again
    virtual void fieldChanged(Field* field) = 0; // one field's value changed
    virtual void updateData() = 0;               // write a pending change into the field
    virtual bool focusField(Field* field) = 0;   // take the focus if bound to field and able

protected:
    ~DataLink() = default;
};

// Binds a record set to its boxes: passes every change on to them and their requests back.
class DataSource : public QObject {
    Q_OBJECT
public:
    explicit DataSource(QObject* owner = nullptr) : QObject(owner) {}
    ~DataSource() override;

    Query* DataSet() const { return dataSet_; }
    void setDataSet(Query* dataSet);
    bool AutoEdit() const { return autoEdit_; }

    void addLink(DataLink* link);
    void removeLink(DataLink* link);

    // A box is about to change its field: starts editing from browsing when AutoEdit is on.
    // True when the record set then takes changes.
    bool edit();

    void notifyDataSetChanged();
    void notifyFieldChanged(Field* field);
    void updateData();
    void focusField(Field* field);

private:
    Query* dataSet_ = nullptr;
    bool autoEdit_ = true;
    std::vector<DataLink*> links_;
};

// A record set over one SELECT. It keeps the rows in memory, collects the changes to the current
// row in an edit buffer, and on Post writes the changed columns back with one statement.
class Query : public QObject, public ConnectionClient {
    Q_OBJECT
public:
    explicit Query(QObject* owner = nullptr) : QObject(owner) {}
    ~Query() override;

    Connection* connection() const { return connection_; }
    void setConnection(Connection* connection);
    const QString& SQL() const { return sql_; }
    void setSQL(const QString& sql) { sql_ = sql; }

    DataSetState State() const { return state_; }
    bool Active() const { return state_ != DataSetState::Closed; }
    int RecordCount() const { return static_cast<int>(rows_.size()); }
    const std::vector<Field*>& Fields() const { return fields_; }
    Field* FindField(const QString& name) const;

    void Open();
    void Close() noexcept;
    void Edit();
    void Post();

    // How long Post may wait for the server, all its statements together: past a server's own
    // wait for another program's row lock (innodb_lock_wait_timeout, 50 s by default), so that
    // its answer is what the operator is told.
    static constexpr int saveWaitMs = 60000;

    // The code page the values are held in: the connection's when it was opened.
    int codePage() const { return codePage_; }
    // What Open found out about the updating table (for tests and diagnostics).
    const QString& updatingTable() const { return table_; }
    QStringList keyColumns() const;

    void connectionClosing() noexcept override { Close(); }
    void connectionDestroyed() noexcept override { connection_ = nullptr; }

private:
    friend class Field;
    friend class DataSource;
    using Value = StatementResult::Value;
    // The columns one post writes or finds its row by: a row has few, kept off the heap.
    using Columns = QVarLengthArray<int, 8>;

    Error named(const QString& text) const;
    const Value& valueOf(const Field* field) const;
    void store(Field* field, Value value);
    bool writable(const Field* field) const;
    void appendLiteral(QByteArray& out, int column, const Value& value) const;
    std::vector<int> bindingOf(const std::vector<StatementResult::Column>& columns) const;
    void findKeys();
    void checkRequired();
    Columns changedColumns() const;
    Columns insertedColumns() const;
    Columns whereColumns() const;
    QByteArray updateStatement(const Columns& changed, const Columns& where) const;
    QByteArray insertStatement(const Columns& columns) const;
    void refuseReplacedValues(const Columns& written, const Columns& where);
    StatementResult read(const QByteArray& statement);
    // What the server said of a row it saved but had to cut or convert, and the written
    // columns as it stored them, read back by the key when that finds the row.
    struct Warnings {
        QStringList lines;
        std::optional<std::vector<Value>> stored;
    };
    std::optional<Warnings> writeRow(const Columns& written, bool inserting);
    Warnings readWarnings(const Columns& written, const Value& insertedKey,
                          const Connection::StatementWait& wait);
    [[noreturn]] void reportWarnings(Warnings& warnings, const Columns& written);
    void notify();

    Connection* connection_ = nullptr;
    int codePage_ = ansi::codePage();
    QString sql_;
    std::vector<Field*> fields_;
    std::vector<DataSource*> sources_;

    DataSetState state_ = DataSetState::Closed;
    std::vector<StatementResult::Column> columns_;
    std::vector<std::vector<Value>> rows_;
    int current_ = -1;
    std::vector<Value> buffer_;
    std::vector<bool> memoWritten_;
    QString table_;
    QByteArray quotedTable_; // identifiers as the statements write them
    std::vector<QByteArray> quotedNames_;
    std::vector<bool> writable_;
    std::vector<int> keys_;
    int autoIncrement_ = -1;
};
