// DBMemo: several lines of text bound to a field, giving back its line breaks as they were.
#pragma once

#include "app/FieldBinding.h"

#include <QPlainTextEdit>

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
