// A field object: reading its value from the record set as text or date, and converting what
// is assigned to it for its kind before storing it there.
#include "data/Field.h"

#include "common/AnsiCodePage.h"
#include "common/Error.h"
#include "data/ColumnKind.h"
#include "data/ConnectionCharset.h"
#include "data/FailureTexts.h"
#include "data/Query.h"

#include <QLocale>

namespace {

QDate parseStoredDate(const QByteArray& raw) {
    // "YYYY-MM-DD", possibly followed by a time; the zero date reads as no date.
    return QDate::fromString(QString::fromLatin1(raw.left(10)), Qt::ISODate);
}

} // namespace

QString shortDateFormat() {
    // Short formats such as "dd/MM/yy" become "dd/MM/yyyy". The check comes first because "yyyy"
    // itself contains "yy" and would be doubled to eight letters.
    QString format = QLocale::system().dateFormat(QLocale::ShortFormat);
    if (!format.contains(QLatin1String("yyyy")))
        format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return format;
}

Field::Field(Query* dataSet, Kind kind, const QString& fieldName, int size, bool required,
             QObject* owner)
    : QObject(owner), kind_(kind), fieldName_(fieldName), size_(size), required_(required),
      dataSet_(dataSet) {
    // Query::Open binds columns by position in this list. A field added while the record set is
    // open keeps column -1, and so reads as null, until the next Open.
    dataSet->fields_.push_back(this);
}

Field::~Field() {
    // The pointer clears itself when the record set is destroyed first, so its list is touched
    // only while it exists.
    if (dataSet_)
        std::erase(dataSet_->fields_, this);
}

int Field::codePage() const {
    return dataSet_ ? dataSet_->codePage() : ansi::codePage();
}

const StatementResult::Value& Field::value() const {
    // Static because a reference is returned. Otherwise the reference points into the edit buffer
    // or the current row, so it must not be held across a store or a Post.
    static const StatementResult::Value null;
    return dataSet_ ? dataSet_->valueOf(this) : null;
}

void Field::store(StatementResult::Value value) {
    if (!dataSet_)
        throw Error(failure::notEditing());
    dataSet_->store(this, std::move(value));
}

QByteArray Field::storedText(QStringView text, int size, int codePage) {
    // Only the view is shortened here and below; the caller's string stays whole.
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
        // Counts characters in UTF-16 units. With size 2, "a", a surrogate pair and "b" make 4
        // units: the end moves to 1, then 3, so the pair stays whole and "b" is dropped.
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
    // Query::Open replaces the size of a text field with its column's length, so the result can
    // differ before and after opening.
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
    // A zero date is a stored value yet counts as null here, as it shows no date.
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
        // Empty text is stored as an empty value, not as null, unlike the other kinds.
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
            throw Error(failure::notInteger(text));
        // Written anew from the number, so "007" is stored as "7" and equals a loaded "7" when
        // Query compares bytes to find changed columns. Text outside the 32-bit range has already
        // thrown, leaving the edit buffer as it was.
        store(QByteArray::number(value));
        return;
    }
    case Kind::Date: {
        if (text.isEmpty()) {
            store(std::nullopt);
            return;
        }
        // The format AsString shows is tried first, then ISO: under "dd/MM/yyyy", "2024-03-05"
        // fails here and is read by the second attempt.
        QDate date = QLocale::system().toDate(text, shortDateFormat());
        if (!date.isValid())
            date = QDate::fromString(text, Qt::ISODate);
        if (!date.isValid())
            throw Error(failure::notDate(text));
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
    // Stores the ten-character form that parseStoredDate reads back, whatever the system's date
    // format; a time loaded after the date is not carried over.
    store(date.toString(Qt::ISODate).toLatin1());
}
