#pragma once

#include "DataSet.h"

#include <QLineEdit>
#include <QPlainTextEdit>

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

    void dataSetChanged() override;
    void fieldChanged(Field* field) override;
    void updateData() override;
    bool focusField(Field* field) override;

protected:
    virtual QString boxText() const = 0;
    virtual void setBoxText(const QString& text) = 0;
    virtual void setAcceptsTyping(bool accepts) = 0;

    // The operator changed the text.
    void typed();
    // The box lost the focus: stores a change; false when that failed (the error is shown).
    bool storeOnLeave(Qt::FocusReason reason);
    void showField();

private:
    QWidget* box_;
    DataSource* source_ = nullptr;
    QString fieldName_;
    bool modified_ = false;
    bool updating_ = false;
};

// Whether the focus left for another control of the window (not another window or a popup).
bool leavesWithinWindow(Qt::FocusReason reason);

class DBTextEdit : public QLineEdit, public FieldBinding {
    Q_OBJECT
public:
    explicit DBTextEdit(QWidget* parent = nullptr);

signals:
    // The box was left for another control, after its text was stored.
    void exited();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    QString boxText() const override { return text(); }
    void setBoxText(const QString& text) override;
    void setAcceptsTyping(bool accepts) override { setReadOnly(!accepts); }
};

// A date in the system's short date format, with a calendar to pick one; an empty box is null.
class DBDateEdit : public DBTextEdit {
    Q_OBJECT
public:
    explicit DBDateEdit(QWidget* parent = nullptr);

    void showCalendar();
};

// Several lines of text; Tab moves the focus on instead of inserting a tab.
class DBMemo : public QPlainTextEdit, public FieldBinding {
    Q_OBJECT
public:
    explicit DBMemo(QWidget* parent = nullptr);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    QString boxText() const override { return toPlainText(); }
    void setBoxText(const QString& text) override;
    void setAcceptsTyping(bool accepts) override { setReadOnly(!accepts); }
};
