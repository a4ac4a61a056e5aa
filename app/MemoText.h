// The memo's text and the editor's: the form an editor shows a text in, and the text with the
// operator's edits applied and its own line breaks kept.
#pragma once

#include <QString>

// `original` as an editor shows it: each line break (CR LF, CR, LF, U+2029) is one U+2029.
QString editorForm(const QString& original);
// `original` with the operator's edits applied: the fewest insertions and deletions that turn
// editorForm(original) into `edited`. Every line break of the original that they keep keeps its
// own form (CR LF, CR, LF, U+2029, ...), however many edits surround it; a typed one takes the
// form of the text's first line break (LF when it has none, or another kind); every other
// character outside the edits stays exactly.
QString withEdits(const QString& original, const QString& edited);
