#pragma once

#include "data/DataSource.h"
#include "data/Field.h"
#include "data/Query.h"

// The account row: the fixed statement, its five field objects in order, and the data source
// the bound boxes use. Every object is owned by `owner` and carries its own name.
struct Account {
    Account(QObject* owner, Connection* connection);

    static QString statement();

    Query* qryAccount;
    Field* qryAccountid_autenticacao_acount_quorvanta;
    Field* qryAccountemail;
    Field* qryAccountsenha;
    Field* qryAccounttoken;
    Field* qryAccountvalidade_token;
    DataSource* dscAccount;
};
