#include "app/untMain.h"

#include "app/ErrorBox.h"
#include "app/PortText.h"
#include "app/WindowWait.h"
#include "crypto/Quorvanta.Crypto.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QTextOption>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Shows the wait cursor while the window blocks on the server.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

template <class T> T* named(T* object, const char* name) {
    object->setObjectName(QString::fromLatin1(name));
    return object;
}

// The stored heights are those at the usual font size; with a larger font a control takes the
// height its text needs instead, so that nothing is cut. Call it once the control's font is set.
template <class T> T* atLeast(T* control, int height) {
    control->setMinimumHeight(std::max(height, control->sizeHint().height()));
    QSizePolicy policy = control->sizePolicy();
    policy.setVerticalPolicy(QSizePolicy::Fixed);
    control->setSizePolicy(policy);
    return control;
}

QLabel* label(const char* name, const QString& caption, QWidget* parent) {
    return atLeast(named(new QLabel(caption, parent), name), 17);
}

template <class Box> Box* box(const char* name, QWidget* parent) {
    return atLeast(named(new Box(parent), name), 21);
}

// Hidden passwords show a "*" for every character, whatever the platform's own echo character.
class StarEcho : public QProxyStyle {
public:
    StarEcho() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_LineEdit_PasswordCharacter)
            return u'*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// A screen reader announces the window as a frame, as it does every program's main window; Qt
// would expose a plain widget as a filler.
QAccessibleInterface* windowForScreenReaders(const QString& className, QObject* object) {
    if (className == QLatin1String("Tmain") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}

// The controls of a group box, one under the other.
QVBoxLayout* column(QGroupBox* group) {
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->setSpacing(0);
    return layout;
}

} // namespace

Tmain::Tmain(QWidget* parent) : QWidget(parent) {
    static const bool announcedAsFrame =
        (QAccessible::installFactory(windowForScreenReaders), true);
    Q_UNUSED(announcedAsFrame);
    setObjectName("main");
    setWindowTitle("main");
#ifdef Q_OS_WIN
    // The window's own fonts exist on Windows only; elsewhere a search for them costs start-up
    // time and ends in the system's font anyway.
    QFont tahoma("Tahoma");
    tahoma.setPixelSize(11);
    setFont(tahoma);
#endif

    cxGroupBox1 = named(new QFrame(this), "cxGroupBox1");
    cxGroupBox1->setFrameShape(QFrame::NoFrame);
    auto* windowLayout = new QVBoxLayout(this);
    windowLayout->setContentsMargins(0, 0, 0, 0);
    windowLayout->addWidget(cxGroupBox1);
    auto* panel = new QHBoxLayout(cxGroupBox1);
    panel->setContentsMargins(5, 5, 5, 5);
    panel->setSpacing(6);

    buildConnectionGroup(panel);
    buildDatabaseObjects();
    buildAccountGroup(panel);
    fitToTheFont();
    bindAccountBoxes();
    connectHandlers();
    edtServidor->setFocus(Qt::OtherFocusReason);
}

// Left: the connection boxes and "Conectar".
void Tmain::buildConnectionGroup(QHBoxLayout* panel) {
    gpbCredenciaisBanco =
        named(new QGroupBox("Credenciais do Banco de dados", cxGroupBox1), "gpbCredenciaisBanco");
    auto* left = column(gpbCredenciaisBanco);
    cxLabel4 = label("cxLabel4", "Servidor:", gpbCredenciaisBanco);
    edtServidor = box<QLineEdit>("edtServidor", gpbCredenciaisBanco);
    lblPorta = label("lblPorta", "Porta:", gpbCredenciaisBanco);
    edtPorta = box<QLineEdit>("edtPorta", gpbCredenciaisBanco);
    lblUsuario = label("lblUsuario", QString::fromUtf8("Usuário:"), gpbCredenciaisBanco);
    edtUsuario = box<QLineEdit>("edtUsuario", gpbCredenciaisBanco);
    lblSenha = label("lblSenha", "Senha:", gpbCredenciaisBanco);
    edtSenha = box<QLineEdit>("edtSenha", gpbCredenciaisBanco);
    edtSenha->setEchoMode(QLineEdit::Password);
    lblBanco = label("lblBanco", "Banco:", gpbCredenciaisBanco);
    edtBanco = box<QLineEdit>("edtBanco", gpbCredenciaisBanco);
    btnConectar = named(new QPushButton("Conectar", gpbCredenciaisBanco), "btnConectar");
    atLeast(btnConectar, 25);
    for (QWidget* w :
         std::initializer_list<QWidget*>{cxLabel4, edtServidor, lblPorta, edtPorta, lblUsuario,
                                         edtUsuario, lblSenha, edtSenha, lblBanco, edtBanco})
        left->addWidget(w);
    left->addSpacing(10);
    left->addWidget(btnConectar);
    left->addStretch(1);
    panel->addWidget(gpbCredenciaisBanco);
}

// The connection, the account record set with its fields, and its data source.
void Tmain::buildDatabaseObjects() {
    MySQLUniProvider1 = named(new MySQLUniProvider(this), "MySQLUniProvider1");
    Conexao = named(new Connection(this), "Conexao");
    const Account account(this, Conexao);
    qryAccount = account.qryAccount;
    qryAccountid_autenticacao_acount_quorvanta = account.qryAccountid_autenticacao_acount_quorvanta;
    qryAccountemail = account.qryAccountemail;
    qryAccountsenha = account.qryAccountsenha;
    qryAccounttoken = account.qryAccounttoken;
    qryAccountvalidade_token = account.qryAccountvalidade_token;
    dscAccount = account.dscAccount;
}

// Right: the account row, "TrocarSenha" and "Salvar".
void Tmain::buildAccountGroup(QHBoxLayout* panel) {
    gpbCredenciaisAccount =
        named(new QGroupBox("Credenciais do Account", cxGroupBox1), "gpbCredenciaisAccount");
    auto* right = column(gpbCredenciaisAccount);
    lblEmail = label("lblEmail", "Email:", gpbCredenciaisAccount);
    dbeEmail = box<DBTextEdit>("dbeEmail", gpbCredenciaisAccount);
    lblSenhaAccount = label("lblSenhaAccount", "Senha:", gpbCredenciaisAccount);
    btnTrocarSenha = named(new QPushButton("TrocarSenha", gpbCredenciaisAccount), "btnTrocarSenha");
    atLeast(btnTrocarSenha, 25);
    dbeSenhaAccount = box<DBTextEdit>("dbeSenhaAccount", gpbCredenciaisAccount);
    lblValidadeToken = label("lblValidadeToken", "ValidadeToken:", gpbCredenciaisAccount);
    dbeValidadeToken = box<DBDateEdit>("dbeValidadeToken", gpbCredenciaisAccount);
    lblToken = label("lblToken", "Token:", gpbCredenciaisAccount);
    dbeToken = named(new DBMemo(gpbCredenciaisAccount), "dbeToken");
    // A token is one long word: breaking it anywhere keeps the layout linear in its length
    // (word wrapping takes minutes for a token of a megabyte).
    dbeToken->setWordWrapMode(QTextOption::WrapAnywhere);
    btnSalvar = named(new QPushButton("Salvar", gpbCredenciaisAccount), "btnSalvar");
    QFont salvarFont = btnSalvar->font();
#ifdef Q_OS_WIN
    salvarFont.setFamily("Segoe UI");
    salvarFont.setPixelSize(16);
#else
    // A third larger than the window's font: 12 pt beside the usual 9 pt, and growing with it.
    salvarFont.setPointSizeF(QFontInfo(salvarFont).pointSizeF() * 4 / 3);
#endif
    salvarFont.setBold(true);
    btnSalvar->setFont(salvarFont);
    atLeast(btnSalvar, 40);

    right->addWidget(lblEmail);
    right->addWidget(dbeEmail);
    right->addWidget(lblSenhaAccount);
    // The button keeps a wide right margin, which gives way first when the window is narrow.
    auto* trocarRow = new QHBoxLayout;
    trocarRow->setContentsMargins(0, 3, 0, 3);
    trocarRow->setSpacing(0);
    trocarRow->addWidget(btnTrocarSenha);
    trocarRow->addSpacerItem(new QSpacerItem(397, 0, QSizePolicy::Maximum, QSizePolicy::Minimum));
    right->addLayout(trocarRow);
    right->addWidget(dbeSenhaAccount);
    right->addWidget(lblValidadeToken);
    right->addWidget(dbeValidadeToken);
    right->addWidget(lblToken);
    right->addWidget(dbeToken, 1);
    right->addSpacing(3);
    right->addWidget(btnSalvar);
    panel->addWidget(gpbCredenciaisAccount);
    // Both group boxes share what the window gains until the left one is 255 pixels wide (or
    // as wide as its title and boxes need at a large font); the right one takes the rest. On a
    // narrow window both give way.
    gpbCredenciaisBanco->setMaximumWidth(
        std::max(255, gpbCredenciaisBanco->minimumSizeHint().width()));
    for (QGroupBox* group : {gpbCredenciaisBanco, gpbCredenciaisAccount})
        group->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Labels name their boxes; sizes follow the font; password boxes echo "*".
void Tmain::fitToTheFont() {
    // A screen reader names each box by the caption of the label above it.
    const std::pair<QLabel*, QWidget*> captions[] = {{cxLabel4, edtServidor},
                                                     {lblPorta, edtPorta},
                                                     {lblUsuario, edtUsuario},
                                                     {lblSenha, edtSenha},
                                                     {lblBanco, edtBanco},
                                                     {lblEmail, dbeEmail},
                                                     {lblSenhaAccount, dbeSenhaAccount},
                                                     {lblValidadeToken, dbeValidadeToken},
                                                     {lblToken, dbeToken}};
    for (auto [caption, box] : captions)
        caption->setBuddy(box);

    // The stored size, or more when a large font makes the controls want it, and wide enough
    // for the password box to show a whole digest text. Narrower is the operator's choice.
    const QFontMetrics metrics = dbeSenhaAccount->fontMetrics();
    dbeSenhaAccount->setMinimumWidth(metrics.horizontalAdvance(QString(32, u'D')) +
                                     dbeSenhaAccount->minimumSizeHint().width());
    resize(QSize(795, 564).expandedTo(sizeHint()));
    dbeSenhaAccount->setMinimumWidth(0);

    auto* starEcho = new StarEcho;
    starEcho->setParent(this);
    for (QLineEdit* password : {edtSenha, static_cast<QLineEdit*>(dbeSenhaAccount)})
        password->setStyle(starEcho);
}

void Tmain::bindAccountBoxes() {
    const std::pair<FieldBinding*, const char*> bindings[] = {{dbeEmail, "email"},
                                                              {dbeSenhaAccount, "senha"},
                                                              {dbeValidadeToken, "validade_token"},
                                                              {dbeToken, "token"}};
    for (auto [bound, column] : bindings) {
        bound->setDataSource(dscAccount);
        bound->setDataField(QString::fromLatin1(column));
    }
    setSenhaUnlocked(false);
}

void Tmain::connectHandlers() {
    // Salvar comes before TrocarSenha although it stands below it.
    const QWidget* order[] = {edtServidor,      edtPorta,    edtUsuario, edtSenha,
                              edtBanco,         btnConectar, dbeEmail,   dbeSenhaAccount,
                              dbeValidadeToken, dbeToken,    btnSalvar,  btnTrocarSenha};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(const_cast<QWidget*>(order[i]), const_cast<QWidget*>(order[i + 1]));

    connect(btnConectar, &QPushButton::clicked, this,
            [this] { ErrorBox::run([this] { btnConectarClick(); }); });
    connect(btnTrocarSenha, &QPushButton::clicked, this,
            [this] { ErrorBox::run([this] { btnTrocarSenhaClick(); }); });
    connect(btnSalvar, &QPushButton::clicked, this,
            [this] { ErrorBox::run([this] { btnSalvarClick(); }); });
    connect(dbeSenhaAccount, &DBTextEdit::exited, this,
            [this] { ErrorBox::run([this] { dbeSenhaAccountExit(); }); });
    // A typed password is stored as its digest text, whether the box is left or a post collects
    // it (a click on "Salvar" in a window that is not active leaves nothing); then it locks.
    dbeSenhaAccount->setStoredForm(
        [this](const QString& typed) { return GerarHashSenha(qryAccountsenha->keptText(typed)); });
    connect(dbeSenhaAccount, &DBTextEdit::textStored, this, [this] { setSenhaUnlocked(false); });
    // A typed password that "Conectar" dropped unstored (clicked in a window that was not
    // active, so the box was never left) locks the box too: left unlocked, it would show the
    // reloaded digest masked, and new typing would go into it unseen.
    connect(dbeSenhaAccount, &DBTextEdit::textDropped, this, [this] { setSenhaUnlocked(false); });
}

Tmain::~Tmain() {
    detachBoxes();
    // The record set drops its changes, then the link ends with the quit command.
    qryAccount->Close();
    Conexao->Disconnect();
}

void Tmain::closeEvent(QCloseEvent* event) {
    detachBoxes();
    event->accept();
}

void Tmain::detachBoxes() {
    // Going away is no leave: no box stores and no exit handler runs while the window goes.
    disconnect(dbeSenhaAccount, nullptr, this, nullptr);
    for (FieldBinding* bound : std::initializer_list<FieldBinding*>{dbeEmail, dbeSenhaAccount,
                                                                    dbeValidadeToken, dbeToken})
        bound->setDataSource(nullptr);
}

void Tmain::setSenhaUnlocked(bool unlocked) {
    dbeSenhaAccount->setEnabled(unlocked);
    btnTrocarSenha->setEnabled(!unlocked);
    // Typed passwords stay hidden; the stored digest text shows in clear.
    dbeSenhaAccount->setEchoMode(unlocked ? QLineEdit::Password : QLineEdit::Normal);
    // Unlocked, the box starts empty: the digest hidden in it would take in whatever is typed
    // beside it once a click or a key moved the caret. Locked, it shows the stored digest.
    dbeSenhaAccount->setTakesNewText(unlocked);
}

void Tmain::btnConectarClick() {
    Conexao->Disconnect();
    Conexao->setProviderName("mySQL");
    Conexao->setServer(edtServidor->text());
    Conexao->setPort(portFromText(edtPorta->text()));
    Conexao->setUsername(edtUsuario->text());
    Conexao->setPassword(edtSenha->text());
    Conexao->setDatabase(edtBanco->text());
    const WaitCursor wait;
    WindowWait watch(*this, *Conexao, WindowWait::Stop::CloseLink);
    try {
        watch.setStage(QString::fromUtf8("conexão e login"), Connection::loginMs / 1000);
        Conexao->Connect();
        watch.setStage(QStringLiteral("leitura do registro"), Connection::timeoutMs / 1000);
        CarregarAccount();
    } catch (const Error&) {
        // Stopped by the operator: the window ends as after a failed Conectar, the link closed,
        // and with no error box, since the operator knows why.
        if (!watch.stopped())
            throw;
        Conexao->Disconnect();
        throw SilentAbort();
    }
}

void Tmain::CarregarAccount() {
    qryAccount->Close();
    qryAccount->Open();
    qryAccount->Edit();
}

void Tmain::btnTrocarSenhaClick() {
    setSenhaUnlocked(true);
    dbeSenhaAccount->setFocus(Qt::OtherFocusReason);
}

void Tmain::dbeSenhaAccountExit() {
    qryAccount->Edit();
    // What was typed has already been stored as its digest text, when the box was left. Without
    // typing, the shown digest text stays as it is: digesting it would store a password nobody
    // knows.
    setSenhaUnlocked(false);
}

void Tmain::btnSalvarClick() {
    qryAccount->Edit();
    // A stop asks the server to interrupt the statement; its answer is then the error shown.
    WindowWait watch(*this, *Conexao, WindowWait::Stop::KillStatement);
    watch.setStage(QString::fromUtf8("gravação do registro"), Query::saveWaitMs / 1000);
    qryAccount->Post();
}

QString Tmain::GerarHashSenha(const QString& texto) const {
    return TCryptoQuorvanta::MD5(texto);
}
