#include "ErrorBox.h"
#include "FakePeer.h"
#include "PortText.h"
#include "WindowDriver.h"

#include <QCursor>
#include <QGroupBox>
#include <QLabel>
#include <QtTest>

class TestWindow : public QObject {
    Q_OBJECT
private slots:
    void structure_data();
    void structure();
    void componentsAndStart();
    void tabOrder();
    void portText_data();
    void portText();
    void conectarLoadsTheRow();
    void conectarFailures_data();
    void conectarFailures();
    void conectarAgainDropsUnsavedChanges();
    void waitCursorWhileConnecting();
    void messageRules_data();
    void messageRules();
    void innermostMessage();
    void titleRule_data();
    void titleRule();
    void boxesTakeNoTypingWhileClosed();
    void boxBehaviours();
    void dateBox();
    void requiredFieldTakesTheFocus();
    void closingWritesNothing();
};

void TestWindow::structure_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("group");
    QTest::addColumn<bool>("enabled");
    const QString left = "gpbCredenciaisBanco", right = "gpbCredenciaisAccount";
    auto row = [](const char* n, const char* k, const QString& c, const QString& g, bool e = true) {
        QTest::newRow(n) << n << k << c << g << e;
    };
    row("gpbCredenciaisBanco", "QGroupBox", "Credenciais do Banco de dados", "cxGroupBox1");
    row("gpbCredenciaisAccount", "QGroupBox", "Credenciais do Account", "cxGroupBox1");
    row("cxLabel4", "QLabel", "Servidor:", left);
    row("edtServidor", "QLineEdit", "", left);
    row("lblPorta", "QLabel", "Porta:", left);
    row("edtPorta", "QLineEdit", "", left);
    row("lblUsuario", "QLabel", QString::fromUtf8("Usuário:"), left);
    row("edtUsuario", "QLineEdit", "", left);
    row("lblSenha", "QLabel", "Senha:", left);
    row("edtSenha", "QLineEdit", "", left);
    row("lblBanco", "QLabel", "Banco:", left);
    row("edtBanco", "QLineEdit", "", left);
    row("btnConectar", "QPushButton", "Conectar", left);
    row("lblEmail", "QLabel", "Email:", right);
    row("dbeEmail", "DBTextEdit", "", right);
    row("lblSenhaAccount", "QLabel", "Senha:", right);
    row("btnTrocarSenha", "QPushButton", "TrocarSenha", right);
    row("dbeSenhaAccount", "DBTextEdit", "", right, false);
    row("lblValidadeToken", "QLabel", "ValidadeToken:", right);
    row("dbeValidadeToken", "DBDateEdit", "", right);
    row("lblToken", "QLabel", "Token:", right);
    row("dbeToken", "DBMemo", "", right);
    row("btnSalvar", "QPushButton", "Salvar", right);
}

void TestWindow::structure() {
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, caption);
    QFETCH(QString, group);
    QFETCH(bool, enabled);
    WindowDriver d;
    QWidget* w = d.control(name.toLatin1());
    QVERIFY2(w->inherits(kind.toLatin1()), w->metaObject()->className());
    QCOMPARE(w->parentWidget()->objectName(), group);
    QCOMPARE(w->isEnabled(), enabled);
    QString shown;
    if (auto* l = qobject_cast<QLabel*>(w))
        shown = l->text();
    else if (auto* b = qobject_cast<QAbstractButton*>(w))
        shown = b->text();
    else if (auto* g = qobject_cast<QGroupBox*>(w))
        shown = g->title();
    else if (auto* e = qobject_cast<QLineEdit*>(w))
        shown = e->text();
    else if (auto* m = qobject_cast<QPlainTextEdit*>(w))
        shown = m->toPlainText();
    QCOMPARE(shown, caption);
    // The controls stand in their order within the group, top to bottom.
    if (name.startsWith("lbl") || name.startsWith("edt") || name.startsWith("dbe") ||
        name.startsWith("btn")) {
        const QStringList leftOrder{"cxLabel4",   "edtServidor", "lblPorta",   "edtPorta",
                                    "lblUsuario", "edtUsuario",  "lblSenha",   "edtSenha",
                                    "lblBanco",   "edtBanco",    "btnConectar"};
        const QStringList rightOrder{"lblEmail",         "dbeEmail",        "lblSenhaAccount",
                                     "btnTrocarSenha",   "dbeSenhaAccount", "lblValidadeToken",
                                     "dbeValidadeToken", "lblToken",        "dbeToken",
                                     "btnSalvar"};
        const QStringList& order = leftOrder.contains(name) ? leftOrder : rightOrder;
        const qsizetype at = order.indexOf(name);
        QVERIFY(at >= 0);
        if (at > 0) {
            QWidget* above = d.control(order[at - 1].toLatin1());
            QVERIFY2(above->geometry().bottom() < w->geometry().top(), qPrintable(order[at - 1]));
        }
    }
}

void TestWindow::componentsAndStart() {
    WindowDriver d;
    Tmain& w = *d.window;
    QCOMPARE(w.windowTitle(), "main");
    QCOMPARE(d.focusName(), "edtServidor");
    QCOMPARE(w.edtSenha->echoMode(), QLineEdit::Password);
    QCOMPARE(w.dbeSenhaAccount->echoMode(), QLineEdit::Normal);
    for (const char* name :
         {"Conexao", "qryAccount", "dscAccount", "MySQLUniProvider1", "qryAccountemail",
          "qryAccountsenha", "qryAccounttoken", "qryAccountvalidade_token",
          "qryAccountid_autenticacao_acount_quorvanta"})
        QVERIFY2(w.findChild<QObject*>(name), name);
    QVERIFY(!w.Conexao->Connected());
    QCOMPARE(w.qryAccount->State(), DataSetState::Closed);
    QCOMPARE(w.Conexao->Password(), QString());
    // A token is one long word; word wrapping would lay it out in quadratic time.
    QCOMPARE(w.dbeToken->wordWrapMode(), QTextOption::WrapAnywhere);
    // The left group keeps its width; the right one takes what the window gains.
    const int leftWidth = w.gpbCredenciaisBanco->width();
    const int rightWidth = w.gpbCredenciaisAccount->width();
    const int tokenHeight = w.dbeToken->height();
    w.resize(w.width() + 200, w.height() + 100);
    QTRY_COMPARE(w.gpbCredenciaisAccount->width(), rightWidth + 200);
    QCOMPARE(w.gpbCredenciaisBanco->width(), leftWidth);
    QCOMPARE(w.dbeToken->height(), tokenHeight + 100);
    QCOMPARE(w.btnSalvar->geometry().bottom() + 3 + 1 >= w.gpbCredenciaisAccount->height() - 3,
             true);
}

void TestWindow::tabOrder() {
    WindowDriver d;
    QStringList walked;
    for (int i = 0; i < 11; ++i) {
        d.press(Qt::Key_Tab);
        walked << d.focusName();
    }
    QCOMPARE(walked, (QStringList{"edtPorta", "edtUsuario", "edtSenha", "edtBanco", "btnConectar",
                                  "dbeEmail", "dbeValidadeToken", "dbeToken", "btnSalvar",
                                  "btnTrocarSenha", "edtServidor"}));
    // Unlocked, the password box joins the order after the e-mail box.
    d.click("btnTrocarSenha");
    QCOMPARE(d.focusName(), "dbeSenhaAccount");
    d.errors.take();
    d.click("dbeEmail");
    d.errors.take(); // leaving while closed reports the closed record set
    d.press(Qt::Key_Tab);
    QCOMPARE(d.focusName(), "dbeSenhaAccount");
    d.press(Qt::Key_Backtab);
    QCOMPARE(d.focusName(), "dbeEmail");
}

void TestWindow::portText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");
    auto ok = [](const char* name, const QString& text, qint32 value) {
        QTest::newRow(name) << text << true << int(value);
    };
    auto bad = [](const char* name, const QString& text) {
        QTest::newRow(name) << text << false << 0;
    };
    ok("decimal", "3306", 3306);
    ok("dollar hex", "$CEA", 3306);
    ok("0x hex", "0xCEA", 3306);
    ok("x hex lower", "x0cea", 3306);
    ok("0X hex", "0X0cEa", 3306);
    ok("plus sign", "+3306", 3306);
    ok("minus one", "-1", -1);
    ok("leading blanks", "   3306", 3306);
    ok("leading zeros", "0003306", 3306);
    ok("zero", "0", 0);
    ok("int max", "2147483647", 2147483647);
    ok("int min", "-2147483648", -2147483647 - 1);
    ok("hex FFFFFFFF is -1", "$FFFFFFFF", -1);
    ok("hex 80000000", "$80000000", -2147483647 - 1);
    ok("negated hex", "-$10", -16);
    ok("hex leading zeros are free", "$000000000CEA", 3306);
    ok("blank before sign", " -5", -5);
    bad("empty", "");
    bad("blanks only", "   ");
    bad("trailing blank", "3306 ");
    bad("above int max", "2147483648");
    bad("below int min", "-2147483649");
    bad("nine hex digits", "$100000000");
    bad("letters", "abc");
    bad("sign only", "-");
    bad("two signs", "+-1");
    bad("blank after sign", "- 1");
    bad("dollar alone", "$");
    bad("0x alone", "0x");
    bad("hex with g", "$1G");
    bad("decimal point", "33.06");
    bad("tab before", "\t3306");
    bad("full-width digits", QString::fromUtf8("３３０６"));
}

void TestWindow::portText() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, value);
    try {
        const qint32 port = portFromText(text);
        QVERIFY2(valid, "accepted an invalid text");
        QCOMPARE(port, value);
    } catch (const Error& e) {
        QVERIFY2(!valid, qPrintable(e.message()));
        QCOMPARE(e.message(), "'" + text + "' is not a valid integer value");
    }
}

void TestWindow::conectarLoadsTheRow() {
    WindowDriver d;
    Tmain& w = *d.window;
    QSignalSpy tokenLoads(w.dbeToken, &QPlainTextEdit::textChanged);
    d.connectToServer();
    QCOMPARE(d.errors.texts(), QStringList());
    QVERIFY(w.Conexao->Connected());
    QCOMPARE(w.qryAccount->State(), DataSetState::Editing);
    QCOMPARE(w.dbeEmail->text(), "ana@example.com");
    QCOMPARE(w.dbeSenhaAccount->text(), "900150983CD24FB0D6963F7D28E17F72");
    QCOMPARE(QLocale::system().toDate(w.dbeValidadeToken->text(), shortDateFormat()),
             QDate(2027, 12, 31));
    QCOMPARE(w.dbeToken->toPlainText(), "tok-1");
    // The token is laid out once, not again when the row goes into editing: a long token takes
    // a visible time to lay out.
    QCOMPARE(tokenLoads.count(), 1);
    QCOMPARE(w.dbeToken->textCursor().position(), 0);
    QCOMPARE(QApplication::overrideCursor(), nullptr); // the wait cursor is gone again
    QCOMPARE(w.Conexao->Database(), QString::fromLatin1(d.db.name()));
}

void TestWindow::conectarFailures_data() {
    QTest::addColumn<QString>("port");     // "" means the test server's port
    QTest::addColumn<QString>("password"); // "" means the right one
    QTest::addColumn<QString>("database"); // "" means the test's own
    QTest::addColumn<bool>("dropTable");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("connected");
    QTest::newRow("port empty") << "<empty>"
                                << ""
                                << "" << false << "'' is not a valid integer value." << false;
    QTest::newRow("port trailing blank")
        << "3306 "
        << ""
        << "" << false << "'3306 ' is not a valid integer value." << false;
    QTest::newRow("port too large")
        << "2147483648"
        << ""
        << "" << false << "'2147483648' is not a valid integer value." << false;
    QTest::newRow("refused")
        << QString::number(closedPort()) << ""
        << "" << false
        << "Cannot connect to server on host '127.0.0.1':\r\nConnection refused.\r\n"
           "Socket Error Code: 111($6F)"
        << false;
    QTest::newRow("wrong password")
        << ""
        << "wrong"
        << "" << false
        << "#28000Access denied for user 'quorvanta_admin'@'127.0.0.1' (using password: YES)"
        << false;
    QTest::newRow("unknown database")
        << ""
        << ""
        << "no_such_db" << false << "#42000Unknown database 'no_such_db'" << false;
    QTest::newRow("open fails: no table")
        << ""
        << ""
        << "" << true << "#42S02Table '%1.autenticacao_account_quorvanta' doesn't exist." << true;
}

void TestWindow::conectarFailures() {
    QFETCH(QString, port);
    QFETCH(QString, password);
    QFETCH(QString, database);
    QFETCH(bool, dropTable);
    QFETCH(QString, message);
    QFETCH(bool, connected);
    WindowDriver d;
    Tmain& w = *d.window;
    // A first, good "Conectar" loads the row; the failing one must leave everything closed.
    d.connectToServer();
    QCOMPARE(w.qryAccount->State(), DataSetState::Editing);
    if (dropTable)
        d.db.admin().exec("DROP TABLE " + d.db.name() + ".autenticacao_account_quorvanta");
    const qint32 goodPort = w.Conexao->Port();
    d.retype("edtPorta", port == "<empty>" ? ""
                         : port.isEmpty()  ? QString::number(TestServer::get().port)
                                           : port);
    if (!password.isEmpty())
        d.retype("edtSenha", password);
    if (!database.isEmpty())
        d.retype("edtBanco", database);
    d.click("btnConectar");
    QCOMPARE(d.errors.texts(),
             QStringList{message.contains("%1") ? message.arg(QString::fromLatin1(d.db.name()))
                                                : message});
    QCOMPARE(d.errors.shown.at(0).icon, QMessageBox::Critical);
    QCOMPARE(d.errors.shown.at(0).buttons, 1);
    QCOMPARE(d.errors.shown.at(0).title,
             ErrorBox::applicationTitle(QCoreApplication::arguments().first()));
    QCOMPARE(w.Conexao->Connected(), connected);
    QCOMPARE(w.qryAccount->State(), DataSetState::Closed);
    QCOMPARE(w.dbeEmail->text(), QString());
    QCOMPARE(w.dbeToken->toPlainText(), QString());
    QCOMPARE(w.Conexao->Server(), TestServer::get().host);
    if (message.contains("valid integer"))
        QCOMPARE(w.Conexao->Port(), goodPort); // settings after the port keep their values
    QCOMPARE(w.edtPorta->text(), port == "<empty>" ? QString()
                                 : port.isEmpty()  ? QString::number(TestServer::get().port)
                                                   : port);
}

void TestWindow::conectarAgainDropsUnsavedChanges() {
    WindowDriver d;
    Tmain& w = *d.window;
    d.connectToServer();
    const auto firstThread = w.Conexao->threadId();
    d.retype("dbeEmail", "changed@example.com");
    d.press(Qt::Key_Tab);
    QCOMPARE(w.qryAccountemail->AsString(), "changed@example.com");
    d.click("btnConectar");
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(w.dbeEmail->text(), "ana@example.com");
    QCOMPARE(w.qryAccount->State(), DataSetState::Editing);
    QVERIFY(w.Conexao->threadId() != firstThread);
    QTRY_COMPARE(d.sent(firstThread), QStringList{"Quit: "});
    QCOMPARE(d.db.row().at(1).value(), "ana@example.com");
}

void TestWindow::waitCursorWhileConnecting() {
    WindowDriver d;
    // The peer looks at the cursor while the window waits for it (the window's thread is then
    // blocked in the connect and touches nothing), then hangs up.
    std::atomic<int> shape{-1};
    FakePeer peer(FakePeer::Behaviour::HangUp, [&] {
        const QCursor* cursor = QGuiApplication::overrideCursor();
        shape = cursor ? int(cursor->shape()) : -2;
    });
    d.fillConnection(QString::number(peer.port()));
    d.click("btnConectar");
    QCOMPARE(shape.load(), int(Qt::WaitCursor));
    QCOMPARE(d.errors.take().size(), 1);
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

void TestWindow::messageRules_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("ends in dot") << "Done."
                                 << "Done.";
    QTest::newRow("ends in question mark") << "Why?"
                                           << "Why?.";
    QTest::newRow("ends in letter") << "abc"
                                    << "abc.";
    QTest::newRow("ends in digit") << "code 7"
                                   << "code 7.";
    QTest::newRow("ends in colon") << "see:"
                                   << "see:.";
    QTest::newRow("ends in slash") << "a/"
                                   << "a/.";
    QTest::newRow("ends in !") << "Stop!"
                               << "Stop!";
    QTest::newRow("ends in comma") << "a,"
                                   << "a,";
    QTest::newRow("ends in dash") << "a-"
                                  << "a-";
    QTest::newRow("ends in parenthesis") << "(x)"
                                         << "(x)";
    QTest::newRow("ends in quote") << "'x'"
                                   << "'x'";
    QTest::newRow("ends in blank") << "x "
                                   << "x ";
    QTest::newRow("ends in line break") << "x\r\n"
                                        << "x\r\n";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("ends in e acute") << QString::fromUtf8("café") << QString::fromUtf8("café.");
    QTest::newRow("ends in a low surrogate")
        << QString::fromUcs4(U"x\U0001F600") << QString::fromUcs4(U"x\U0001F600.");
}

void TestWindow::messageRules() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(ErrorBox::textFor(Error(message)), shown);
}

void TestWindow::innermostMessage() {
    auto inner = std::make_shared<const Error>("inner");
    auto emptyInner = std::make_shared<const Error>("");
    QCOMPARE(ErrorBox::textFor(Error("outer", inner)), "inner.");
    QCOMPARE(ErrorBox::textFor(Error("outer", std::make_shared<const Error>("middle", inner))),
             "inner.");
    QCOMPARE(ErrorBox::textFor(Error("outer", emptyInner)), "outer.");
    // A silent abort shows no box at all.
    ErrorBoxes boxes;
    ErrorBox::show(SilentAbort());
    QTest::qWait(30);
    QCOMPARE(boxes.texts(), QStringList());
    // A server text with markup is shown as it is, never interpreted.
    ErrorBox::show(Error("#42000<b>bold</b> & <i>x"));
    QTRY_COMPARE(boxes.texts(), QStringList{"#42000<b>bold</b> & <i>x."});
}

void TestWindow::titleRule_data() {
    QTest::addColumn<QString>("startedAs");
    QTest::addColumn<QString>("title");
    QTest::newRow("plain") << "/usr/bin/Quorvanta"
                           << "Quorvanta";
    QTest::newRow("upper case") << "/opt/QUORVANTA.EXE"
                                << "Quorvanta";
    QTest::newRow("lower case first") << "./quorvanta"
                                      << "quorvanta";
    QTest::newRow("two dots") << "/x/My.App.exe"
                              << "My";
    QTest::newRow("no directory") << "AbC"
                                  << "Abc";
    QTest::newRow("accented") << QString::fromUtf8("/x/ÉDITEUR.bin")
                              << QString::fromUtf8("Éditeur");
}

void TestWindow::titleRule() {
    QFETCH(QString, startedAs);
    QFETCH(QString, title);
    QCOMPARE(ErrorBox::applicationTitle(startedAs), title);
}

void TestWindow::boxesTakeNoTypingWhileClosed() {
    WindowDriver d;
    Tmain& w = *d.window;
    for (const char* name : {"dbeEmail", "dbeValidadeToken", "dbeToken"}) {
        d.click(name);
        QCOMPARE(d.focusName(), name);
        d.type("typed");
        d.press(Qt::Key_Tab);
    }
    QCOMPARE(w.dbeEmail->text(), QString());
    QCOMPARE(w.dbeValidadeToken->text(), QString());
    QCOMPARE(w.dbeToken->toPlainText(), QString());
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(w.qryAccount->State(), DataSetState::Closed);
    // "Salvar" on the closed record set.
    d.click("btnSalvar");
    QCOMPARE(d.errors.texts(),
             QStringList{"qryAccount: Cannot perform this operation on a closed dataset."});
}

void TestWindow::boxBehaviours() {
    WindowDriver d;
    Tmain& w = *d.window;
    d.connectToServer();
    // Entering by keyboard selects the whole text; typing replaces it.
    d.click("btnConectar");
    d.press(Qt::Key_Tab);
    QCOMPARE(d.focusName(), "dbeEmail");
    QCOMPARE(w.dbeEmail->selectedText(), "ana@example.com");
    d.type(QString(50, 'e'));
    QCOMPARE(w.dbeEmail->text(), QString(45, 'e'));
    QCOMPARE(w.qryAccountemail->AsString(), "ana@example.com"); // not stored before leaving
    d.press(Qt::Key_Tab);
    QCOMPARE(w.qryAccountemail->AsString(), QString(45, 'e'));
    QCOMPARE(d.db.row().at(1).value(), "ana@example.com"); // nothing written before "Salvar"
    // A field changed by the program shows in a box that is not focused.
    w.qryAccounttoken->setAsString("from the program");
    QCOMPARE(w.dbeToken->toPlainText(), "from the program");
    // Tab leaves the memo instead of inserting a tab.
    d.click("dbeToken");
    d.press(Qt::Key_Tab);
    QCOMPARE(d.focusName(), "btnSalvar");
    QCOMPARE(w.dbeToken->toPlainText(), "from the program");
    d.click("btnSalvar");
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(d.db.row().at(3).value(), "from the program");
    QCOMPARE(w.qryAccount->State(), DataSetState::Browsing);
    // After the post, the first keystroke edits again.
    d.click("dbeToken");
    d.press(Qt::Key_End, Qt::ControlModifier);
    d.type("!");
    QCOMPARE(w.qryAccount->State(), DataSetState::Editing);
    d.click("btnSalvar");
    QCOMPARE(d.db.row().at(3).value(), "from the program!");
}

void TestWindow::dateBox() {
    WindowDriver d;
    Tmain& w = *d.window;
    d.connectToServer();
    const QString typed = QLocale::system().toString(QDate(2031, 3, 4), shortDateFormat());
    d.retype("dbeValidadeToken", typed);
    d.press(Qt::Key_Tab);
    QCOMPARE(w.qryAccountvalidade_token->AsDate(), QDate(2031, 3, 4));
    d.retype("dbeValidadeToken", "31/31/31x");
    d.press(Qt::Key_Tab);
    QCOMPARE(d.errors.take(), QStringList{"'31/31/31x' is not a valid date."});
    QCOMPARE(w.qryAccountvalidade_token->AsDate(), QDate(2031, 3, 4));
    d.retype("dbeValidadeToken", typed);
    d.click("btnSalvar");
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(d.db.row().at(4).value(), "2031-03-04");
}

void TestWindow::requiredFieldTakesTheFocus() {
    WindowDriver d;
    Tmain& w = *d.window;
    d.connectToServer();
    d.retype("dbeValidadeToken", "");
    d.click("btnSalvar");
    QCOMPARE(d.errors.texts(), QStringList{"Field 'validade_token' must have a value."});
    QCOMPARE(d.focusName(), "dbeValidadeToken");
    QCOMPARE(w.qryAccount->State(), DataSetState::Editing);
    QCOMPARE(d.db.row().at(4).value(), "2027-12-31");
}

void TestWindow::closingWritesNothing() {
    WindowDriver d;
    Tmain& w = *d.window;
    d.connectToServer();
    const auto thread = w.Conexao->threadId();
    d.retype("dbeEmail", "unsaved@example.com");
    d.press(Qt::Key_Tab);
    d.retype("dbeToken", "unsaved token");
    w.close();
    d.window.reset();
    QCOMPARE(d.errors.texts(), QStringList());
    QTRY_COMPARE(d.sent(thread), QStringList{"Quit: "});
    QCOMPARE(d.db.row().at(1).value(), "ana@example.com");
}

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
