// The memo's text and the editor's: the form an editor shows a text in, and the line breaks of
// the memo as the operator's edits leave them, recorded edit by edit.
#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <vector>

// `original` as an editor shows it: each line break (CR LF, CR, LF, U+2029) is one U+2029.
QString editorForm(const QString& original);

// Where a line of `length` characters starting at `line` is cut so that no piece is longer
// than `piece` characters: offsets into the line, never inside a surrogate pair or before a
// combining mark.
std::vector<qsizetype> pieceCuts(QStringView line, qsizetype piece);

// The line breaks of a memo as an editor holds its text: one block break (U+2029) in the
// editor's text for each. Each break knows its own form (CR LF, CR, LF, ...) or is a typed one,
// written in the form of the text's first line break (LF when it has none), or is a soft break
// the box put into a long line so that it is laid out in pieces, which writes nothing.
// The editor reports each change as the breaks before it, the breaks it added and how many it
// holds now; undo and redo give back the forms the changes they take back had.
class MemoText {
public:
    // Takes `original`, and gives the editor's text for it: its editor form with soft breaks
    // cutting every line longer than `piece` characters (none when `piece` is 0).
    QString load(const QString& original, qsizetype piece = 0);

    // One change of the editor's text, by the operator (`soft` false) or by the box cutting a
    // long line (`soft` true): `before` breaks precede it, it added `added` and the editor now
    // holds `now`. `undoSteps` is the editor's undo count after it. False when the counts do
    // not fit the breaks this text holds (the change is then taken as best it can be).
    bool changed(qsizetype before, qsizetype added, qsizetype now, bool soft, int undoSteps);
    // The editor took back its changes down to `undoSteps`, or did them again up to it: the
    // breaks they removed come back with their forms. False when the editor now holds another
    // count of breaks than that gives; nothing is changed then.
    bool undone(int undoSteps, qsizetype now);
    bool redone(int undoSteps, qsizetype now);
    // Whether a redo can be taken from the record of changes (none since a new change).
    bool canRedo() const { return !redo_.empty(); }

    // The memo's text for the editor's `text` (which holds exactly breakCount() breaks).
    QString stored(QStringView text) const;
    // A piece of the editor's text whose first break is break `firstBreak`, as the operator
    // sees it: soft breaks left out, every other one a LF.
    QString plain(QStringView text, qsizetype firstBreak) const;

    qsizetype breakCount() const { return qsizetype(breaks_.size()); }
    bool isSoft(qsizetype index) const;

private:
    // One break: its form (an index into the forms) and, in the high bit, whether it was typed.
    using Break = std::uint8_t;
    // One recorded change: at break `at`, these breaks removed and these added.
    struct Change {
        qsizetype at;
        std::vector<Break> removed, added;
        int undoSteps;
    };
    void apply(qsizetype at, const std::vector<Break>& out, const std::vector<Break>& in);

    std::vector<Break> breaks_;
    Break typed_ = 0;
    std::vector<Change> done_, redo_;
};
