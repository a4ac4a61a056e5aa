// Every failure text of data/: what the operator reads in the error box when something below
// the window fails, each text written once, so that all of them can be read in one place.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

namespace failure {

// ---------------------------------------------------------------------------------------------
// The record set (Query) and its fields
//
// A record set names itself before the texts it raises about itself: "qryAccount: ...".

QString named(const QString& dataSet, const QString& text);

// Opening the record set and binding its fields to the result's columns.
QString noConnection();
QString fieldNotFound(const QString& field);
QString typeMismatch(const QString& field, const QString& expected, const QString& actual);

// Editing.
QString closedDataSet();
QString readOnlyDataSet();
QString notEditing();
QString notInteger(const QString& text);
QString notDate(const QString& text);

// Saving: what stops a save before anything is written.
QString requiredField(const QString& field);
QString keyFieldsNotFound();
QString bytesNoText(const QString& column, int codePage);
QString unshownCharactersFindRow(const QString& column, int codePage);
QString unshownCharactersReplaced(const QString& column, int codePage);

// Saving: what the server made of the write. A count other than one found row fails the
// save; warnings come after the row is stored, one line each, with the way the boxes show it.
QString foundRecords(std::uint64_t found);
QString serverWarning(const QString& level, const QString& code, const QString& message);
QString savedWithWarnings(const QStringList& warnings, bool boxesShowStored);
// The server did not answer the save in time: the link is closed, and what became of the row
// is unknown.
QString saveNotAnswered();

} // namespace failure
