// FieldBinding: a box's link to its field, from showing the field to storing what was typed.
#include "app/FieldBinding.h"

#include "app/ErrorBox.h"
#include "data/Query.h"

#include <QWidget>

FieldBinding::~FieldBinding() {
    // source_ is a QPointer, so it is null here when the source was destroyed first.
    if (source_)
        source_->removeLink(this);
}

void FieldBinding::setDataSource(DataSource* source) {
    if (source_)
        source_->removeLink(this);
    source_ = source;
    if (source_)
        source_->addLink(this);
    dataSetChanged();
}

void FieldBinding::setDataField(const QString& name) {
    fieldName_ = name;
    dataSetChanged();
}

// Looked up by name at each call, so no field pointer is kept; null without a source or record
// set.
Field* FieldBinding::field() const {
    if (!source_ || !source_->DataSet())
        return nullptr;
    return source_->DataSet()->FindField(fieldName_);
}

void FieldBinding::showField() {
    // A box whose change signal also fires for setBoxText() ends up in typed(), which returns
    // while this is set, so showing a field never starts an edit.
    updating_ = true;
    Field* f = field();
    setBoxText(f && f->DataSet()->Active() && !takesNewText_ ? f->AsString() : QString());
    updating_ = false;
}

void FieldBinding::setTakesNewText(bool takes) {
    if (takes == takesNewText_)
        return;
    takesNewText_ = takes;
    // Pending typing is left in the box; the switch then shows at the next showField().
    if (!modified_)
        showField(); // emptied, or the field again; setting the text also drops the undo steps
}

void FieldBinding::dataSetChanged() {
    Field* f = field();
    const bool open = f && f->DataSet()->Active();
    setAcceptsTyping(open);
    // A String field of size 40 limits typing to 40 characters, one of size 0 to 32767; other
    // kinds leave the box's limit alone.
    if (f && f->kind() == Field::Kind::String)
        setTypingLimit(f->Size() > 0 ? f->Size() : 32767);
    // Taken before modified_ is cleared below; typingDropped() is called only once the box is
    // already empty.
    const bool dropped = !open && modified_;
    if (!open)
        modified_ = false;
    else if (modified_)
        return; // keep what the operator is typing
    showField();
    if (dropped)
        typingDropped();
}

void FieldBinding::fieldChanged(Field* changed) {
    // A box with the focus is not refreshed, which would replace its text under the operator's
    // caret.
    if (changed == field() && !box_->hasFocus())
        showField();
}

void FieldBinding::updateData() {
    if (!modified_)
        return;
    Field* f = field();
    if (f) {
        const QString text = boxText();
        f->setAsString(storedForm_ ? storedForm_(text) : text);
    }
    // Cleared only after the field took the text: if storedForm_ or setAsString() throws, the
    // typing stays pending and the next leave or post tries again.
    modified_ = false;
    if (f)
        stored();
}

bool FieldBinding::focusField(Field* wanted) {
    if (wanted != field() || !box_->isEnabled())
        return false;
    box_->setFocus(Qt::OtherFocusReason);
    return true;
}

// Only the first change since the field was shown starts the edit; later ones return at once. When
// the edit is refused or throws, the box goes back to the field's text.
void FieldBinding::typed() {
    if (updating_ || modified_)
        return;
    modified_ = true; // set first: starting the edit shows the record again
    try {
        if (!source_ || !source_->edit()) {
            modified_ = false;
            showField();
        }
    } catch (const std::exception& error) {
        modified_ = false;
        showField();
        ErrorBox::show(error);
    }
}

// True also when nothing was typed, so the caller's exit signal still goes out; false for a switch
// to another window or a popup, which leaves the typing pending.
bool FieldBinding::storeOnLeave(Qt::FocusReason reason) {
    if (!leavesWithinWindow(reason))
        return false;
    if (!modified_)
        return true;
    try {
        updateData();
        // Shows what the field now holds, which can differ from what was typed, as with a
        // storedForm_.
        showField();
        return true;
    } catch (const std::exception& error) {
        ErrorBox::show(error);
        return false;
    }
}

bool leavesWithinWindow(Qt::FocusReason reason) {
    return reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason;
}

bool selectsOnEntry(Qt::FocusReason reason) {
    switch (reason) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
    // The reason focusField() passes, so a box focused on request has its text selected too.
    case Qt::OtherFocusReason:
        return true;
    default:
        return false;
    }
}
