// The data source: passing the record set's changes on to its boxes, and their requests back.
#include "data/DataSource.h"

#include "data/Query.h"

// Detaching takes this source out of the record set's list, which would otherwise keep a pointer
// to a dead object; links still registered are told once more and then see no record set.
DataSource::~DataSource() {
    setDataSet(nullptr);
}

void DataSource::setDataSet(Query* dataSet) {
    // Leaving the old list first keeps a repeated call with the same record set from registering
    // this source twice.
    if (dataSet_)
        std::erase(dataSet_->sources_, this);
    dataSet_ = dataSet;
    if (dataSet_)
        dataSet_->sources_.push_back(this);
    notifyDataSetChanged();
}

void DataSource::addLink(DataLink* link) {
    links_.push_back(link);
}
void DataSource::removeLink(DataLink* link) {
    std::erase(links_, link);
}

bool DataSource::edit() {
    if (!dataSet_)
        return false;
    if (autoEdit_ && dataSet_->State() == DataSetState::Browsing)
        dataSet_->Edit();
    // The state is read again because Edit() above may have changed it.
    const DataSetState state = dataSet_->State();
    return state == DataSetState::Editing || state == DataSetState::Inserting;
}

void DataSource::notifyDataSetChanged() {
    for (DataLink* link : snapshot(links_))
        link->dataSetChanged();
}

void DataSource::notifyFieldChanged(Field* field) {
    for (DataLink* link : snapshot(links_))
        link->fieldChanged(field);
}

void DataSource::updateData() {
    for (DataLink* link : snapshot(links_))
        link->updateData();
}

void DataSource::focusField(Field* field) {
    // The first box that takes the focus ends the search.
    for (DataLink* link : snapshot(links_))
        if (link->focusField(field))
            return;
}
