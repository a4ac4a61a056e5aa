// DBMemo: the memo box, which shows its field's text and gives back the operator's edits of it,
// recorded change by change as the editor reports them.
#include "app/DBMemo.h"

#include <QFocusEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>

DBMemo::DBMemo(QWidget* parent) : QPlainTextEdit(parent), FieldBinding(this) {
    setTabChangesFocus(true);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!cutting_)
            typed();
    });
    connect(document(), &QTextDocument::contentsChange, this, &DBMemo::contentsChanged);
    connect(document(), &QTextDocument::undoCommandAdded, this, [this] { commandAdded_ = true; });
}

void DBMemo::setBoxText(const QString& text) {
    // The row is shown again when it goes into editing; laying out a long token a second time
    // would double the wait. The caret still goes back to the start, as on a fresh load.
    if (text == shown_ && !document()->isModified()) {
        moveCursor(QTextCursor::Start);
        return;
    }
    // Likewise when the box stored its edits and is shown what it stored: it already shows that,
    // and keeps its undo steps.
    if (document()->isModified() && text == boxText()) {
        shown_ = text;
        document()->setModified(false);
        moveCursor(QTextCursor::Start);
        return;
    }
    shown_ = text;
    loading_ = true;
    setPlainText(breaks_.load(text, piece_));
    loading_ = false;
    undoSteps_ = redoSteps_ = 0;
    commandAdded_ = false;
    pendingFrom_ = pendingTo_ = -1;
    document()->setModified(false);
}

QString DBMemo::boxText() const {
    if (!document()->isModified())
        return shown_;
    return breaks_.stored(document()->toRawText());
}

// Each change as the editor reports it: where it starts, how many characters it removed and
// how many it added. Undo and redo take their breaks back from the record of changes.
void DBMemo::contentsChanged(int position, int removed, int added) {
    if (loading_)
        return;
    QTextDocument* doc = document();
    if (inputFrom_ >= 0) {
        // An input method's change is reported over its whole block, composing text included:
        // what is the same before and after on both ends was not changed.
        const qsizetype offset = position - inputFrom_;
        if (offset >= 0 && offset + removed <= inputBefore_.size()) {
            const QStringView before = QStringView(inputBefore_).mid(offset, removed);
            // The change may be reported up to the document's closing break, which no cursor
            // reaches.
            const int end = std::min(position + added, doc->characterCount() - 1);
            QTextCursor range(doc);
            range.setPosition(position);
            range.setPosition(end, QTextCursor::KeepAnchor);
            const QString after =
                range.selectedText() + QString(position + added - end, QChar(u'\u2029'));
            qsizetype tail = 0;
            while (tail < before.size() && tail < after.size() &&
                   before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
                ++tail;
            qsizetype head = 0;
            while (head < before.size() - tail && head < after.size() - tail &&
                   before[head] == after[head])
                ++head;
            position += int(head);
            removed -= int(head + tail);
            added -= int(head + tail);
            if (removed == 0 && added == 0)
                return;
        }
    }
    const qsizetype now = doc->blockCount() - 1;
    const int undoSteps = doc->availableUndoSteps(), redoSteps = doc->availableRedoSteps();
    // A new change never adds redo steps, and a redo adds none of its own.
    const bool undo = redoSteps > redoSteps_;
    const bool redo = !undo && !commandAdded_ && undoSteps > undoSteps_ &&
                      undoSteps + redoSteps == undoSteps_ + redoSteps_;
    undoSteps_ = undoSteps;
    redoSteps_ = redoSteps;
    commandAdded_ = false;
    if (undo && breaks_.undone(undoSteps, now))
        return;
    if (redo && breaks_.redone(undoSteps, now))
        return;
    const QTextBlock first = doc->findBlock(position);
    qsizetype addedBreaks = 0;
    for (QTextBlock block = first; block.isValid() && block.next().isValid();
         block = block.next()) {
        const int at = block.position() + block.length() - 1; // the break that ends the block
        if (at >= position + added)
            break;
        if (at >= position)
            ++addedBreaks;
    }
    if (!breaks_.changed(first.blockNumber(), addedBreaks, now, cutting_, undoSteps))
        qWarning("DBMemo: a change the line breaks cannot hold (%d, %d, %d)", position, removed,
                 added);
    if (!cutting_) {
        pendingFrom_ = pendingFrom_ < 0 ? position : std::min(pendingFrom_, position);
        pendingTo_ = std::max(pendingTo_, position + added);
    }
}

// Whether the character at `position` is a soft break.
bool DBMemo::softBreakAt(int position) const {
    const QTextBlock block = document()->findBlock(position);
    return block.isValid() && block.next().isValid() &&
           position == block.position() + block.length() - 1 && breaks_.isSoft(block.blockNumber());
}

// A caret that one step moved across a soft break takes one more step: the two sides of a soft
// break are one place in the text.
void DBMemo::stepOverSoftBreak(int before) {
    QTextCursor cursor = textCursor();
    const int at = cursor.position();
    const auto mode = cursor.hasSelection() ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
    if (at == before + 1 && softBreakAt(before))
        cursor.movePosition(QTextCursor::NextCharacter, mode);
    else if (at == before - 1 && softBreakAt(at))
        cursor.movePosition(QTextCursor::PreviousCharacter, mode);
    else
        return;
    setTextCursor(cursor);
}

void DBMemo::keyPressEvent(QKeyEvent* event) {
    QTextCursor cursor = textCursor();
    if (!cursor.hasSelection() && !isReadOnly()) {
        // Erasing next to a soft break erases the character beyond it.
        const bool back =
            event->matches(QKeySequence::Backspace) ||
            event->matches(QKeySequence::DeleteStartOfWord) ||
            (event->key() == Qt::Key_Backspace && !(event->modifiers() & ~Qt::ShiftModifier));
        const bool forward =
            event->matches(QKeySequence::Delete) || event->matches(QKeySequence::DeleteEndOfWord);
        const int at = cursor.position();
        if ((back && at > 0 && softBreakAt(at - 1)) || (forward && softBreakAt(at))) {
            cursor.setPosition(back ? at - 1 : at + 1);
            setTextCursor(cursor);
        }
    }
    const int before = textCursor().position();
    QPlainTextEdit::keyPressEvent(event);
    stepOverSoftBreak(before);
    // Typing grows a piece a character at a time; a cut there would be an undo step of its own.
    pendingFrom_ = pendingTo_ = -1;
}

void DBMemo::inputMethodEvent(QInputMethodEvent* event) {
    // The blocks the input method may change, as they were.
    const QTextCursor cursor = textCursor();
    const QTextBlock first = document()->findBlock(std::max(
        0, std::min(cursor.selectionStart(), cursor.position() + event->replacementStart())));
    QTextBlock last = document()->findBlock(
        std::max(cursor.selectionEnd(),
                 cursor.position() + event->replacementStart() + event->replacementLength()));
    if (!last.isValid())
        last = document()->lastBlock();
    QTextCursor range(document());
    range.setPosition(first.position());
    range.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
    inputBefore_ = range.selectedText() + QChar(u'\u2029');
    inputFrom_ = first.position();
    QPlainTextEdit::inputMethodEvent(event);
    inputFrom_ = -1;
    inputBefore_.clear();
    cutLongBlocks();
}

void DBMemo::insertFromMimeData(const QMimeData* source) {
    QPlainTextEdit::insertFromMimeData(source);
    cutLongBlocks();
}

QMimeData* DBMemo::createMimeDataFromSelection() const {
    const QTextCursor cursor = textCursor();
    auto* mime = new QMimeData;
    mime->setText(breaks_.plain(cursor.selectedText(),
                                document()->findBlock(cursor.selectionStart()).blockNumber()));
    return mime;
}

void DBMemo::dropEvent(QDropEvent* event) {
    // A move within the box is an insertion and a removal, made one after the other so that
    // each is recorded at its own place; one undo step takes back both.
    const bool fromHere = event->source() == this || event->source() == viewport();
    if (!fromHere || isReadOnly() || event->dropAction() != Qt::MoveAction ||
        !event->mimeData()->hasText()) {
        QPlainTextEdit::dropEvent(event);
        cutLongBlocks();
        return;
    }
    const QTextCursor selection = textCursor();
    const int from = selection.selectionStart(), to = selection.selectionEnd();
    const int at = cursorForPosition(event->position().toPoint()).position();
    event->setDropAction(Qt::CopyAction); // the source removes nothing more
    event->accept();
    if (at >= from && at <= to)
        return;
    const QString text = event->mimeData()->text();
    QTextCursor insertion(document());
    QTextCursor removal(document());
    const auto insert = [&](int position, bool joined) {
        joined ? insertion.joinPreviousEditBlock() : insertion.beginEditBlock();
        insertion.setPosition(position);
        insertion.insertText(text);
        insertion.endEditBlock();
    };
    const auto remove = [&](bool joined) {
        joined ? removal.joinPreviousEditBlock() : removal.beginEditBlock();
        removal.setPosition(from);
        removal.setPosition(to, QTextCursor::KeepAnchor);
        removal.removeSelectedText();
        removal.endEditBlock();
    };
    if (at > to) {
        insert(at, false);
        remove(true);
    } else {
        remove(false);
        insert(at, true);
    }
    QTextCursor moved(document());
    moved.setPosition(insertion.position() - int(text.size()));
    moved.setPosition(insertion.position(), QTextCursor::KeepAnchor);
    setTextCursor(moved);
    cutLongBlocks();
}

// Cuts every block the last changes grew past two pieces into pieces again, as a part of the
// change's undo step, each block apart so that each cut is reported in its own block.
void DBMemo::cutLongBlocks() {
    if (pendingFrom_ < 0)
        return;
    QTextDocument* doc = document();
    const int from = pendingFrom_;
    int to = std::min(pendingTo_, doc->characterCount() - 1);
    pendingFrom_ = pendingTo_ = -1;
    cutting_ = true;
    for (QTextBlock block = doc->findBlock(from); block.isValid() && block.position() <= to;
         block = block.next()) {
        if (block.length() - 1 <= 2 * piece_)
            continue;
        const std::vector<qsizetype> cuts = pieceCuts(block.text(), piece_);
        const int start = block.position();
        QTextCursor cursor(doc);
        cursor.joinPreviousEditBlock();
        for (auto cut = cuts.rbegin(); cut != cuts.rend(); ++cut) {
            cursor.setPosition(start + int(*cut));
            cursor.insertBlock();
        }
        cursor.endEditBlock();
        to += int(cuts.size());
        block = doc->findBlock(start + int(cuts.empty() ? 0 : cuts.back()));
    }
    cutting_ = false;
}

void DBMemo::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    if (selectsOnEntry(event->reason()))
        selectAll();
}

void DBMemo::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    storeOnLeave(event->reason());
}
