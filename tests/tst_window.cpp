#include "FakePeer.h"
#include "WindowDriver.h"
#include "app/ErrorBox.h"
#include "app/MemoText.h"

#include "crypto/Quorvanta.Crypto.h"

#include <QAccessible>
#include <QCalendarWidget>
#include <QClipboard>
#include <QCursor>
#include <QGroupBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <QTableView>
#include <QTextBoundaryFinder>
#include <QToolButton>
#include <QtTest>

#include <cmath>

namespace {

// The application font at a share of its usual size while it lives, as a desktop's font-size
// setting gives it.
class FontScale {
public:
    explicit FontScale(double scale) : usual_(QApplication::font()) {
        QFont scaled = usual_;
        scaled.setPointSizeF(usual_.pointSizeF() * scale);
        QApplication::setFont(scaled);
    }
    ~FontScale() { QApplication::setFont(usual_); }
    FontScale(const FontScale&) = delete;
    FontScale& operator=(const FontScale&) = delete;

private:
    QFont usual_;
};

void addFontScales() {
    QTest::addColumn<double>("scale");
    QTest::newRow("100%") << 1.0;
    QTest::newRow("150%") << 1.5;
    QTest::newRow("200%") << 2.0;
}

// The window alone, shown, without a database behind it.
std::unique_ptr<Tmain> shownWindow() {
    auto window = std::make_unique<Tmain>();
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        qFatal("the main window was not shown");
    return window;
}

// Every control that shows a text of its own, with the height it has at the usual font size.
QList<std::pair<QWidget*, int>> captionedControls(const Tmain& w) {
    return {{w.cxLabel4, 17},        {w.edtServidor, 21},      {w.lblPorta, 17},
            {w.edtPorta, 21},        {w.lblUsuario, 17},       {w.edtUsuario, 21},
            {w.lblSenha, 17},        {w.edtSenha, 21},         {w.lblBanco, 17},
            {w.edtBanco, 21},        {w.btnConectar, 25},      {w.lblEmail, 17},
            {w.dbeEmail, 21},        {w.lblSenhaAccount, 17},  {w.btnTrocarSenha, 25},
            {w.dbeSenhaAccount, 21}, {w.lblValidadeToken, 17}, {w.dbeValidadeToken, 21},
            {w.lblToken, 17},        {w.btnSalvar, 40}};
}

// Whether every text of the window shows whole: no control smaller than Qt's own hint for it.
void verifyTextsWhole(const Tmain& w) {
    for (auto [control, stored] : captionedControls(w)) {
        Q_UNUSED(stored);
        const QSize hint = control->sizeHint();
        QVERIFY2(control->width() >= hint.width() && control->height() >= hint.height(),
                 qPrintable(QStringLiteral("%1 is %2x%3, its text needs %4x%5")
                                .arg(control->objectName())
                                .arg(control->width())
                                .arg(control->height())
                                .arg(hint.width())
                                .arg(hint.height())));
    }
    for (QWidget* control : std::initializer_list<QWidget*>{w.gpbCredenciaisBanco,
                                                            w.gpbCredenciaisAccount, w.dbeToken}) {
        const QSize hint = control->minimumSizeHint();
        QVERIFY2(control->width() >= hint.width() && control->height() >= hint.height(),
                 qPrintable(control->objectName()));
    }
}

} // namespace

class TestWindow : public QObject {
    Q_OBJECT
private slots:
    void structure_data();
    void structure();
    void componentsAndStart();
    void tabOrder();
    void accessibleNames_data();
    void accessibleNames();
    void errorBoxIsAnAlert();
    void passwordEchoIsStar();
    void followsTheFontSize_data();
    void followsTheFontSize();
    void shrinksAsFarAsItsText_data();
    void shrinksAsFarAsItsText();
    void conectarLoadsTheRow();
    void conectarFailures_data();
    void conectarFailures();
    void conectarAgainDropsUnsavedChanges();
    void waitCursorWhileConnecting();
    void boxesTakeNoTypingWhileClosed();
    void boxBehaviours();
    void dateBox();
    void calendarFromTheKeyboard_data();
    void calendarFromTheKeyboard();
    void calendarTypingGoesIntoTheBox();
    void calendarClickOutside_data();
    void calendarClickOutside();
    void calendarClickOnADayPicksIt();
    void calendarAndWindowForScreenReaders();
    void requiredFieldTakesTheFocus();
    void closingWritesNothing();
    void conectarReadsThePortBeforeTheLogin();
    void accountsWithSeveralMethods_data();
    void accountsWithSeveralMethods();
    void selectOnEntry_data();
    void selectOnEntry();
    void contextMenuPasteInsertsAtTheCaret();
    void memoEdits_data();
    void memoEdits();
    void storedValuesRoundTrip_data();
    void storedValuesRoundTrip();
    void memoBreaksStayApart_data();
    void memoBreaksStayApart();
    void memoUndoAfterLeaving_data();
    void memoUndoAfterLeaving();
    void memoKeepsUntouchedBreaks_data();
    void memoKeepsUntouchedBreaks();
    void memoRandomEdits_data();
    void memoRandomEdits();
    void memoTakesADrop();
    void nonStrictServerWarnings();
    void boxOutlivesItsDataSource();
    void boxesCountCharacters_data();
    void boxesCountCharacters();
};

namespace {

QString selectionOf(QWidget* box) {
    if (auto* line = qobject_cast<QLineEdit*>(box))
        return line->selectedText();
    return qobject_cast<QPlainTextEdit*>(box)->textCursor().selectedText();
}

QString textOf(QWidget* box) {
    if (auto* line = qobject_cast<QLineEdit*>(box))
        return line->text();
    return qobject_cast<QPlainTextEdit*>(box)->toPlainText();
}

// Clicks into the token box and, from its start, types each one-character step, pastes each
// "paste:" step and presses each named key ("Ctrl+End").
void editToken(WindowDriver& d, const QStringList& steps) {
    d.click("dbeToken");
    d.press(Qt::Key_Home, Qt::ControlModifier);
    for (const QString& step : steps) {
        if (step.size() == 1) {
            d.type(step);
            continue;
        }
        if (step.startsWith("paste:")) {
            QGuiApplication::clipboard()->setText(step.mid(6));
            d.press(Qt::Key_V, Qt::ControlModifier);
            continue;
        }
        const QKeySequence keys(step);
        d.press(keys[0].key(), keys[0].keyboardModifiers());
    }
}

QByteArray everyByte() {
    QByteArray bytes;
    for (int b = 1; b <= 0xFF; ++b)
        bytes += char(b);
    return bytes;
}

} // namespace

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

void TestWindow::accessibleNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("announced");
    QTest::addColumn<int>("role");
    const int edit = QAccessible::EditableText, button = QAccessible::Button;
    QTest::newRow("edtServidor") << "edtServidor"
                                 << "Servidor:" << edit;
    QTest::newRow("edtPorta") << "edtPorta"
                              << "Porta:" << edit;
    QTest::newRow("edtUsuario") << "edtUsuario" << QString::fromUtf8("Usuário:") << edit;
    QTest::newRow("edtSenha") << "edtSenha"
                              << "Senha:" << edit;
    QTest::newRow("edtBanco") << "edtBanco"
                              << "Banco:" << edit;
    QTest::newRow("btnConectar") << "btnConectar"
                                 << "Conectar" << button;
    QTest::newRow("dbeEmail") << "dbeEmail"
                              << "Email:" << edit;
    QTest::newRow("dbeSenhaAccount") << "dbeSenhaAccount"
                                     << "Senha:" << edit;
    QTest::newRow("dbeValidadeToken") << "dbeValidadeToken"
                                      << "ValidadeToken:" << edit;
    QTest::newRow("dbeToken") << "dbeToken"
                              << "Token:" << edit;
    QTest::newRow("btnSalvar") << "btnSalvar"
                               << "Salvar" << button;
    QTest::newRow("btnTrocarSenha") << "btnTrocarSenha"
                                    << "TrocarSenha" << button;
}

void TestWindow::accessibleNames() {
    QFETCH(QString, name);
    QFETCH(QString, announced);
    QFETCH(int, role);
    const auto w = shownWindow();
    auto* control = w->findChild<QWidget*>(name);
    QVERIFY(control);
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(control);
    QVERIFY(a11y);
    QCOMPARE(a11y->text(QAccessible::Name), announced);
    QCOMPARE(int(a11y->role()), role);
    QCOMPARE(a11y->state().passwordEdit, name == "edtSenha");
    if (!name.startsWith("btn")) {
        // The label above the box is the one that names it, for tools that follow relations.
        const auto labels = a11y->relations(QAccessible::Label);
        QStringList labelCaptions;
        for (const auto& [label, relation] : labels)
            if (qobject_cast<QLabel*>(label->object()))
                labelCaptions << label->text(QAccessible::Name);
        QCOMPARE(labelCaptions, QStringList{announced});
    }
}

void TestWindow::errorBoxIsAnAlert() {
    // What a screen reader learns of each error box, read while it is open.
    struct Heard {
        int role = -1;
        QString name, value;
        QStringList labels;
    };
    QList<Heard> heard;
    QTimer reader;
    reader.setInterval(5);
    connect(&reader, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        Heard h;
        QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(box);
        h.role = a11y->role();
        h.name = a11y->text(QAccessible::Name);
        h.value = a11y->text(QAccessible::Value);
        for (int i = 0; i < a11y->childCount(); ++i)
            if (a11y->child(i)->role() == QAccessible::StaticText &&
                !a11y->child(i)->text(QAccessible::Name).isEmpty())
                h.labels << a11y->child(i)->text(QAccessible::Name);
        heard << h;
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    reader.start();
    const QString message = "Lost connection to server during query\r\nSocket Error Code: 104";
    ErrorBox::show(Error(message));
    QCOMPARE(heard.size(), 1);
    QCOMPARE(heard[0].role, int(QAccessible::AlertMessage));
    QCOMPARE(heard[0].name, ErrorBox::applicationTitle(QCoreApplication::arguments().first()));
    // The whole message, every line and the completing ".", both as the alert's value and as
    // its one text.
    QCOMPARE(heard[0].value, message + ".");
    QCOMPARE(heard[0].labels, QStringList{message + "."});
}

void TestWindow::passwordEchoIsStar() {
    WindowDriver d;
    Tmain& w = *d.window;
    d.retype("edtSenha", "s3cr");
    QCOMPARE(w.edtSenha->text(), "s3cr");
    QCOMPARE(w.edtSenha->displayText(), "****");
    // The unlocked account password box hides what is typed the same way.
    const QStyle* style = w.dbeSenhaAccount->style();
    QCOMPARE(style->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, w.dbeSenhaAccount),
             int(u'*'));
    // Other boxes keep the platform's look.
    QCOMPARE(w.edtServidor->style(), QApplication::style());
}

void TestWindow::followsTheFontSize_data() {
    addFontScales();
}

void TestWindow::followsTheFontSize() {
    QFETCH(double, scale);
    const FontScale font(scale);
    const auto shown = shownWindow();
    Tmain& w = *shown;
    // The stored size; larger only when the font needs it.
    if (scale == 1.0)
        QCOMPARE(w.size(), QSize(795, 564));
    QCOMPARE(w.size(), w.size().expandedTo(QSize(795, 564)).expandedTo(w.sizeHint()));
    verifyTextsWhole(w);
    if (QTest::currentTestFailed())
        return;
    // A digest text and an e-mail address fit their boxes.
    for (auto [box, text] : {std::pair<QLineEdit*, QString>{w.dbeSenhaAccount, QString(32, u'D')},
                             {w.dbeEmail, "operador@quorvanta.example"}}) {
        QStyleOptionFrame option;
        option.initFrom(box);
        const int room =
            box->style()->subElementRect(QStyle::SE_LineEditContents, &option, box).width();
        QVERIFY2(box->fontMetrics().horizontalAdvance(text) < room, qPrintable(box->objectName()));
    }
    // Each control is as high as at the usual font size, or as its text needs when that is more.
    for (auto [control, stored] : captionedControls(w))
        QCOMPARE(control->height(), std::max(stored, control->sizeHint().height()));
    // "Salvar" stays a third larger than the window's font (16 pixels at the usual size).
    const double windowPoints = QFontInfo(w.font()).pointSizeF();
    QCOMPARE(std::lround(QFontInfo(w.btnSalvar->font()).pointSizeF() * 3),
             std::lround(windowPoints * 4));
    if (scale == 1.0)
        QCOMPARE(QFontInfo(w.btnSalvar->font()).pixelSize(), 16);
    // At the stored size the layout is as it was: the left group box 255 pixels wide (or its
    // title's width when that is more), btnTrocarSenha with its wide right margin.
    QCOMPARE(w.gpbCredenciaisBanco->width(),
             std::max(255, w.gpbCredenciaisBanco->minimumSizeHint().width()));
    QCOMPARE(w.gpbCredenciaisAccount->geometry().right(), w.width() - 6);
    auto trocarMargin = [&w] {
        return w.gpbCredenciaisAccount->contentsRect().right() - 3 -
               w.btnTrocarSenha->geometry().right();
    };
    if (scale == 1.0)
        QCOMPARE(trocarMargin(), 397);
    // Growing, the left group box keeps its width; the margin comes back to 397 pixels when
    // there is room for it, and the button takes the rest.
    const int leftWidth = w.gpbCredenciaisBanco->width();
    w.resize(w.width() + 300, w.height());
    QTRY_COMPARE(w.gpbCredenciaisAccount->geometry().right(), w.width() - 6);
    QCOMPARE(trocarMargin(), 397);
    QCOMPARE(w.gpbCredenciaisBanco->width(), leftWidth);
    const int buttonWidth = w.btnTrocarSenha->width();
    w.resize(w.width() + 100, w.height());
    QTRY_COMPARE(w.btnTrocarSenha->width(), buttonWidth + 100);
    QCOMPARE(trocarMargin(), 397);
    verifyTextsWhole(w);
}

void TestWindow::shrinksAsFarAsItsText_data() {
    addFontScales();
}

void TestWindow::shrinksAsFarAsItsText() {
    QFETCH(double, scale);
    const FontScale font(scale);
    const auto shown = shownWindow();
    Tmain& w = *shown;
    // The window is held open only by what its texts need: the two group boxes at their own
    // minimum, nothing fixed.
    const QSize minimum = w.minimumSize();
    QCOMPARE(minimum.width(), w.gpbCredenciaisBanco->minimumSizeHint().width() +
                                  w.gpbCredenciaisAccount->minimumSizeHint().width() + 5 + 6 + 5);
    QCOMPARE(minimum.height(), std::max(w.gpbCredenciaisBanco->minimumSizeHint().height(),
                                        w.gpbCredenciaisAccount->minimumSizeHint().height()) +
                                   5 + 5);
    // At the usual font about what the two titles need, where 762 pixels were held before.
    if (scale == 1.0)
        QVERIFY2(minimum.width() <= 420, qPrintable(QString::number(minimum.width())));
    w.resize(minimum);
    QTRY_COMPARE(w.gpbCredenciaisAccount->geometry().right(), minimum.width() - 6);
    // The margin beside btnTrocarSenha gave way, and every text still shows whole.
    const QRect inner = w.gpbCredenciaisAccount->contentsRect();
    QVERIFY(inner.right() - 3 - w.btnTrocarSenha->geometry().right() < 397);
    verifyTextsWhole(w);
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
    QTest::addColumn<std::optional<QString>>("port"); // none: the test server's port
    QTest::addColumn<QString>("password");            // "" means the right one
    QTest::addColumn<QString>("database");            // "" means the test's own
    QTest::addColumn<bool>("dropTable");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("connected");
    QTest::newRow("port empty") << std::optional<QString>(QString()) << ""
                                << "" << false << "'' is not a valid integer value." << false;
    QTest::newRow("port trailing blank")
        << std::optional<QString>("3306 ") << ""
        << "" << false << "'3306 ' is not a valid integer value." << false;
    QTest::newRow("port too large")
        << std::optional<QString>("2147483648") << ""
        << "" << false << "'2147483648' is not a valid integer value." << false;
    QTest::newRow("refused")
        << std::optional<QString>(QString::number(closedPort())) << ""
        << "" << false
        << "Cannot connect to server on host '127.0.0.1':\r\nConnection refused.\r\n"
           "Socket Error Code: 111($6F)"
        << false;
    QTest::newRow("wrong password")
        << std::optional<QString>() << "wrong"
        << "" << false
        << "#28000Access denied for user 'quorvanta_admin'@'127.0.0.1' (using password: YES)"
        << false;
    QTest::newRow("unknown database")
        << std::optional<QString>() << ""
        << "no_such_db" << false << "#42000Unknown database 'no_such_db'" << false;
    QTest::newRow("open fails: no table")
        << std::optional<QString>() << ""
        << "" << true << "#42S02Table '%1.autenticacao_account_quorvanta' doesn't exist." << true;
}

void TestWindow::conectarFailures() {
    QFETCH(std::optional<QString>, port);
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
    const QString typedPort = port.value_or(QString::number(TestServer::get().port));
    d.retype("edtPorta", typedPort);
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
    QCOMPARE(w.edtPorta->text(), typedPort);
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

namespace {

const QDate kStoredDate(2027, 12, 31); // the test row's validade_token

QString shown(const QDate& date) {
    return QLocale::system().toString(date, shortDateFormat());
}

// The open calendar popup of the date box, or none. The window keeps the keyboard focus while
// a popup is open, as on the desktops; the offscreen platform hands it to the popup, and takes
// it away from the application when the popup closes, which closes the next popup too.
QCalendarWidget* openCalendar() {
    QWidget* popup = QApplication::activePopupWidget();
    if (!popup)
        return nullptr;
    if (QWidget* window = popup->parentWidget() ? popup->parentWidget()->window() : nullptr) {
        window->windowHandle()->requestActivate();
        QCoreApplication::processEvents();
    }
    return QApplication::activePopupWidget() == popup ? popup->findChild<QCalendarWidget*>()
                                                      : nullptr;
}

QToolButton* calendarButton(Tmain& w) {
    auto* button = w.dbeValidadeToken->findChild<QToolButton*>("calendarButton");
    if (!button)
        qFatal("the date box has no calendar button");
    return button;
}

// The keys an operator presses, by name.
void pressKeys(WindowDriver& d, const QStringList& keys) {
    static const QHash<QString, std::pair<Qt::Key, Qt::KeyboardModifiers>> named{
        {"Alt+Down", {Qt::Key_Down, Qt::AltModifier}},
        {"Alt+Up", {Qt::Key_Up, Qt::AltModifier}},
        {"F4", {Qt::Key_F4, {}}},
        {"Left", {Qt::Key_Left, {}}},
        {"Right", {Qt::Key_Right, {}}},
        {"Up", {Qt::Key_Up, {}}},
        {"Down", {Qt::Key_Down, {}}},
        {"PageDown", {Qt::Key_PageDown, {}}},
        {"Enter", {Qt::Key_Enter, Qt::KeypadModifier}},
        {"Return", {Qt::Key_Return, {}}},
        {"Escape", {Qt::Key_Escape, {}}},
        {"Tab", {Qt::Key_Tab, {}}}};
    for (const QString& key : keys) {
        if (!named.contains(key))
            QFAIL(qPrintable("unknown key " + key));
        const auto [code, modifiers] = named.value(key);
        d.press(code, modifiers);
        openCalendar(); // the window keeps the keyboard while one is open
    }
}

} // namespace

// The date box's calendar works from the keyboard as a platform's date popup does: Alt+Down or
// F4 opens it on the box's date, the arrow keys and Page Down move the day, Enter or Return
// picks and closes, Escape, F4 and Alt+Up close without picking.
void TestWindow::calendarFromTheKeyboard_data() {
    QTest::addColumn<QString>("open"); // a key, or "click" on the arrow
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QDate>("after"); // what the box holds then, and what Salvar stores
    auto row = [](const char* name, const char* open, const QStringList& keys, QDate after) {
        QTest::newRow(name) << open << keys << after;
    };
    row("Alt+Down, Right, Enter", "Alt+Down", {"Right", "Enter"}, QDate(2028, 1, 1));
    row("F4, Left, Up, Return", "F4", {"Left", "Up", "Return"}, QDate(2027, 12, 23));
    row("arrow click, Down, Return", "click", {"Down", "Return"}, QDate(2028, 1, 7));
    row("Alt+Down, Page Down, Enter", "Alt+Down", {"PageDown", "Enter"}, QDate(2028, 1, 31));
    row("Alt+Down, Right, Escape", "Alt+Down", {"Right", "Escape"}, kStoredDate);
    row("F4, Right, F4", "F4", {"Right", "F4"}, kStoredDate);
    row("Alt+Down, Right, Alt+Up", "Alt+Down", {"Right", "Alt+Up"}, kStoredDate);
    row("arrow click, Left, Alt+Down", "click", {"Left", "Alt+Down"}, kStoredDate);
    row("F4, Escape, F4 again, Right, Enter", "F4", {"Escape", "F4", "Right", "Enter"},
        QDate(2028, 1, 1));
}

void TestWindow::calendarFromTheKeyboard() {
    QFETCH(QString, open);
    QFETCH(QStringList, keys);
    QFETCH(QDate, after);
    WindowDriver d;
    Tmain& w = *d.window;
    d.connectToServer();
    const auto thread = w.Conexao->threadId();
    d.click("dbeEmail");
    d.press(Qt::Key_Tab, Qt::ShiftModifier); // somewhere else first
    if (open == "click") {
        d.systemClick(calendarButton(w), Qt::LeftButton, calendarButton(w)->rect().center());
    } else {
        d.click("dbeValidadeToken");
        pressKeys(d, {open});
    }
    QCalendarWidget* calendar = openCalendar();
    QVERIFY(calendar);
    QCOMPARE(calendar->selectedDate(), kStoredDate);
    QVERIFY(calendar->isAncestorOf(QApplication::focusWidget())); // it has the keyboard
    pressKeys(d, keys);
    QTRY_VERIFY(!QApplication::activePopupWidget());
    QCOMPARE(d.focusName(), "dbeValidadeToken");
    QCOMPARE(w.dbeValidadeToken->text(), shown(after));
    d.press(Qt::Key_Tab);
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(w.qryAccountvalidade_token->AsDate(), after);
    d.click("btnSalvar");
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(d.db.row().at(4).value(), after.toString(Qt::ISODate).toLatin1());
    if (after == kStoredDate) // nothing picked: nothing edited
        QCOMPARE(d.sent(thread), QStringList());
}

// A key that types a character closes the calendar and goes into the box, which takes typed
// dates: nothing the operator types is lost.
void TestWindow::calendarTypingGoesIntoTheBox() {
    WindowDriver d;
    Tmain& w = *d.window;
    d.connectToServer();
    d.systemClick(calendarButton(w), Qt::LeftButton, calendarButton(w)->rect().center());
    QVERIFY(openCalendar());
    const QString typed = shown(QDate(2030, 5, 6));
    d.type(typed.left(1));
    QVERIFY(!QApplication::activePopupWidget());
    QCOMPARE(d.focusName(), "dbeValidadeToken");
    QCOMPARE(w.dbeValidadeToken->text(), typed.left(1)); // a new date, not added to the old one
    d.type(typed.mid(1));
    QCOMPARE(w.dbeValidadeToken->text(), typed);
    d.click("btnSalvar");
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(d.db.row().at(4).value(), "2030-05-06");
}

// A click outside the open calendar closes it and still does what it was meant to do: a click
// on Salvar saves, a click into another box puts the focus there, a click on the arrow only
// closes. The window hands the click to the popup first; where the platform grabs the mouse for
// a popup, the press reaches the popup's own window instead, and so does the release when it
// comes at once (a quick tap), queued before the press closed the popup and ended the grab.
void TestWindow::calendarClickOutside_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("how"); // window, grab, quick
    const std::pair<const char*, const char*> ways[] = {
        {"window", "through the window"},
        {"grab", "through the popup's grab"},
        {"quick", "quick, through the popup's grab"}};
    for (auto [how, name] : ways) {
        QTest::addRow("Salvar %s", name) << "btnSalvar" << how;
        QTest::addRow("TrocarSenha %s", name) << "btnTrocarSenha" << how;
        QTest::addRow("the e-mail box %s", name) << "dbeEmail" << how;
        QTest::addRow("the calendar's arrow %s", name) << "calendarButton" << how;
    }
}

void TestWindow::calendarClickOutside() {
    QFETCH(QString, target);
    QFETCH(QString, how);
    WindowDriver d;
    Tmain& w = *d.window;
    d.connectToServer();
    // A date typed but not yet stored, then the calendar opened over it.
    d.retype("dbeValidadeToken", shown(QDate(2029, 2, 3)));
    d.press(Qt::Key_Down, Qt::AltModifier);
    QCalendarWidget* calendar = openCalendar();
    QVERIFY(calendar);
    QCOMPARE(calendar->selectedDate(), QDate(2029, 2, 3));
    QWidget* popup = QApplication::activePopupWidget();
    QWidget* clicked = target == "calendarButton" ? static_cast<QWidget*>(calendarButton(w))
                                                  : d.control(target.toLatin1());
    const QPoint global = clicked->mapToGlobal(clicked->rect().center());
    QVERIFY(!popup->geometry().contains(global));
    if (how == "grab") {
        // The press goes to the popup's window, the release to the window under the pointer.
        QTest::mousePress(popup->windowHandle(), Qt::LeftButton, {}, popup->mapFromGlobal(global));
        QTest::mouseRelease(w.windowHandle(), Qt::LeftButton, {}, w.mapFromGlobal(global));
    } else if (how == "quick") {
        // Both went to the popup's window. The press is handled first, and what it left for
        // later runs before the release comes out of the queue. The platform hands the release
        // to the window it was made for by that window's native handle: when the popup's
        // window or its native one is gone by then, the release reaches nothing.
        QPointer<QWindow> grabbing = popup->windowHandle();
        QTest::mousePress(grabbing, Qt::LeftButton, {}, popup->mapFromGlobal(global));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        if (grabbing && grabbing->handle())
            QTest::mouseRelease(grabbing, Qt::LeftButton, {}, grabbing->mapFromGlobal(global));
    } else {
        d.systemClick(clicked, Qt::LeftButton, clicked->rect().center());
    }
    QTRY_VERIFY(!QApplication::activePopupWidget());
    QCoreApplication::processEvents();
    QVERIFY(!QApplication::activePopupWidget()); // the arrow did not open it again
    for (auto* button : w.findChildren<QAbstractButton*>())
        QVERIFY2(!button->isDown(), qPrintable(button->objectName())); // none left drawn pressed
    QCOMPARE(d.errors.texts(), QStringList());
    if (target == "btnSalvar") {
        QCOMPARE(d.db.row().at(4).value(), "2029-02-03");
        QCOMPARE(w.qryAccount->State(), DataSetState::Browsing);
        return;
    }
    if (target == "btnTrocarSenha") {
        QVERIFY(w.dbeSenhaAccount->isEnabled());
        QVERIFY(!w.btnTrocarSenha->isEnabled());
        QCOMPARE(d.focusName(), "dbeSenhaAccount");
        return;
    }
    QCOMPARE(d.focusName(), target == "dbeEmail" ? "dbeEmail" : "dbeValidadeToken");
    QCOMPARE(d.db.row().at(4).value(), "2027-12-31");
    d.click("btnSalvar");
    QCOMPARE(d.db.row().at(4).value(), "2029-02-03");
}

void TestWindow::calendarClickOnADayPicksIt() {
    WindowDriver d;
    Tmain& w = *d.window;
    d.connectToServer();
    d.systemClick(calendarButton(w), Qt::LeftButton, calendarButton(w)->rect().center());
    QCalendarWidget* calendar = openCalendar();
    QVERIFY(calendar);
    auto* days = calendar->findChild<QTableView*>();
    QVERIFY(days);
    QModelIndex fifteenth;
    for (int r = 0; r < days->model()->rowCount(); ++r)
        for (int c = 0; c < days->model()->columnCount(); ++c)
            if (days->model()->index(r, c).data().toString() == "15")
                fifteenth = days->model()->index(r, c);
    QVERIFY(fifteenth.isValid());
    QTest::mouseClick(days->viewport(), Qt::LeftButton, {}, days->visualRect(fifteenth).center());
    QTRY_VERIFY(!QApplication::activePopupWidget());
    QCOMPARE(w.dbeValidadeToken->text(), shown(QDate(2027, 12, 15)));
    d.click("btnSalvar");
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(d.db.row().at(4).value(), "2027-12-15");
}

// A screen reader names the calendar's arrow and can press it, and announces the window as a
// frame (a plain widget would be a "filler").
void TestWindow::calendarAndWindowForScreenReaders() {
    WindowDriver d;
    Tmain& w = *d.window;
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&w);
    QVERIFY(window);
    QCOMPARE(window->role(), QAccessible::Window);
    QCOMPARE(window->text(QAccessible::Name), "main");
    d.connectToServer();
    QAccessibleInterface* arrow = QAccessible::queryAccessibleInterface(calendarButton(w));
    QVERIFY(arrow);
    QCOMPARE(arrow->text(QAccessible::Name), QString::fromUtf8("Abrir calendário"));
    QVERIFY(arrow->role() == QAccessible::Button || arrow->role() == QAccessible::PushButton);
    QAccessibleActionInterface* actions = arrow->actionInterface();
    QVERIFY(actions);
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    actions->doAction(QAccessibleActionInterface::pressAction());
    QTRY_VERIFY(openCalendar());
    d.press(Qt::Key_Escape);
    QTRY_VERIFY(!QApplication::activePopupWidget());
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

// Each box is read just before its setting is set: a port that is not a number stops
// "Conectar" after the server was set and before the login settings are.
void TestWindow::conectarReadsThePortBeforeTheLogin() {
    WindowDriver d;
    Tmain& w = *d.window;
    d.connectToServer();
    const TestServer& s = TestServer::get();
    d.retype("edtServidor", "outro-servidor");
    d.retype("edtPorta", "33o6");
    d.retype("edtUsuario", "outro");
    d.retype("edtSenha", "outra");
    d.retype("edtBanco", "outro_banco");
    d.click("btnConectar");
    QCOMPARE(d.errors.texts(), QStringList{"'33o6' is not a valid integer value."});
    QCOMPARE(w.Conexao->Server(), "outro-servidor");
    QCOMPARE(w.Conexao->Port(), d.db.port());
    QCOMPARE(w.Conexao->Username(), s.admin);
    QCOMPARE(w.Conexao->Password(), s.adminPassword);
    QCOMPARE(w.Conexao->Database(), QString::fromLatin1(d.db.name()));
}

void TestWindow::accountsWithSeveralMethods_data() {
    QTest::addColumn<QByteArray>("methods"); // what the account is IDENTIFIED VIA
    QTest::addColumn<QString>("password");   // typed into the window
    QTest::addColumn<bool>("logsIn");
    const QByteArray edFirst = "ed25519 USING PASSWORD('new-pw') OR mysql_native_password USING "
                               "PASSWORD('old-pw')";
    const QByteArray nativeFirst = "mysql_native_password USING PASSWORD('old-pw') OR ed25519 "
                                   "USING PASSWORD('new-pw')";
    // The greeting names mysql_native_password; the server switches to client_ed25519, and when
    // that answer fails, back to mysql_native_password.
    QTest::newRow("ed25519 or native, the first method's password") << edFirst << "new-pw" << true;
    QTest::newRow("ed25519 or native, the second method's password") << edFirst << "old-pw" << true;
    QTest::newRow("native or ed25519, the first method's password")
        << nativeFirst << "old-pw" << true;
    QTest::newRow("native or ed25519, the second method's password")
        << nativeFirst << "new-pw" << true;
    // Over TCP unix_socket refuses, and the server switches back to the greeting's method.
    QTest::newRow("unix_socket or native, over TCP")
        << QByteArray("unix_socket OR mysql_native_password USING PASSWORD('old-pw')") << "old-pw"
        << true;
    QTest::newRow("ed25519 or native, neither password") << edFirst << "other-pw" << false;
}

// A MariaDB account that takes several methods (IDENTIFIED VIA a OR b) logs in with the password
// of any of them, however often the server switches methods on the way; a password of none is
// the server's own refusal.
void TestWindow::accountsWithSeveralMethods() {
    QFETCH(QByteArray, methods);
    QFETCH(QString, password);
    QFETCH(bool, logsIn);
    if (TestServer::get().mysql)
        QSKIP("accounts with several methods are MariaDB's");
    WindowDriver d;
    Tmain& w = *d.window;
    AdminLink& admin = d.db.admin();
    if (methods.contains("ed25519") &&
        admin.value("SELECT COUNT(*) FROM information_schema.PLUGINS WHERE PLUGIN_NAME = "
                    "'ed25519' AND PLUGIN_STATUS = 'ACTIVE'") != "1")
        admin.exec("INSTALL SONAME 'auth_ed25519'");
    admin.exec("DROP USER IF EXISTS 'metodos'@'127.0.0.1'");
    admin.exec("CREATE USER 'metodos'@'127.0.0.1' IDENTIFIED VIA " + methods +
               "; GRANT SELECT, UPDATE ON " + d.db.name() + ".* TO 'metodos'@'127.0.0.1'");
    d.fillConnection(QString::number(d.db.port()), "metodos", password);
    d.click("btnConectar");
    if (logsIn) {
        QCOMPARE(d.errors.texts(), QStringList());
        QVERIFY(w.Conexao->Connected());
        QCOMPARE(w.qryAccount->State(), DataSetState::Editing);
        QCOMPARE(d.control<QLineEdit>("dbeEmail")->text(), d.db.row().at(1).value());
    } else {
        const QStringList texts = d.errors.texts();
        QCOMPARE(texts.size(), 1);
        QVERIFY2(texts.first().startsWith("#28000Access denied for user 'metodos'@"),
                 qPrintable(texts.first()));
        QVERIFY(!w.Conexao->Connected());
    }
    admin.exec("DROP USER 'metodos'@'127.0.0.1'");
}

// How the focus arrives decides whether the box selects its whole text: entering it (Tab,
// Backtab, a shortcut, the program) does; a click, coming back to the window or closing a popup
// keeps the caret where the operator left it.
void TestWindow::selectOnEntry_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("selects");
    const char* boxes[] = {"dbeEmail", "dbeValidadeToken", "dbeToken"};
    const std::pair<const char*, bool> ways[] = {
        {"tab", true},    {"backtab", true},     {"shortcut", true}, {"program", true},
        {"mouse", false}, {"activation", false}, {"popup", false}};
    for (const char* box : boxes)
        for (auto [how, selects] : ways)
            QTest::addRow("%s by %s", box, how) << box << how << selects;
    // The password box, unlocked by "TrocarSenha" (which enters it by program).
    for (const char* how : {"activation", "popup"})
        QTest::addRow("dbeSenhaAccount by %s", how) << "dbeSenhaAccount" << how << false;
    // Clicks that give the box the focus without placing its caret.
    QTest::newRow("dbeToken by a click on its scroll bar") << "dbeToken"
                                                           << "scrollbar" << false;
    QTest::newRow("dbeValidadeToken by a click on its calendar button") << "dbeValidadeToken"
                                                                        << "calendar" << false;
}

void TestWindow::selectOnEntry() {
    QFETCH(QString, box);
    QFETCH(QString, how);
    QFETCH(bool, selects);
    WindowDriver d;
    Tmain& w = *d.window;
    if (how == "scrollbar")
        d.db.admin().exec("UPDATE " + d.db.name() +
                          ".autenticacao_account_quorvanta SET token = REPEAT('linha\\n', 300)");
    d.connectToServer();
    QWidget* target = d.control(box.toLatin1());
    const bool memo = qobject_cast<QPlainTextEdit*>(target) != nullptr;
    const Qt::KeyboardModifiers toEnd = memo ? Qt::ControlModifier : Qt::NoModifier;
    // Start with the caret at the end and nothing selected.
    if (box == "dbeSenhaAccount") {
        d.click("btnTrocarSenha");
        QCOMPARE(textOf(target), QString()); // unlocked empty: what is typed is the password
        d.type("abc");
    } else {
        d.click(box.toLatin1());
    }
    d.press(Qt::Key_End, toEnd);
    QCOMPARE(selectionOf(target), QString());

    if (how == "tab" || how == "backtab") {
        d.press(how == "tab" ? Qt::Key_Backtab : Qt::Key_Tab);
        QVERIFY(d.focused() != target);
        d.press(how == "tab" ? Qt::Key_Tab : Qt::Key_Backtab);
    } else if (how == "shortcut" || how == "program") {
        d.click("dbeEmail" == box ? "dbeToken" : "dbeEmail");
        target->setFocus(how == "shortcut" ? Qt::ShortcutFocusReason : Qt::OtherFocusReason);
    } else if (how == "mouse") {
        d.click("dbeEmail" == box ? "dbeToken" : "dbeEmail");
        d.click(box.toLatin1());
        d.press(Qt::Key_End, toEnd);
        d.click("dbeEmail" == box ? "dbeToken" : "dbeEmail");
        d.click(box.toLatin1());
    } else if (how == "activation") {
        d.activateAnotherWindow();
        QVERIFY(QApplication::focusWidget() != target);
        QApplication::setActiveWindow(&w);
        QCoreApplication::processEvents();
    } else if (how == "popup") {
        QMenu* menu = openContextMenu(target);
        QVERIFY(menu);
        QTest::keyClick(menu, Qt::Key_Escape);
        QTRY_VERIFY(!QApplication::activePopupWidget());
    } else if (how == "scrollbar") {
        d.click("dbeEmail");
        QScrollBar* bar = w.dbeToken->verticalScrollBar();
        QVERIFY(bar->isVisible());
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() - 20));
    } else if (how == "calendar") {
        d.click("dbeEmail");
        QWidget* button = nullptr;
        for (QWidget* child : w.dbeValidadeToken->findChildren<QWidget*>())
            if (child->isVisible())
                button = child;
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
        QWidget* calendar = QApplication::activePopupWidget();
        QVERIFY(calendar);
        QTest::keyClick(calendar, Qt::Key_Escape);
        QTRY_VERIFY(!QApplication::activePopupWidget());
    }
    QCOMPARE(d.focusName(), box);
    QVERIFY(!textOf(target).isEmpty());
    QCOMPARE(selectionOf(target),
             selects ? textOf(target).replace('\n', QChar(0x2029)) : QString());
    QCOMPARE(d.errors.texts(), QStringList());
}

void TestWindow::contextMenuPasteInsertsAtTheCaret() {
    WindowDriver d;
    Tmain& w = *d.window;
    d.connectToServer();
    QGuiApplication::clipboard()->setText("-colado");
    d.click("dbeEmail");
    d.press(Qt::Key_End);
    QMenu* menu = openContextMenu(w.dbeEmail);
    QVERIFY(menu);
    QAction* paste = nullptr;
    for (QAction* action : menu->actions())
        if (action->text().startsWith("&Paste"))
            paste = action;
    QVERIFY(paste && paste->isEnabled());
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(paste).center());
    QTRY_VERIFY(!QApplication::activePopupWidget());
    QCOMPARE(w.dbeEmail->text(), "ana@example.com-colado");
    d.click("btnSalvar");
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(d.db.row().at(1).value(), "ana@example.com-colado");
}

// The token box gives back the text it was given with only the operator's changes applied,
// each recorded as the editor reports it ("position removed text" on the editor's text).
void TestWindow::memoEdits_data() {
    QTest::addColumn<QString>("original");
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<QString>("result");
    const QString p(QChar(0x2029));
    const QString nbsp(QChar(0xA0));
    QTest::newRow("untouched") << "a\r\nb\rc\nd" << QStringList{} << "a\r\nb\rc\nd";
    QTest::newRow("appended after mixed breaks")
        << "l1\r\nl2\rl3" + nbsp + "x" << QStringList{"10 0 Z"} << "l1\r\nl2\rl3" + nbsp + "xZ";
    QTest::newRow("typed at the start") << "a\r\nb" << QStringList{"0 0 Z"} << "Za\r\nb";
    QTest::newRow("break removed") << "a\r\nb" << QStringList{"1 1 "} << "ab";
    QTest::newRow("break added follows the text's own")
        << "a\r\nb" << QStringList{"1 0 " + p} << "a\r\n\r\nb";
    QTest::newRow("break added without one in the text")
        << "ab" << QStringList{"1 0 " + p} << "a\nb";
    QTest::newRow("changed between breaks keeps both")
        << "x\r\nold\ry" << QStringList{"2 3 new"} << "x\r\nnew\ry";
    QTest::newRow("trailing blanks and tabs around a change")
        << "\ta  \r\n"
        << QStringList{"1 1 b"} << "\tb  \r\n";
    QTest::newRow("all removed") << "a\r\nb" << QStringList{"0 3 "} << "";
    QTest::newRow("line and paragraph separators and frame marks kept")
        << QString("a") + QChar(0x2028) + "b" + p + "c" + QChar(0xFDD0) + "d"
        << QStringList{"7 0 Z"}
        << QString("a") + QChar(0x2028) + "b" + p + "c" + QChar(0xFDD0) + "dZ";
    QTest::newRow("CR before CR LF") << "a\r\r\nb" << QStringList{"4 0 !"} << "a\r\r\nb!";
    QTest::newRow("written into an empty token") << "" << QStringList{"0 0 a" + p + "b"} << "a\nb";
    QTest::newRow("edits on both sides of untouched breaks")
        << "h\r\nx\ny\rz" << QStringList{"3 0 Q", "8 0 Q"} << "h\r\nxQ\ny\rzQ";
    QTest::newRow("two lines joined between edits, the other breaks kept")
        << "a\rb\nc\r\nd" << QStringList{"1 0 Z", "4 1 ", "7 0 Z"} << "aZ\rbc\r\ndZ";
    // However long the edits, the breaks they leave alone keep their form.
    const QString pasted(1500, u'x');
    QTest::newRow("a long paste and an edit far from it")
        << "a\r\nb\nc\rd" << QStringList{"1 0 " + pasted, "1507 0 Z"}
        << "a" + pasted + "\r\nb\nc\rdZ";
    QTest::newRow("a paste of a thousand and one characters between untouched breaks")
        << "a\r\nb\rc\nd" << QStringList{"0 0 " + QString(1001, u'p'), "1003 0 Q", "1006 0 Q"}
        << QString(1001, u'p') + "a\r\nQb\rQc\nd";
    // A typed break takes the form of the token's first, whatever its neighbours are.
    QTest::newRow("Enter beside a lone CR, the first break a LF")
        << "a\nb\rc" << QStringList{"3 0 " + p} << "a\nb\n\rc";
    QTest::newRow("a selection holding a CR LF replaced by a break")
        << "a\rb\r\nc" << QStringList{"3 1 " + p} << "a\rb\rc";
    QTest::newRow("a selection holding its own break replaced by the same text")
        << "x\ra\nb" << QStringList{"2 3 a" + p + "b"} << "x\ra\rb";
    // A typed CR before an untouched LF is written as CR LF, so that both lines stay.
    QTest::newRow("Enter before a LF, the typed form a CR")
        << "a\rb\nc" << QStringList{"3 0 " + p} << "a\rb\r\n\nc";
}

void TestWindow::memoEdits() {
    QFETCH(QString, original);
    QFETCH(QStringList, changes);
    QFETCH(QString, result);
    // The editor shows the original as its editor form says.
    QPlainTextEdit editor;
    editor.setPlainText(original);
    QCOMPARE(editor.document()->toRawText(), editorForm(original));
    MemoText breaks;
    QString text = breaks.load(original);
    QCOMPARE(text, editorForm(original));
    int step = 0;
    for (const QString& change : changes) {
        const QStringList parts = change.split(u' ');
        const qsizetype at = parts[0].toInt(), removed = parts[1].toInt();
        const QString added = change.mid(parts[0].size() + parts[1].size() + 2);
        text.replace(at, removed, added);
        QVERIFY(breaks.changed(text.left(at).count(QChar(0x2029)), added.count(QChar(0x2029)),
                               text.count(QChar(0x2029)), false, ++step));
    }
    QCOMPARE(breaks.stored(text), result);
}

// Values the window did not write itself survive a save byte for byte, and an edit changes only
// what the operator typed.
void TestWindow::storedValuesRoundTrip_data() {
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<int>("column");
    QTest::addColumn<QByteArray>("stored");
    const QByteArray wide =
        QByteArray(TestDatabase::standardTable).replace("email VARCHAR(45)", "email VARCHAR(300)");
    const QByteArray standard = TestDatabase::standardTable;
    QTest::newRow("e-mail with every byte") << wide << 1 << everyByte();
    QTest::newRow("e-mail with no-break space and trailing blanks") << standard << 1
                                                                    << QByteArray("a\xA0"
                                                                                  "b@x  ");
    QTest::newRow("e-mail of 61 characters in a wider column")
        << wide << 1 << QByteArray(49, 'n') + "@example.com";
    QTest::newRow("token with every byte") << standard << 3 << everyByte();
    QTest::newRow("token with mixed line breaks")
        << standard << 3 << QByteArray("l1\r\nl2\rl3\xA0x");
    QTest::newRow("token ending in CR LF, tabs and blanks")
        << standard << 3 << QByteArray("\ta b \r\n\r\n  ");
    QTest::newRow("token with empty lines") << standard << 3 << QByteArray("x\n\ny\n");
}

void TestWindow::storedValuesRoundTrip() {
    QFETCH(QByteArray, table);
    QFETCH(int, column);
    QFETCH(QByteArray, stored);
    WindowDriver d(table.constData());
    Tmain& w = *d.window;
    const QByteArray name = column == 1 ? "email" : "token";
    QByteArray literal;
    for (char c : stored)
        literal += QByteArray::number(static_cast<uchar>(c), 16).rightJustified(2, '0');
    d.db.admin().exec("UPDATE " + d.db.name() + ".autenticacao_account_quorvanta SET " + name +
                      " = X'" + literal + "'");
    d.connectToServer();
    QCOMPARE(d.errors.texts(), QStringList());
    if (column == 1)
        QCOMPARE(w.dbeEmail->text().size(), stored.size()); // shown whole

    // Another box edited and saved: this value stays byte for byte.
    const char* other = column == 1 ? "dbeToken" : "dbeEmail";
    d.click(other);
    d.press(Qt::Key_End, column == 1 ? Qt::ControlModifier : Qt::NoModifier);
    d.type("!");
    d.click("btnSalvar");
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(d.db.row().at(column).value(), stored);

    // This box edited: only the typed character lands.
    d.click(column == 1 ? "dbeEmail" : "dbeToken");
    d.press(Qt::Key_End, column == 1 ? Qt::NoModifier : Qt::ControlModifier);
    d.type("Z");
    d.click("btnSalvar");
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(d.db.row().at(column).value(), stored + "Z");
}

// A lone CR and a LF are two line breaks in the box; an edit that puts them side by side must
// not let them read back as one CR LF, which would drop a line the operator saw.
void TestWindow::memoBreaksStayApart_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QStringList>("steps"); // from the start of the token
    QTest::addColumn<QByteArray>("kept");   // the untouched start, byte for byte
    QTest::newRow("Enter after a lone CR at the end")
        << QByteArray("x\ny\r") << QStringList{"Ctrl+End", "Return", "z"} << QByteArray("x\ny\r");
    QTest::newRow("text between a lone CR and a LF deleted")
        << QByteArray("a\rb\nc") << QStringList{"Right", "Right", "Delete"} << QByteArray("a\r");
    QTest::newRow("text between a lone CR and a LF replaced by Enter")
        << QByteArray("a\rb\nc") << QStringList{"Right", "Right", "Delete", "Return"}
        << QByteArray("a\r");
}

void TestWindow::memoBreaksStayApart() {
    QFETCH(QByteArray, stored);
    QFETCH(QStringList, steps);
    QFETCH(QByteArray, kept);
    WindowDriver d;
    Tmain& w = *d.window;
    d.db.admin().exec("UPDATE " + d.db.name() + ".autenticacao_account_quorvanta SET token = X'" +
                      stored.toHex() + "'");
    d.connectToServer();
    editToken(d, steps);
    const QString seen = w.dbeToken->document()->toRawText();
    d.click("btnSalvar");
    QCOMPARE(d.errors.texts(), QStringList());
    const QByteArray saved = d.db.row().at(3).value();
    QVERIFY2(saved.startsWith(kept), saved.toHex().constData());
    // Read again, the box shows the lines the operator saw.
    d.click("btnConectar");
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(w.dbeToken->document()->toRawText(), seen);
}

// Leaving the token box stores its edits without laying the token out again, so the operator's
// undo history survives the leave: undo and redo after coming back act on what was typed.
void TestWindow::memoUndoAfterLeaving_data() {
    QTest::addColumn<QStringList>("back"); // keys pressed after coming back into the box
    QTest::addColumn<QByteArray>("saved");
    QTest::newRow("undo") << QStringList{"Ctrl+Z"} << QByteArray("l1\r\nl2\rl3");
    QTest::newRow("undo and redo")
        << QStringList{"Ctrl+Z", "Ctrl+Shift+Z"} << QByteArray("l1\r\nl2\rl3!");
}

void TestWindow::memoUndoAfterLeaving() {
    QFETCH(QStringList, back);
    QFETCH(QByteArray, saved);
    WindowDriver d;
    Tmain& w = *d.window;
    d.db.admin().exec("UPDATE " + d.db.name() +
                      ".autenticacao_account_quorvanta SET token = 'l1\\r\\nl2\\rl3'");
    d.connectToServer();
    d.click("dbeToken");
    d.press(Qt::Key_End, Qt::ControlModifier);
    d.type("!");
    d.press(Qt::Key_Tab);
    QCOMPARE(d.focusName(), "btnSalvar");
    QCOMPARE(w.qryAccounttoken->AsString(), "l1\r\nl2\rl3!");
    d.press(Qt::Key_Backtab);
    QCOMPARE(d.focusName(), "dbeToken");
    for (const QString& step : back) {
        const QKeySequence keys(step);
        d.press(keys[0].key(), keys[0].keyboardModifiers());
    }
    d.click("btnSalvar");
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(d.db.row().at(3).value(), saved);
}

// However many edits surround them, the line breaks the operator did not type or delete keep
// their own form; a typed one takes the form of the token's first.
void TestWindow::memoKeepsUntouchedBreaks_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QStringList>("steps"); // from the start of the token
    QTest::addColumn<QByteArray>("saved");
    QTest::newRow("two lines edited, the LFs between untouched")
        << QByteArray("h\r\nx\ny\nz") << QStringList{"Down", "End", "Q", "Ctrl+End", "Q"}
        << QByteArray("h\r\nxQ\ny\nzQ");
    QTest::newRow("text typed on line 2, lines 3 and 4 joined: the lone CR stays")
        << QByteArray("a\r\nb\rc\nd") << QStringList{"Down", "X", "Down", "End", "Delete"}
        << QByteArray("a\r\nXb\rcd");
    QTest::newRow("every line edited")
        << QByteArray("l1\r\nl2\nl3\rl4")
        << QStringList{"End", "!", "Down", "End", "!", "Down", "End", "!", "Down", "End", "!"}
        << QByteArray("l1!\r\nl2!\nl3!\rl4!");
    QTest::newRow("a break typed, another line edited")
        << QByteArray("a\r\nb\nc") << QStringList{"End", "Return", "Ctrl+End", "Z"}
        << QByteArray("a\r\n\r\nb\ncZ");
    // A paste at the start, Q at the start of lines 2 and 3, a paste at the end: whatever the
    // paste's length, the CR LF, the lone CR and the LF stay as they were.
    for (int length : {998, 1000, 1001, 1002, 1102}) {
        const QString paste = "paste:" + QString(length, u'p');
        QTest::addRow("a paste of %d characters on both sides", length)
            << QByteArray("a\r\nb\rc\nd")
            << QStringList{paste,  "Ctrl+End", "Left", "Left", "Left",     "Q",
                           "Left", "Left",     "Left", "Q",    "Ctrl+End", paste}
            << QByteArray(length, 'p') + "a\r\nQb\rQc\nd" + QByteArray(length, 'p');
    }
    // A typed break takes the form of the token's first, whatever stands beside it.
    QTest::newRow("Enter beside a lone CR, the first break a LF")
        << QByteArray("a\nb\rc") << QStringList{"Right", "Right", "Right", "Return"}
        << QByteArray("a\nb\n\rc");
    QTest::newRow("Enter after a CR LF, the first break a lone CR")
        << QByteArray("a\rb\r\nc") << QStringList{"Down", "Down", "Return"}
        << QByteArray("a\rb\r\n\rc");
    QTest::newRow("a selection holding a CR LF pasted over with a break")
        << QByteArray("a\nb\r\nc")
        << QStringList{"Right", "Right", "Right", "Shift+Right", "paste:\r\n"}
        << QByteArray("a\nb\nc");
    QTest::newRow("a selected line pasted over with itself")
        << QByteArray("x\ra\nb")
        << QStringList{"Right", "Right", "Shift+Right", "Shift+Right", "Shift+Right", "paste:a\nb"}
        << QByteArray("x\ra\rb");
}

void TestWindow::memoKeepsUntouchedBreaks() {
    QFETCH(QByteArray, stored);
    QFETCH(QStringList, steps);
    QFETCH(QByteArray, saved);
    WindowDriver d;
    const QByteArray table = d.db.name() + ".autenticacao_account_quorvanta";
    d.db.admin().exec("UPDATE " + table + " SET token = X'" + stored.toHex() + "'");
    d.connectToServer();
    editToken(d, steps);
    d.click("btnSalvar");
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(d.db.admin().value("SELECT HEX(token) FROM " + table).value_or("<null>"),
             saved.toHex().toUpper());
}

namespace {

// What the token box should store after the operator's edits, kept beside the box: the text as
// the editor shows it (one U+2029 for each line break) and each break's form. A break the
// operator types or pastes takes the form of the token's first (LF when it has none).
class TokenModel {
public:
    explicit TokenModel(const QString& stored) {
        for (qsizetype i = 0; i < stored.size(); ++i) {
            const QChar c = stored[i];
            if (c == u'\r' || c == u'\n' || c == QChar(0x2029) || c == QChar(0xFDD0) ||
                c == QChar(0xFDD1)) {
                const bool crlf = c == u'\r' && i + 1 < stored.size() && stored[i + 1] == u'\n';
                forms.push_back({crlf ? QString("\r\n") : QString(c), false});
                view += QChar(0x2029);
                i += crlf ? 1 : 0;
            } else {
                view += c;
            }
        }
        if (!forms.empty() && (forms[0].form == "\r\n" || forms[0].form == "\r"))
            typedForm = forms[0].form;
    }
    // Replaces view[at, at + length) by `text`, whose breaks (CR LF, CR, LF) are typed ones.
    void replace(qsizetype at, qsizetype length, const QString& text) {
        QString added = text;
        added.replace("\r\n", QString(QChar(0x2029)));
        added.replace(u'\r', QChar(0x2029));
        added.replace(u'\n', QChar(0x2029));
        const qsizetype first = view.left(at).count(QChar(0x2029));
        forms.erase(forms.begin() + first,
                    forms.begin() + first + view.mid(at, length).count(QChar(0x2029)));
        forms.insert(forms.begin() + first, added.count(QChar(0x2029)), {typedForm, true});
        view.replace(at, length, added);
    }
    QByteArray stored() const {
        QString out;
        qsizetype next = 0;
        bool lastTyped = false;
        for (QChar c : view) {
            if (c != QChar(0x2029)) {
                out += c;
                continue;
            }
            const Break& b = forms[std::size_t(next++)];
            // A CR and a LF side by side keep apart: the typed one, or else the LF, is a CR LF.
            if (out.endsWith(u'\r') && b.form.startsWith(u'\n'))
                out += lastTyped ? u'\n' : u'\r';
            out += b.form;
            lastTyped = b.typed;
        }
        return out.toUtf8();
    }
    // The caret positions (grapheme boundaries) of the view, in order.
    std::vector<qsizetype> stops() const {
        std::vector<qsizetype> out{0};
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, view);
        for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary())
            out.push_back(at);
        if (out.back() != view.size())
            out.push_back(view.size());
        return out;
    }
    // Where Backspace at `at` starts erasing: the character before, a surrogate pair whole.
    qsizetype previousCharacter(qsizetype at) const {
        return at >= 2 && view[at - 1].isLowSurrogate() && view[at - 2].isHighSurrogate() ? at - 2
                                                                                          : at - 1;
    }

    struct Break {
        QString form;
        bool typed;
    };
    QString view;
    std::vector<Break> forms;
    QString typedForm = "\n";
};

// One random edit script through the token box, against the model.
class EditScript {
public:
    EditScript(WindowDriver& d, TokenModel& model, quint32 seed)
        : d_(d), model_(model), random_(seed), memo_(d.window->dbeToken) {}

    // False when the box stopped showing what the model holds.
    bool run(int steps) {
        d_.click("dbeToken");
        history_.push_back({memo_->document()->availableUndoSteps(), model_});
        for (int step = 0; step < steps; ++step) {
            switch (random_.bounded(9)) {
            case 0:
            case 1:
                typeText();
                break;
            case 2:
            case 3:
                paste();
                break;
            case 4:
                enter();
                break;
            case 5:
                deleteLine();
                break;
            case 6:
                erase();
                break;
            case 7:
                undoAndRedo();
                break;
            default:
                inputMethod();
            }
            if (!undid_)
                redo_.clear(); // a new edit leaves nothing to redo
            undid_ = false;
            // The box shows what the model holds: all of it copied is the model's text.
            QGuiApplication::clipboard()->clear();
            d_.press(Qt::Key_A, Qt::ControlModifier);
            d_.press(Qt::Key_C, Qt::ControlModifier);
            QString shown = model_.view;
            shown.replace(QChar(0x2029), u'\n');
            if (QGuiApplication::clipboard()->text() != shown) {
                log << "shown: " + QGuiApplication::clipboard()->text().toUtf8().toHex();
                log << "model: " + shown.toUtf8().toHex();
                return false;
            }
            if (memo_->document()->availableUndoSteps() > history_.back().undoSteps)
                history_.push_back({memo_->document()->availableUndoSteps(), model_});
            else
                history_.back().model = model_;
        }
        return true;
    }
    QStringList log; // what was done, for the failure message

private:
    QString randomText(bool breaks) {
        static const QStringList plain = {"a",
                                          "Z",
                                          "7",
                                          " ",
                                          QString(QChar(0xA0)),
                                          QStringLiteral("\u65E5"),
                                          QString::fromUcs4(U"\U0001F600"),
                                          "e\u0301"};
        static const QStringList withBreaks = {"\n", "\r\n", "\r", "\t"};
        QString text;
        const int parts = 1 + int(random_.bounded(4));
        for (int i = 0; i < parts; ++i) {
            if (breaks && random_.bounded(3) == 0)
                text += withBreaks[int(random_.bounded(withBreaks.size()))];
            else
                text += plain[int(random_.bounded(plain.size()))];
        }
        return text;
    }
    // Puts the caret on a random caret position, from whichever end is nearer, and returns it.
    qsizetype moveToRandomPlace() {
        const std::vector<qsizetype> stops = model_.stops();
        const qsizetype index = qsizetype(random_.bounded(quint32(stops.size())));
        moveTo(stops, index);
        return stops[std::size_t(index)];
    }
    void moveTo(const std::vector<qsizetype>& stops, qsizetype index) {
        const qsizetype last = qsizetype(stops.size()) - 1;
        if (index <= last - index) {
            d_.press(Qt::Key_Home, Qt::ControlModifier);
            for (qsizetype i = 0; i < index; ++i)
                d_.press(Qt::Key_Right);
        } else {
            d_.press(Qt::Key_End, Qt::ControlModifier);
            for (qsizetype i = index; i < last; ++i)
                d_.press(Qt::Key_Left);
        }
    }
    // Selects a few caret positions on from `at` (perhaps none); returns the selection's end.
    qsizetype maybeSelect(qsizetype at) {
        if (random_.bounded(2) == 0)
            return at;
        const std::vector<qsizetype> stops = model_.stops();
        auto index = std::find(stops.begin(), stops.end(), at) - stops.begin();
        const int count = 1 + int(random_.bounded(6));
        for (int i = 0; i < count && index + 1 < qsizetype(stops.size()); ++i, ++index)
            d_.press(Qt::Key_Right, Qt::ShiftModifier);
        return stops[std::size_t(index)];
    }
    void typeText() {
        const qsizetype at = moveToRandomPlace(), to = maybeSelect(at);
        const QString text = randomText(false);
        log << QString("type %1 over [%2, %3)").arg(text).arg(at).arg(to);
        d_.type(text);
        model_.replace(at, to - at, text);
    }
    void paste() {
        const qsizetype at = moveToRandomPlace(), to = maybeSelect(at);
        QString text = randomText(true);
        if (random_.bounded(5) == 0) // a long paste, about the length of a thousand
            text += QString(995 + int(random_.bounded(10)), u'p');
        log << QString("paste %1 over [%2, %3)")
                   .arg(text.left(20).toUtf8().toHex())
                   .arg(at)
                   .arg(to);
        QGuiApplication::clipboard()->setText(text);
        d_.press(Qt::Key_V, Qt::ControlModifier);
        model_.replace(at, to - at, text);
    }
    void enter() {
        const qsizetype at = moveToRandomPlace(), to = maybeSelect(at);
        log << QString("Enter over [%1, %2)").arg(at).arg(to);
        d_.press(Qt::Key_Return);
        model_.replace(at, to - at, "\n");
    }
    // Selects a whole line with its break (or the last line after the break before it) and
    // deletes it.
    void deleteLine() {
        const qsizetype lines = model_.forms.size() + 1;
        const qsizetype line = qsizetype(random_.bounded(quint32(lines)));
        qsizetype from = 0;
        for (qsizetype i = 0; i < line; ++i)
            from = model_.view.indexOf(QChar(0x2029), from) + 1;
        qsizetype to = model_.view.indexOf(QChar(0x2029), from);
        to = to < 0 ? model_.view.size() : to + 1;
        if (line == lines - 1 && line > 0)
            --from; // the last line goes with the break before it
        const std::vector<qsizetype> stops = model_.stops();
        moveTo(stops, std::find(stops.begin(), stops.end(), from) - stops.begin());
        const auto first = std::find(stops.begin(), stops.end(), from);
        const auto last = std::find(stops.begin(), stops.end(), to);
        for (auto i = first; i != last; ++i)
            d_.press(Qt::Key_Right, Qt::ShiftModifier);
        log << QString("delete line %1 [%2, %3)").arg(line).arg(from).arg(to);
        d_.press(Qt::Key_Delete);
        model_.replace(from, to - from, QString());
    }
    void erase() {
        qsizetype at = moveToRandomPlace();
        const bool back = random_.bounded(2) == 0;
        const int count = 1 + int(random_.bounded(3));
        log << QString("%1 x%2 at %3").arg(back ? "Backspace" : "Delete").arg(count).arg(at);
        for (int i = 0; i < count; ++i) {
            if (back) {
                if (at == 0)
                    break;
                const qsizetype from = model_.previousCharacter(at);
                d_.press(Qt::Key_Backspace);
                model_.replace(from, at - from, QString());
                at = from;
            } else {
                const std::vector<qsizetype> stops = model_.stops();
                const auto next = std::upper_bound(stops.begin(), stops.end(), at);
                if (next == stops.end())
                    break;
                d_.press(Qt::Key_Delete);
                model_.replace(at, *next - at, QString());
            }
        }
    }
    // Ctrl+Z once or twice, then perhaps Ctrl+Shift+Z: the model goes back to what it was
    // before the steps the box takes back, and forward again.
    void undoAndRedo() {
        const int undos = 1 + int(random_.bounded(2));
        const bool redo = random_.bounded(2) == 0;
        log << QString("undo x%1%2").arg(undos).arg(redo ? ", redo" : "");
        QTextDocument* doc = memo_->document();
        // An edit the editor keeps as several undo steps (an input method's text over a
        // selection: the selection removed, then the text) is taken back or done again whole.
        const auto known = [&](const std::vector<Saved>& saved) {
            return std::any_of(saved.begin(), saved.end(), [&](const Saved& state) {
                return state.undoSteps == doc->availableUndoSteps();
            });
        };
        for (int i = 0; i < undos && history_.size() > 1; ++i) {
            do
                d_.press(Qt::Key_Z, Qt::ControlModifier);
            while (doc->isUndoAvailable() && !known(history_));
            while (history_.size() > 1 && history_.back().undoSteps > doc->availableUndoSteps()) {
                redo_.push_back(history_.back());
                history_.pop_back();
            }
        }
        if (redo && !redo_.empty()) {
            do
                d_.press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
            while (doc->isRedoAvailable() && !known(redo_));
            while (!redo_.empty() && redo_.back().undoSteps <= doc->availableUndoSteps()) {
                history_.push_back(redo_.back());
                redo_.pop_back();
            }
        }
        model_ = history_.back().model;
        undid_ = true;
    }
    // An input method composes a text and commits it at the caret.
    void inputMethod() {
        const qsizetype at = moveToRandomPlace(), to = maybeSelect(at);
        const QString text = randomText(false);
        log << QString("input method %1 over [%2, %3)").arg(text).arg(at).arg(to);
        QInputMethodEvent composing(text, {});
        QApplication::sendEvent(memo_, &composing);
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QApplication::sendEvent(memo_, &commit);
        model_.replace(at, to - at, text);
    }
    struct Saved {
        int undoSteps;
        TokenModel model;
    };
    WindowDriver& d_;
    TokenModel& model_;
    QRandomGenerator random_;
    QPlainTextEdit* memo_;
    std::vector<Saved> history_, redo_;
    bool undid_ = false;
};

} // namespace

// Seeded random edit scripts through the box (typing, pastes, Enter, whole lines deleted,
// selections replaced, Backspace and Delete, undo and redo, an input method's text) on tokens
// mixing every kind of line break: what Salvar stores is the model's text byte for byte. Some
// rounds lay long lines out in pieces of 16 characters, so that the edits cross the pieces.
void TestWindow::memoRandomEdits_data() {
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("piece");
    const QByteArray mixed("l1\r\nl2\rl3\nl4\r\n\r\nl\xC2\xA0"
                           "6\t\xE6\x97\xA5\xF0\x9F\x98\x80"
                           "e\xCC\x81\r");
    const QByteArray lf("one\ntwo\n\nthree");
    const QByteArray lone("x\ry\r\nz\n");
    const QByteArray longLine =
        "head\r\n" + QByteArray(70, 'k') + "\rmid\n" + QByteArray(40, 'j') + "\r\ntail";
    for (quint32 seed = 1; seed <= 12; ++seed) {
        const QByteArray& stored = seed % 4 == 0   ? mixed
                                   : seed % 4 == 1 ? lf
                                   : seed % 4 == 2 ? lone
                                                   : longLine;
        const int piece = seed % 2 == 0 ? 16 : 4096;
        QTest::addRow("seed %u, pieces of %d", seed, piece) << seed << stored << piece;
    }
}

void TestWindow::memoRandomEdits() {
    QFETCH(quint32, seed);
    QFETCH(QByteArray, stored);
    QFETCH(int, piece);
    WindowDriver d(TestDatabase::standardTable, true, 0, "utf8mb4");
    Tmain& w = *d.window;
    w.dbeToken->setPieceLength(piece);
    const QByteArray table = d.db.name() + ".autenticacao_account_quorvanta";
    d.db.admin().exec("UPDATE " + table + " SET token = X'" + stored.toHex() + "'");
    d.connectToServer();
    QCOMPARE(d.errors.texts(), QStringList());
    TokenModel model(QString::fromUtf8(stored));
    EditScript script(d, model, seed);
    QVERIFY2(script.run(30), qPrintable(script.log.join("; ")));
    if (model.view.isEmpty()) { // an empty token is none, which the row refuses
        d.type("z");
        model.replace(0, 0, "z");
    }
    d.click("btnSalvar");
    QCOMPARE(d.errors.texts(), QStringList());
    const QByteArray saved =
        QByteArray::fromHex(d.db.admin().value("SELECT HEX(token) FROM " + table).value_or(""));
    const QByteArray expected = model.stored();
    qsizetype differ = 0;
    while (differ < saved.size() && differ < expected.size() && saved[differ] == expected[differ])
        ++differ;
    QVERIFY2(saved == expected,
             qPrintable(script.log.join("; ") + QString("\nfrom byte %1: saved ").arg(differ) +
                        saved.mid(differ, 24).toHex() + ", expected " +
                        expected.mid(differ, 24).toHex()));
}

// Text dropped into the box from another program lands where it is dropped; its breaks are
// typed ones, and the breaks beside it keep their form.
void TestWindow::memoTakesADrop() {
    WindowDriver d;
    Tmain& w = *d.window;
    const QByteArray table = d.db.name() + ".autenticacao_account_quorvanta";
    d.db.admin().exec("UPDATE " + table + " SET token = X'" + QByteArray("a\rb\nc").toHex() + "'");
    d.connectToServer();
    QTextCursor beforeB(w.dbeToken->document());
    beforeB.setPosition(2);
    const QPoint at = w.dbeToken->cursorRect(beforeB).center();
    QMimeData dragged;
    dragged.setText("x\ny");
    QWidget* viewport = w.dbeToken->viewport();
    QDragEnterEvent enter(at, Qt::CopyAction, &dragged, Qt::LeftButton, {});
    QApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &dragged, Qt::LeftButton, {});
    QApplication::sendEvent(viewport, &move);
    QDropEvent drop(at, Qt::CopyAction, &dragged, Qt::LeftButton, {});
    QApplication::sendEvent(viewport, &drop);
    QVERIFY(drop.isAccepted());
    d.click("btnSalvar");
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(d.db.admin().value("SELECT HEX(token) FROM " + table).value_or("<null>"),
             QByteArray("a\rx\ryb\nc").toHex().toUpper());
}

// A server that is not in strict mode cuts or converts what it cannot store and only warns.
void TestWindow::nonStrictServerWarnings() {
    ScratchServer server({"--sql-mode="});
    // Each driver's error boxes catch any box that opens, so one driver goes before the next.
    {
        WindowDriver d("id_autenticacao_acount_quorvanta INT AUTO_INCREMENT PRIMARY KEY,"
                       "email VARCHAR(45) CHARACTER SET ascii, senha VARCHAR(45), token TINYTEXT,"
                       "validade_token DATE",
                       true, server.port());
        Tmain& w = *d.window;
        d.connectToServer();
        QCOMPARE(d.errors.texts(), QStringList());
        const auto thread = w.Conexao->threadId();
        d.retype("dbeToken", QString(1000, 'k'));
        d.retype("dbeEmail", QString::fromUtf8("josé@x"));
        d.click("btnSalvar");
        const QStringList shown = d.errors.take();
        QCOMPARE(shown.size(), 1);
        const QStringList lines = shown.first().split("\r\n");
        QCOMPARE(lines.first(), "The server saved the row with warnings:");
        QVERIFY2(shown.first().contains(
                     "Warning (Code 1265): Data truncated for column 'token' at row 1"),
                 qPrintable(shown.first()));
        QVERIFY2(shown.first().contains("(Code 1366): Incorrect string value"),
                 qPrintable(shown.first()));
        QCOMPARE(lines.last(), "The boxes show the values as the server stored them.");
        // What the window shows is what the table holds.
        QCOMPARE(d.db.row().at(3).value(), QByteArray(255, 'k'));
        QCOMPARE(d.db.row().at(1).value(), "jos?@x");
        QCOMPARE(w.dbeToken->toPlainText(), QString(255, 'k'));
        QCOMPARE(w.dbeEmail->text(), "jos?@x");
        QCOMPARE(w.qryAccount->State(), DataSetState::Browsing);
        // A save without warnings asks the server for none.
        d.retype("dbeToken", "curto");
        d.click("btnSalvar");
        QCOMPARE(d.errors.texts(), QStringList());
        const QStringList sent = d.sent(thread);
        QCOMPARE(sent.filter("SHOW WARNINGS").size(), 1);
        QCOMPARE(sent.last(),
                 "Query: UPDATE `autenticacao_account_quorvanta` SET `token` = 'curto' "
                 "WHERE `id_autenticacao_acount_quorvanta` = 1");
    }

    // Without a key the row cannot be found again: the box says so, and Conectar shows the truth.
    WindowDriver keyless("id_autenticacao_acount_quorvanta INT, email VARCHAR(45), "
                         "senha VARCHAR(45), token TINYTEXT, validade_token DATE",
                         true, server.port());
    keyless.connectToServer();
    keyless.retype("dbeToken", QString(1000, 'k'));
    keyless.click("btnSalvar");
    const QStringList told = keyless.errors.take();
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().contains("Data truncated for column 'token'"), qPrintable(told.first()));
    QCOMPARE(told.first().split("\r\n").last(),
             "The values shown may differ from the stored ones; Conectar reads them again.");
    QCOMPARE(keyless.db.row().at(3).value(), QByteArray(255, 'k'));
    keyless.click("btnConectar");
    QCOMPARE(keyless.errors.texts(), QStringList());
    QCOMPARE(keyless.window->dbeToken->toPlainText(), QString(255, 'k'));
}

void TestWindow::boxOutlivesItsDataSource() {
    Query query;
    Field field(&query, Field::Kind::String, "email", 45, true, nullptr);
    auto* source = new DataSource;
    source->setDataSet(&query);
    auto box = std::make_unique<DBTextEdit>();
    box->setDataSource(source);
    box->setDataField("email");
    QCOMPARE(box->field(), &field);
    delete source;
    QCOMPARE(box->field(), nullptr);
    box.reset(); // leaves no data source it no longer has
}

// The e-mail box counts characters as its utf8mb4 column does, a character beyond the Basic
// Multilingual Plane (an emoji) as one: it shows every character it loaded, never half of one,
// refuses typing beyond 45 characters, cuts a paste to fit, and deletes a whole character.
void TestWindow::boxesCountCharacters_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("steps"); // keys, "type:…", "paste:…", "menu paste:…"
    QTest::addColumn<QString>("saved");     // what the box shows and Salvar writes
    const QString grin = QString::fromUcs4(U"\U0001F600");
    // CJK, an emoji and a combining mark: four characters in five UTF-16 units.
    const QString mixed = QStringLiteral("\u65E5") + grin + QStringLiteral("e\u0301");
    const QString a44(44, u'a');
    QTest::newRow("45 emoji, End, Backspace")
        << grin.repeated(45) << QStringList{"End", "Backspace"} << grin.repeated(44);
    QTest::newRow("45 emoji, Home, Delete")
        << grin.repeated(45) << QStringList{"Home", "Delete"} << grin.repeated(44);
    QTest::newRow("45 emoji, End, z refused")
        << grin.repeated(45) << QStringList{"End", "type:z"} << grin.repeated(45);
    QTest::newRow("30 emoji, End, z")
        << grin.repeated(30) << QStringList{"End", "type:z"} << grin.repeated(30) + "z";
    QTest::newRow("emptied, 46 emoji typed")
        << QString("ana@example.com")
        << QStringList{"Ctrl+A", "Delete", "type:" + grin.repeated(46)} << grin.repeated(45);
    QTest::newRow("mixed and full: an emoji refused, then one in place of the last")
        << mixed.repeated(11) + "x"
        << QStringList{"End", "type:" + grin, "Backspace", "type:" + grin}
        << mixed.repeated(11) + grin;
    QTest::newRow("a combining mark as the 46th character refused")
        << a44 << QStringList{"End", "type:e\u0301"} << a44 + "e";
    QTest::newRow("two emoji pasted where one fits")
        << a44 << QStringList{"End", "paste:" + grin + grin} << a44 + grin;
    QTest::newRow("emptied, a and 50 emoji pasted from the context menu")
        << QString("ana@example.com")
        << QStringList{"Ctrl+A", "Delete", "menu paste:a" + grin.repeated(50)}
        << "a" + grin.repeated(44);
    QTest::newRow("45 characters, pasted over a selected emoji")
        << mixed.repeated(11) + "x" << QStringList{"Home", "Shift+Right", "Shift+Right", "paste:xy"}
        << "xy" + mixed.repeated(11).mid(3) + "x";
}

void TestWindow::boxesCountCharacters() {
    QFETCH(QString, stored);
    QFETCH(QStringList, steps);
    QFETCH(QString, saved);
    WindowDriver d(TestDatabase::standardTable, true, 0, "utf8mb4");
    Tmain& w = *d.window;
    const QByteArray table = d.db.name() + ".autenticacao_account_quorvanta";
    d.db.admin().exec("UPDATE " + table + " SET email = X'" + stored.toUtf8().toHex() + "'");
    d.connectToServer();
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(w.dbeEmail->text(), stored); // every character it loaded, whole
    d.click("dbeEmail");
    for (const QString& step : steps) {
        const qsizetype colon = step.indexOf(u':');
        const QString how = step.left(colon), what = step.mid(colon + 1);
        if (how == "type") {
            d.type(what);
        } else if (how == "paste") {
            QGuiApplication::clipboard()->setText(what);
            d.press(Qt::Key_V, Qt::ControlModifier);
        } else if (how == "menu paste") {
            QGuiApplication::clipboard()->setText(what);
            QMenu* menu = openContextMenu(w.dbeEmail);
            QVERIFY(menu);
            QAction* paste = menuEntry(menu, "&Paste");
            QVERIFY(paste && paste->isEnabled());
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(paste).center());
            QTRY_VERIFY(!QApplication::activePopupWidget());
        } else {
            const QKeySequence keys(step);
            d.press(keys[0].key(), keys[0].keyboardModifiers());
        }
    }
    QCOMPARE(w.dbeEmail->text(), saved);
    d.click("btnSalvar");
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(d.db.admin().value("SELECT HEX(email) FROM " + table).value_or("<null>"),
             saved.toUtf8().toHex().toUpper());
    QCOMPARE(w.dbeEmail->text(), saved);
}

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
