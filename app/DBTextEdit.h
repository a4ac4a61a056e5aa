// DBTextEdit: a line of text bound to a field, its typing limited to its column's characters.
#pragma once

#include "app/FieldBinding.h"

#include <QClipboard>
#include <QLineEdit>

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
