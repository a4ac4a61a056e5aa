// Every failure text of data/, in the sections of its header.
#include "data/FailureTexts.h"

namespace failure {

// ---------------------------------------------------------------------------------------------
// The record set (Query) and its fields

QString named(const QString& dataSet, const QString& text) {
    return QStringLiteral("%1: %2").arg(dataSet, text);
}

QString noConnection() {
    return QStringLiteral("Connection is not defined");
}

QString fieldNotFound(const QString& field) {
    return QStringLiteral("Field '%1' not found").arg(field);
}

QString typeMismatch(const QString& field, const QString& expected, const QString& actual) {
    return QStringLiteral("Type mismatch for field '%1', expecting: %2 actual: %3")
        .arg(field, expected, actual);
}

QString closedDataSet() {
    return QStringLiteral("Cannot perform this operation on a closed dataset");
}

QString readOnlyDataSet() {
    return QStringLiteral("Cannot modify a read-only dataset");
}

QString notEditing() {
    return QStringLiteral("Dataset not in edit or insert mode");
}

QString notInteger(const QString& text) {
    return QStringLiteral("'%1' is not a valid integer value").arg(text);
}

QString notDate(const QString& text) {
    return QStringLiteral("'%1' is not a valid date").arg(text);
}

QString requiredField(const QString& field) {
    return QStringLiteral("Field '%1' must have a value").arg(field);
}

QString keyFieldsNotFound() {
    return QStringLiteral("Key fields not found");
}

// A save refused because of a value it would write back, or find its row by.
static QString nothingSaved(const QString& column, const char* why, int codePage) {
    return QStringLiteral("Nothing was saved: the column '%1' %2.")
        .arg(column, QString::fromLatin1(why).arg(codePage));
}

QString bytesNoText(const QString& column, int codePage) {
    return nothingSaved(column,
                        "holds bytes that are no text in code page %1, and saving it would "
                        "change them",
                        codePage);
}

QString unshownCharactersFindRow(const QString& column, int codePage) {
    return nothingSaved(column,
                        "finds the row and holds characters that code page %1 cannot show "
                        "(they appear as \"?\"), so the row cannot be found by it",
                        codePage);
}

QString unshownCharactersReplaced(const QString& column, int codePage) {
    return nothingSaved(column,
                        "holds characters that code page %1 cannot show (they appear as "
                        "\"?\"), and saving it would replace them with \"?\"",
                        codePage);
}

QString foundRecords(std::uint64_t found) {
    return QStringLiteral("Update failed. Found %1 records").arg(found);
}

QString serverWarning(const QString& level, const QString& code, const QString& message) {
    return QStringLiteral("%1 (Code %2): %3").arg(level, code, message);
}

QString savedWithWarnings(const QStringList& warnings, bool boxesShowStored) {
    QStringList lines;
    lines << QStringLiteral("The server saved the row with warnings:") << warnings;
    if (boxesShowStored)
        lines << QStringLiteral("The boxes show the values as the server stored them.");
    else
        lines << QStringLiteral("The values shown may differ from the stored ones; "
                                "Conectar reads them again.");
    return lines.join(QStringLiteral("\r\n"));
}

QString saveNotAnswered() {
    return QStringLiteral("The server did not answer in time, and the connection was closed. The "
                          "row may or may not have been changed; Conectar shows it as stored.");
}

} // namespace failure
