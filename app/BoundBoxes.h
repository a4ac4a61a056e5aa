#pragma once

#include "data/DataSource.h"
#include "data/Field.h"

#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>

#include <functional>

// What every box bound to a field through a data source does: shows its field, takes no typing
// while the record set is closed, starts editing on the first change, stores its text when it
// is left (before its exit handler runs) or when a post asks, and takes the focus on request.
class FieldBinding : public DataLink {
public:
    explicit FieldBinding(QWidget* box) : box_(box) {}
    virtual ~FieldBinding();

    void setDataSource(DataSource* source);
    void setDataField(const QString& name);
    Field* field() const;
    // What the box stores for the text it holds, instead of the text itself; the password box
    // stores a digest, so the typed text never reaches the record set.
    void setStoredForm(std::function<QString(const QString&)> form) {
        storedForm_ = std::move(form);
    }
    // While on, the box shows nothing of its field, so that what is typed or pasted into it is
    // the whole new text wherever the caret stands; leaving it untouched keeps the field as it
    // is. Off shows the field again.
    void setTakesNewText(bool takes);
    bool takesNewText() const { return takesNewText_; }

    void dataSetChanged() override;
    void fieldChanged(Field* field) override;
    void updateData() override;
    bool focusField(Field* field) override;

protected:
    virtual QString boxText() const = 0;
    virtual void setBoxText(const QString& text) = 0;
    virtual void setAcceptsTyping(bool accepts) = 0;
    // A box that limits what can be typed takes its text field's size as the limit.
    virtual void setTypingLimit(int /*characters*/) {}
    // The box's pending text has just been stored in its field.
    virtual void stored() {}
    // The record set closed while the box held typing that was never stored.
    virtual void typingDropped() {}

    // The operator changed the text.
    void typed();
    // The operator's text is back to what the box showed when it was shown: leaving it stores
    // nothing, as if nothing had been typed.
    void untyped() { modified_ = false; }
    // Whether the operator changed the text since the box last showed its field.
    bool typedSinceShown() const { return modified_; }
    // The box lost the focus: stores a change; false when that failed (the error is shown).
    bool storeOnLeave(Qt::FocusReason reason);
    void showField();

private:
    QWidget* box_;
    QPointer<DataSource> source_;
    QString fieldName_;
    std::function<QString(const QString&)> storedForm_;
    bool modified_ = false;
    bool updating_ = false;
    bool takesNewText_ = false;
};

// Whether the focus left for another control of the window (not another window or a popup).
bool leavesWithinWindow(Qt::FocusReason reason);
// Whether the operator or the program entered the box (Tab, Backtab, a shortcut, setFocus), so
// that typing replaces what it shows. Coming back from another window or a popup, or a click,
// keeps the caret and selection where they were.
bool selectsOnEntry(Qt::FocusReason reason);

class CharacterLimit;

// A line of text. Its limit counts characters as its field's column does (a character beyond
// the Basic Multilingual Plane is one, not the line edit's two UTF-16 units): it shows every
// character of its field, refuses typing beyond the limit and cuts a paste to fit.
class DBTextEdit : public QLineEdit, public FieldBinding {
    Q_OBJECT
public:
    explicit DBTextEdit(QWidget* parent = nullptr);

signals:
    // The box was left for another control, after its text was stored.
    void exited();
    // The text typed into the box has been stored in its field (on leaving, or for a post).
    void textStored();
    // What was typed into the box was dropped unstored: the record set closed under it.
    void textDropped();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    QString boxText() const override { return text(); }
    void setBoxText(const QString& text) override;
    void setAcceptsTyping(bool accepts) override { setReadOnly(!accepts); }
    void setTypingLimit(int characters) override;
    void stored() override { emit textStored(); }
    void typingDropped() override { emit textDropped(); }

private:
    // Pastes the clipboard's text cut to the room the limit leaves; false when it fits whole,
    // for the line edit to paste it as its own.
    bool pasteCut(QClipboard::Mode mode);

    CharacterLimit* limit_;
};

// A date in the system's short date format, with a calendar to pick one; an empty box is null.
// The calendar opens with its arrow, Alt+Down or F4, and takes the keyboard while it is open.
class DBDateEdit : public DBTextEdit {
    Q_OBJECT
public:
    explicit DBDateEdit(QWidget* parent = nullptr);

    void showCalendar();
    // The date picked in the calendar, put into the box as if typed.
    void pick(const QDate& date);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPointer<QWidget> calendar_; // the calendar popup, made when it first opens
};

// Several lines of text; Tab moves the focus on instead of inserting a tab. What it gives back
// is the text it was given with the operator's edits applied: line breaks (CR LF, CR, LF) and
// characters the editor shows differently (the no-break space) stay as they were.
class DBMemo : public QPlainTextEdit, public FieldBinding {
    Q_OBJECT
public:
    explicit DBMemo(QWidget* parent = nullptr);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    QString boxText() const override;
    void setBoxText(const QString& text) override;
    void setAcceptsTyping(bool accepts) override { setReadOnly(!accepts); }

private:
    QString shown_; // the text last given to the box
};

// `original` as an editor shows it: each line break (CR LF, CR, LF, U+2029) is one U+2029.
QString editorForm(const QString& original);
// `original` with the operator's edits applied: the fewest insertions and deletions that turn
// editorForm(original) into `edited`. Every line break of the original that they keep keeps its
// own form (CR LF, CR, LF, U+2029, ...), however many edits surround it; a typed one takes the
// form of the text's first line break (LF when it has none, or another kind); every other
// character outside the edits stays exactly.
QString withEdits(const QString& original, const QString& edited);
