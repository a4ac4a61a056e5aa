// A field object: one column of a record set as the program knows it, read and written as
// text or date; and the date format its date fields show and take.
#pragma once

#include "data/Connection.h"
#include "data/Query.h"

#include <QDate>
#include <QObject>
#include <QPointer>
#include <QString>

// The system's short date format, always with a four-digit year: a two-digit year would read
// back in the wrong century.
QString shortDateFormat();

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
