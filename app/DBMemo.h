// DBMemo: several lines of text bound to a field, giving back its line breaks as they were.
#pragma once

#include "app/FieldBinding.h"
#include "app/MemoText.h"

#include <QPlainTextEdit>

// Several lines of text; Tab moves the focus on instead of inserting a tab. What it gives back
// is the text it was given with the operator's edits applied, recorded as the editor makes
// them: line breaks (CR LF, CR, LF) and characters the editor shows differently (the no-break
// space) stay as they were. A line longer than a few thousand characters is laid out in pieces
// of that size (soft breaks the editor holds and the text never sees), so that a keystroke in
// a token of megabytes lays out one piece, not the whole token.
class DBMemo : public QPlainTextEdit, public FieldBinding {
    Q_OBJECT
public:
    explicit DBMemo(QWidget* parent = nullptr);

    // How many characters a piece of a long line holds (4096 unless set); a line is cut into
    // pieces when it is loaded, and when a paste or an input method grows it past two pieces.
    void setPieceLength(qsizetype characters) { piece_ = characters; }
    qsizetype pieceLength() const { return piece_; }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;
    void dropEvent(QDropEvent* event) override;
    QString boxText() const override;
    void setBoxText(const QString& text) override;
    void setAcceptsTyping(bool accepts) override { setReadOnly(!accepts); }

private:
    void contentsChanged(int position, int removed, int added);
    bool softBreakAt(int position) const;
    void stepOverSoftBreak(int before);
    void cutLongBlocks();

    QString shown_;   // the text last given to the box
    MemoText breaks_; // the line breaks of the editor's text
    qsizetype piece_ = 4096;
    bool loading_ = false;
    bool cutting_ = false;
    bool commandAdded_ = false; // the editor added an undo step since the last change
    int undoSteps_ = 0, redoSteps_ = 0;
    // While an input method changes the text: the text it may change, from where.
    QString inputBefore_;
    int inputFrom_ = -1;
    // Where changes since the last cut of long blocks were made.
    int pendingFrom_ = -1, pendingTo_ = -1;
};
