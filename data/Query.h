// The record set: one SELECT's rows in memory, the edit buffer of the current row, and the
// save that writes its changed columns back with one statement.
#pragma once

#include "common/AnsiCodePage.h"
#include "common/Error.h"
#include "data/Connection.h"
#include "data/RowStatements.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVarLengthArray>

#include <optional>
#include <vector>

class DataSource;
class Field;

enum class DataSetState { Closed, Browsing, Editing, Inserting };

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
    using Columns = RowStatements::Columns;

    Error named(const QString& text) const;
    const Value& valueOf(const Field* field) const;
    void store(Field* field, Value value);
    bool writable(const Field* field) const;
    std::vector<int> bindingOf(const std::vector<StatementResult::Column>& columns) const;
    void findKeys();
    void checkRequired();
    Columns changedColumns() const;
    Columns insertedColumns() const;
    Columns whereColumns() const;
    QByteArray updateStatement(const Columns& changed, const Columns& where) const;
    QByteArray insertStatement(const Columns& columns) const;
    void refuseReplacedValues(const Columns& written, const Columns& where);
    void refuseChangedBytes(const Columns& written) const;
    // The columns whose loaded value has a "?" that may stand for a character the link could
    // not carry, each with whether it finds the row.
    struct QuestionMarks {
        Columns columns;
        QVarLengthArray<bool, 8> findRow;
    };
    QuestionMarks questionMarks(const Columns& written, const Columns& where) const;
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
    // A byte a column, not std::vector<bool>'s bits: every save reads each of them.
    std::vector<char> memoWritten_;
    QString table_;
    RowStatements statements_; // over table_, built by Open
    std::vector<char> writable_;
    std::vector<int> keys_;
    int autoIncrement_ = -1;
};
