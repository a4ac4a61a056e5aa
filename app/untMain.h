/*
 * Declares a QWidget that keeps its child widgets, its database objects and the query's fields as
 * plain public pointers. None of them gets an initial value here, so a pointer may be read only
 * after it has been assigned. The click and exit handlers are public, while the steps that build,
 * bind, connect and load are private to the window.
 */
#pragma once

#include "app/DBDateEdit.h"
#include "app/DBMemo.h"
#include "data/Account.h"
#include "data/Connection.h"
#include "data/MySQLUniProvider.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

// The one window: the connection boxes on the left, the account row on the right.
class Tmain : public QWidget {
    Q_OBJECT
public:
    explicit Tmain(QWidget* parent = nullptr);
    ~Tmain() override;

    QFrame* cxGroupBox1;
    QGroupBox* gpbCredenciaisBanco;
    QLabel* lblBanco;
    QLineEdit* edtBanco;
    QLabel* lblSenha;
    QLineEdit* edtSenha;
    QLabel* lblUsuario;
    QLineEdit* edtUsuario;
    QLabel* lblPorta;
    QLineEdit* edtPorta;
    QLabel* cxLabel4;
    QLineEdit* edtServidor;
    QPushButton* btnConectar;
    QGroupBox* gpbCredenciaisAccount;
    QLabel* lblValidadeToken;
    QLabel* lblToken;
    QLabel* lblSenhaAccount;
    QLabel* lblEmail;
    Connection* Conexao;
    Query* qryAccount;
    QPushButton* btnSalvar;
    // Spelled like the column, with one c in "acount", as in the table the bench creates.
    Field* qryAccountid_autenticacao_acount_quorvanta;
    Field* qryAccountemail;
    Field* qryAccountsenha;
    Field* qryAccounttoken;
    Field* qryAccountvalidade_token;
    DBTextEdit* dbeEmail;
    DataSource* dscAccount;
    DBTextEdit* dbeSenhaAccount;
    DBDateEdit* dbeValidadeToken;
    DBMemo* dbeToken;
    MySQLUniProvider* MySQLUniProvider1;
    QPushButton* btnTrocarSenha;

    // These four are ordinary members, not declared as slots: connect them by member pointer or
    // from a lambda, since a SLOT() string would not find them.
    void btnConectarClick();
    void btnTrocarSenhaClick();
    void dbeSenhaAccountExit();
    void btnSalvarClick();

protected:
    // Qt calls this when the window is asked to close, while it is still shown; ignoring the event
    // keeps it open.
    void closeEvent(QCloseEvent* event) override;

private:
    void buildConnectionGroup(QHBoxLayout* panel);
    void buildDatabaseObjects();
    void buildAccountGroup(QHBoxLayout* panel);
    void fitToTheFont();
    void bindAccountBoxes();
    void connectHandlers();
    void detachBoxes();
    void CarregarAccount();
    QString GerarHashSenha(const QString& texto) const;
    void setSenhaUnlocked(bool unlocked);
};
