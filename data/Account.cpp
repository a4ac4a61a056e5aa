/*
 * Sets up the query for one fixed account row, its five fields and a data source over it. The
 * query gets its connection and statement first, the fields are then created on it, and the data
 * source is pointed at it last. The struct keeps plain pointers and deletes nothing itself.
 */
#include "data/Account.h"

QString Account::statement() {
    return QStringLiteral("SELECT \r\n"
                          "    *\r\n"
                          "FROM\r\n"
                          "    autenticacao_account_quorvanta\r\n"
                          "WHERE\r\n"
                          "    id_autenticacao_acount_quorvanta = 1;\r\n");
}

Account::Account(QObject* owner, Connection* connection) {
    qryAccount = new Query(owner);
    qryAccount->setObjectName("qryAccount");
    qryAccount->setConnection(connection);
    qryAccount->setSQL(statement());
    // The object name is the prefix plus the column, so "email" gives "qryAccountemail", the same
    // as the member's name.
    auto field = [&](Field::Kind kind, const char* column, int size, bool required) {
        auto* f = new Field(qryAccount, kind, QString::fromLatin1(column), size, required, owner);
        f->setObjectName(QStringLiteral("qryAccount") + QString::fromLatin1(column));
        return f;
    };
    // The column is spelled "acount", as in the statement's WHERE, unlike the table name. Only the
    // string fields pass a real size; the others pass -1.
    qryAccountid_autenticacao_acount_quorvanta =
        field(Field::Kind::Integer, "id_autenticacao_acount_quorvanta", -1, false);
    qryAccountemail = field(Field::Kind::String, "email", 45, true);
    qryAccountsenha = field(Field::Kind::String, "senha", 45, true);
    qryAccounttoken = field(Field::Kind::Memo, "token", -1, true);
    qryAccountvalidade_token = field(Field::Kind::Date, "validade_token", -1, true);
    dscAccount = new DataSource(owner);
    dscAccount->setObjectName("dscAccount");
    dscAccount->setDataSet(qryAccount);
}
