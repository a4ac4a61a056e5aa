// FieldBinding: what every box bound to a field through a data source does, and whether leaving
// or entering a box stores or selects its text.
#pragma once

#include "data/DataSource.h"
#include "data/Field.h"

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
