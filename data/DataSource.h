// The data source that binds a record set to its boxes, and the interface (DataLink) through
// which it tells a box of a change and asks it for its pending one.
#pragma once

#include <QObject>
#include <QVarLengthArray>

#include <vector>

class Field;
class Query;

// What a bound box is told by its data source, and what it is asked.
class DataLink {
public:
    virtual void dataSetChanged() = 0;           // state or row changed: show the field again
    virtual void fieldChanged(Field* field) = 0; // one field's value changed
    virtual void updateData() = 0;               // write a pending change into the field
    virtual bool focusField(Field* field) = 0;   // take the focus if bound to field and able

protected:
    ~DataLink() = default;
};

// Binds a record set to its boxes: passes every change on to them and their requests back.
class DataSource : public QObject {
    Q_OBJECT
public:
    explicit DataSource(QObject* owner = nullptr) : QObject(owner) {}
    ~DataSource() override;

    Query* DataSet() const { return dataSet_; }
    void setDataSet(Query* dataSet);
    bool AutoEdit() const { return autoEdit_; }

    void addLink(DataLink* link);
    void removeLink(DataLink* link);

    // A box is about to change its field: starts editing from browsing when AutoEdit is on.
    // True when the record set then takes changes.
    bool edit();

    void notifyDataSetChanged();
    void notifyFieldChanged(Field* field);
    void updateData();
    void focusField(Field* field);

private:
    Query* dataSet_ = nullptr;
    bool autoEdit_ = true;
    std::vector<DataLink*> links_;
};

// Boxes and data sources may come or go while they are being told of a change, so they are told
// from a copy of the list; the usual few fit on the stack.
template <class T> QVarLengthArray<T*, 4> snapshot(const std::vector<T*>& list) {
    return QVarLengthArray<T*, 4>(list.begin(), list.end());
}
