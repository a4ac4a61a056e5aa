/*
 * Plays an operator at the account window and checks what becomes of a new password. The button
 * btnTrocarSenha unlocks and empties the box, entering text and leaving the box puts an uppercase
 * MD5 digest into the senha field and locks the box again, and btnSalvar posts that field to the
 * row. The tests follow one value through four places: the box, the field, the stored row and the
 * server's log of the link. The two larger data-driven tests hand a list of named steps to
 * moveAround() before they enter or leave. A link's thread id has to be read while that link is
 * up, because reconnecting or closing ends it and its log is looked up by that id.
 */
#include "WindowDriver.h"
#include "crypto/Quorvanta.Crypto.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QStyle>
#include <QtTest>

namespace {

// MD5 of "abc" in upper-case hexadecimal, and also what the test row holds in senha from the
// start. A test that types "abc" therefore cannot tell a write from no write unless it stores
// something else first.
const QString kAbcDigest = "900150983CD24FB0D6963F7D28E17F72";

// Both halves have to agree: a box that is disabled while the button is still disabled too does
// not count as locked.
bool locked(Tmain& w) {
    return !w.dbeSenhaAccount->isEnabled() && w.btnTrocarSenha->isEnabled();
}
// Not the negation of locked(): when both controls are enabled, or both disabled, the two
// functions both return false. Ask for the state that is expected instead of negating the other
// one.
bool unlocked(Tmain& w) {
    return w.dbeSenhaAccount->isEnabled() && !w.btnTrocarSenha->isEnabled();
}

// What the operator does in the unlocked box before typing: each step moves the caret or the
// focus as the operator would.
void moveAround(WindowDriver& d, const QStringList& steps) {
    Tmain& w = *d.window;
    // The steps run in list order, and an empty list leaves the box just as btnTrocarSenha left
    // it.
    for (const QString& step : steps) {
        if (step == "click") {
            d.systemClick(w.dbeSenhaAccount);
        } else if (step == "end") {
            d.press(Qt::Key_End);
        } else if (step == "home") {
            d.press(Qt::Key_Home);
        } else if (step == "arrows") {
            // In the empty box these keys have no text to move through; the step shows that
            // pressing them does not count as entering something.
            for (Qt::Key key : {Qt::Key_Left, Qt::Key_Left, Qt::Key_Right, Qt::Key_Up})
                d.press(key);
        } else if (step == "activation") {
            // The other window takes the activation and this one takes it back, with pending
            // events delivered at the end so that the next step finds the focus settled.
            d.activateAnotherWindow();
            QApplication::setActiveWindow(&w);
            QCoreApplication::processEvents();
        } else if (step == "activating click") {
            // The window manager activates the window on the press, which then reaches the box.
            d.activateAnotherWindow();
            // No processEvents() here, unlike in the "activation" step, so that the click follows
            // the activation directly.
            QApplication::setActiveWindow(&w);
            d.systemClick(w.dbeSenhaAccount, Qt::LeftButton,
                          QPoint(w.dbeSenhaAccount->width() / 2, 5));
        } else if (step == "popup") {
            // Escape closes the menu without choosing an entry. The wait matters because an open
            // popup takes the keyboard input, and the next step's keys would go to it instead of
            // the box.
            QMenu* menu = openContextMenu(w.dbeSenhaAccount);
            QVERIFY(menu);
            QTest::keyClick(menu, Qt::Key_Escape);
            QTRY_VERIFY(!QApplication::activePopupWidget());
        } else if (step == "typed") {
            d.type("abc");
        } else if (step == "erase") {
            // Three presses for the three characters of the "typed" step, which comes before this
            // one in the rows that use it; the box is empty again afterwards.
            for (int i = 0; i < 3; ++i)
                d.press(Qt::Key_Backspace);
        } else if (step == "delete") {
            d.press(Qt::Key_Delete);
        } else if (step == "undo") {
            d.press(Qt::Key_Z, Qt::ControlModifier);
        } else if (step == "menu undo") {
            QMenu* menu = openContextMenu(w.dbeSenhaAccount);
            QVERIFY(menu);
            QAction* undo = menuEntry(menu, "&Undo");
            QVERIFY(undo);
            // Undo may be disabled when there is nothing to take back. Escape then closes the
            // menu, so that both branches end at the same wait for the popup to go.
            if (undo->isEnabled())
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(undo).center());
            else
                QTest::keyClick(menu, Qt::Key_Escape);
            QTRY_VERIFY(!QApplication::activePopupWidget());
        } else if (step == "inactive conectar") {
            // "Conectar" clicked while another window has the keyboard: the box is never left.
            d.activateAnotherWindow();
            // QTest::mouseClick hands the click to the button itself and leaves the other window
            // active, so the box gets no leave.
            QTest::mouseClick(w.btnConectar, Qt::LeftButton);
            QCOMPARE(d.errors.texts(), QStringList());
            // Nothing has been entered before this step, and the rows that use it go on to type in
            // the box or leave it. The box thus has to stay unlocked across the reconnection,
            // unlike in conectarInAnInactiveWindowLocksTheBox(), where text was typed first.
            d.ensureActive();
            d.systemClick(w.dbeSenhaAccount);
        } else {
            // A misspelt step name in a data row fails the test instead of silently testing less.
            QFAIL(qPrintable("unknown step " + step));
        }
    }
}

} // namespace

// QtTest runs the private slots in the order of declaration and calls a slot ending in _data
// first, to fill the rows for the slot of the same name. There are no members and no init() or
// cleanup(): a test builds its own WindowDriver, so the order of the tests carries no state.
class TestPassword : public QObject {
    Q_OBJECT
private slots:
    void trocarSenhaTypeAndLeave();
    void salvarWhileTypingWritesOnlyTheDigest();
    void whatIsDigested_data();
    void whatIsDigested();
    void unlockedBoxHidesWhatIsTyped();
    void trocarSenhaBeforeConectar();
    void failingPostKeepsTheEdits();
    void conectarWhileUnlockedDropsTheDigest();
    void closingWhileUnlockedWritesNothing();
    void salvarTwiceThenTypingEditsAgain();
    void salvarInAnInactiveWindowStoresTheDigest();
    void switchingWindowsKeepsWhatWasTyped();
    void conectarInAnInactiveWindowLocksTheBox();
    void newPasswordIsWhatIsEntered_data();
    void newPasswordIsWhatIsEntered();
    void untouchedBoxKeepsThePassword_data();
    void untouchedBoxKeepsThePassword();
};

// Walks the whole path once and checks after each stage: locked after connecting, unlocked and
// empty after the button, digested and locked after the leave, stored after btnSalvar.
void TestPassword::trocarSenhaTypeAndLeave() {
    WindowDriver d;
    Tmain& w = *d.window;
    // The row gets 'old' because typing "abc" yields the very digest it would otherwise hold, and
    // the later check could not show that btnSalvar wrote it.
    d.db.admin().exec("UPDATE " + d.db.name() +
                      ".autenticacao_account_quorvanta SET senha = 'old'");
    d.connectToServer();
    QVERIFY(locked(w));
    d.click("btnTrocarSenha");
    QVERIFY(unlocked(w));
    QCOMPARE(d.focusName(), "dbeSenhaAccount");
    QCOMPARE(w.dbeSenhaAccount->text(), QString()); // what is typed is the whole password
    d.type("abc");
    // Tab is the leave: it moves the focus on, and with that the typed text is replaced by its
    // digest in the field and in the box.
    d.press(Qt::Key_Tab);
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(w.qryAccountsenha->AsString(), kAbcDigest);
    QCOMPARE(w.dbeSenhaAccount->text(), kAbcDigest);
    QVERIFY(locked(w));
    // The box becomes disabled in the course of the leave; the focus must still arrive at the next
    // control.
    QCOMPARE(d.focusName(), "dbeValidadeToken");
    // Index 2 is the senha column. The leave changed the field alone, so the row keeps 'old' until
    // btnSalvar posts.
    QCOMPARE(d.db.row().at(2).value(), "old");
    d.click("btnSalvar");
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(d.db.row().at(2).value(), kAbcDigest.toLatin1());
}

// The caret is still in the box when btnSalvar is clicked. The click takes the focus away first,
// so the leave digests the text before the post reads the field.
void TestPassword::salvarWhileTypingWritesOnlyTheDigest() {
    WindowDriver d;
    Tmain& w = *d.window;
    d.connectToServer();
    const auto thread = w.Conexao->threadId();
    d.click("btnTrocarSenha");
    d.type("Segredo-42");
    d.click("btnSalvar");
    QCOMPARE(d.errors.texts(), QStringList());
    QVERIFY(locked(w));
    const QString digest = TCryptoQuorvanta::MD5("Segredo-42");
    QCOMPARE(d.db.row().at(2).value(), digest.toLatin1());
    QCOMPARE(w.qryAccount->State(), DataSetState::Browsing);
    const QStringList sent = d.sent(thread);
    // Exactly one statement: it sets the one changed column and finds the row by its key.
    QCOMPARE(sent, QStringList{"Query: UPDATE `autenticacao_account_quorvanta` SET `senha` = '" +
                               digest + "' WHERE `id_autenticacao_acount_quorvanta` = 1"});
    // Searches the link's complete log, not just the UPDATE, so that the plain text may not have
    // travelled in another statement either.
    QVERIFY(!d.db.admin().logOf(thread).join("\n").contains("Segredo-42"));
}

void TestPassword::whatIsDigested_data() {
    QTest::addColumn<QByteArray>("stored");            // senha before "Conectar"; "<null>" for NULL
    QTest::addColumn<std::optional<QString>>("typed"); // none: leave without typing
    QTest::addColumn<QByteArray>("after");
    // Ten digits five times make 50 characters; the box keeps 45 of them, so the digest is that of
    // four full runs and "01234".
    const QString fifty = QString("0123456789").repeated(5);
    QTest::newRow("50 characters digest as their first 45")
        << QByteArray("x") << std::optional<QString>(fifty)
        << TCryptoQuorvanta::MD5(fifty.left(45)).toLatin1();
    QTest::newRow("e acute digests as ?")
        << QByteArray("x") << std::optional<QString>(QString::fromUtf8("é"))
        << QByteArray("D1457B72C3FB323A2671125AEF3EAB5D");
    // An emptied box is an entered password, namely the empty text with its own MD5. This differs
    // from the rows without typing below, where the old value stays.
    QTest::newRow("cleared box digests the empty text")
        << QByteArray("x") << std::optional<QString>(QString())
        << QByteArray("D41D8CD98F00B204E9800998ECF8427E");
    QTest::newRow("no typing keeps a digest")
        << kAbcDigest.toLatin1() << std::optional<QString>() << kAbcDigest.toLatin1();
    // An empty stored text stays empty: a leave without typing must not turn it into the digest of
    // the empty text.
    QTest::newRow("no typing keeps an empty text")
        << QByteArray("") << std::optional<QString>() << QByteArray("");
}

void TestPassword::whatIsDigested() {
    QFETCH(QByteArray, stored);
    QFETCH(std::optional<QString>, typed);
    QFETCH(QByteArray, after);
    WindowDriver d;
    Tmain& w = *d.window;
    d.db.admin().exec("UPDATE " + d.db.name() + ".autenticacao_account_quorvanta SET senha = '" +
                      stored + "'");
    d.connectToServer();
    d.click("btnTrocarSenha");
    // Typing an empty string would press no key at all and be the same as not typing, so Delete
    // stands for clearing the box.
    if (typed && typed->isEmpty())
        d.press(Qt::Key_Delete);
    else if (typed)
        d.type(*typed);
    d.press(Qt::Key_Tab);
    QCOMPARE(d.errors.texts(), QStringList());
    QVERIFY(locked(w));
    // Compared in the field here and in the row after btnSalvar, which separates a wrong digest
    // from a wrong write.
    QCOMPARE(w.qryAccountsenha->AsString().toLatin1(), after);
    // Holds for the rows without typing too: the record set is in its edit state although senha
    // kept its value.
    QCOMPARE(w.qryAccount->State(), DataSetState::Editing);
    d.click("btnSalvar");
    QCOMPARE(d.db.row().at(2).value(), after);
}

void TestPassword::unlockedBoxHidesWhatIsTyped() {
    WindowDriver d;
    Tmain& w = *d.window;
    d.connectToServer();
    QCOMPARE(w.dbeSenhaAccount->echoMode(), QLineEdit::Normal);
    d.click("btnTrocarSenha");
    QCOMPARE(w.dbeSenhaAccount->echoMode(), QLineEdit::Password);
    d.type("abc");
    // The mask character belongs to the widget style, so it is asked for instead of being written
    // down. Three typed characters must show as three masks, which also proves that the box held
    // no hidden text before them.
    const char16_t mask = static_cast<char16_t>(
        w.dbeSenhaAccount->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter));
    QCOMPARE(w.dbeSenhaAccount->displayText(), QString(3, QChar(mask)));
    d.press(Qt::Key_Tab);
    // Locking ends the masking, since what the box shows from then on is the digest.
    QCOMPARE(w.dbeSenhaAccount->echoMode(), QLineEdit::Normal);
    QCOMPARE(w.dbeSenhaAccount->displayText(), kAbcDigest);
}

// The button unlocks the box even though no record set is open. Leaving then fails, and the box
// stays unlocked until a later leave succeeds.
void TestPassword::trocarSenhaBeforeConectar() {
    WindowDriver d;
    Tmain& w = *d.window;
    d.click("btnTrocarSenha");
    QCOMPARE(d.focusName(), "dbeSenhaAccount");
    d.type("abc"); // refused: the record set is closed
    QCOMPARE(w.dbeSenhaAccount->text(), QString());
    d.press(Qt::Key_Tab);
    // take() also empties the list, so the check after connecting sees newer errors alone.
    QCOMPARE(d.errors.take(),
             QStringList{"qryAccount: Cannot perform this operation on a closed dataset."});
    QVERIFY(unlocked(w));
    // After a successful "Conectar" the next leave locks the box and keeps senha.
    d.connectToServer();
    QCOMPARE(d.errors.texts(), QStringList());
    QVERIFY(unlocked(w));
    // The focus has to be in the box again, or Tab would not be a leave of it.
    d.click("dbeSenhaAccount");
    d.press(Qt::Key_Tab);
    QCOMPARE(d.errors.texts(), QStringList());
    QVERIFY(locked(w));
    QCOMPARE(w.qryAccountsenha->AsString(), kAbcDigest);
}

// A failed post must lose nothing: the digest, the edit state and the lock stay, so that pressing
// btnSalvar again is enough.
void TestPassword::failingPostKeepsTheEdits() {
    WindowDriver d;
    Tmain& w = *d.window;
    d.connectToServer();
    d.click("btnTrocarSenha");
    d.type("novo");
    d.press(Qt::Key_Tab);
    // Deleting the row over the admin link leaves the program's loaded copy untouched; its UPDATE
    // then matches no row.
    d.db.admin().exec("DELETE FROM " + d.db.name() + ".autenticacao_account_quorvanta");
    d.click("btnSalvar");
    QCOMPARE(d.errors.take(), QStringList{"Update failed. Found 0 records."});
    QCOMPARE(w.qryAccount->State(), DataSetState::Editing);
    QCOMPARE(w.qryAccountsenha->AsString(), TCryptoQuorvanta::MD5("novo"));
    QVERIFY(locked(w));
    // "Salvar" can be pressed again once the row is back.
    d.db.admin().exec("INSERT INTO " + d.db.name() +
                      ".autenticacao_account_quorvanta VALUES "
                      "(1, 'ana@example.com', 'x', 'tok-1', '2027-12-31')");
    d.click("btnSalvar");
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(d.db.row().at(2).value(), TCryptoQuorvanta::MD5("novo").toLatin1());
}

void TestPassword::conectarWhileUnlockedDropsTheDigest() {
    WindowDriver d;
    Tmain& w = *d.window;
    d.connectToServer();
    // Read before btnConectar, which replaces the link; the old link's log is examined at the end.
    const auto thread = w.Conexao->threadId();
    d.click("btnTrocarSenha");
    d.type("descartada");
    d.click("btnConectar");
    QCOMPARE(d.errors.texts(), QStringList());
    QVERIFY(locked(w)); // the leave ran before "Conectar"
    QCOMPARE(w.qryAccountsenha->AsString(), kAbcDigest);
    QCOMPARE(w.dbeSenhaAccount->text(), kAbcDigest);
    // The log is polled because the server records the end of a link in its own time. "Quit" alone
    // shows that the digest made by the leave was not posted before the reload.
    QTRY_COMPARE(d.sent(thread), QStringList{"Quit: "});
    QCOMPARE(d.db.row().at(2).value(), kAbcDigest.toLatin1());
}

void TestPassword::closingWhileUnlockedWritesNothing() {
    WindowDriver d;
    Tmain& w = *d.window;
    d.connectToServer();
    const auto thread = w.Conexao->threadId();
    d.click("btnTrocarSenha");
    d.type("nunca");
    QVERIFY(w.close());
    // Going away is no leave: nothing was digested and the box was not locked.
    QVERIFY(unlocked(w));
    QCOMPARE(w.qryAccountsenha->AsString(), kAbcDigest);
    // This destroys the window that w refers to. From here on the test may use d and the thread id
    // taken above, but not w.
    d.window.reset();
    QCOMPARE(d.errors.texts(), QStringList());
    QTRY_COMPARE(d.sent(thread), QStringList{"Quit: "});
    QCOMPARE(d.db.row().at(2).value(), kAbcDigest.toLatin1());
}

void TestPassword::salvarTwiceThenTypingEditsAgain() {
    WindowDriver d;
    Tmain& w = *d.window;
    d.connectToServer();
    const auto thread = w.Conexao->threadId();
    d.click("btnTrocarSenha");
    d.type("abc1");
    d.click("btnSalvar");
    d.click("btnSalvar"); // no change: the second post sends nothing
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(w.qryAccount->State(), DataSetState::Browsing);
    // One UPDATE for two clicks: the second post finds nothing changed.
    QCOMPARE(d.sent(thread).size(), 1);
    // Typing after "Salvar" edits again, and "TrocarSenha" works again.
    d.click("btnTrocarSenha");
    d.type("abc2");
    // The edit state begins with the typing itself, before the box is left.
    QCOMPARE(w.qryAccount->State(), DataSetState::Editing);
    d.click("btnSalvar");
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(d.db.row().at(2).value(), TCryptoQuorvanta::MD5("abc2").toLatin1());
    // Three clicks on btnSalvar in this test, two statements: one for each changed password.
    QCOMPARE(d.sent(thread).size(), 2);
}

// Another X client takes the keyboard; the operator then clicks "Salvar" in our window, which a
// desktop without a window manager (or one that does not activate on click) leaves inactive.
void TestPassword::salvarInAnInactiveWindowStoresTheDigest() {
    WindowDriver d;
    Tmain& w = *d.window;
    d.connectToServer();
    const auto thread = w.Conexao->threadId();
    d.click("btnTrocarSenha");
    d.type("Plain-Inactive-7");
    d.activateAnotherWindow();
    // The click reaches the button while the other window stays active, so no leave digests the
    // text first. The post must store the digest all the same.
    QTest::mouseClick(w.btnSalvar, Qt::LeftButton);
    QVERIFY(QApplication::activeWindow() != &w); // nothing above activated it
    QCOMPARE(d.errors.texts(), QStringList());
    const QString digest = TCryptoQuorvanta::MD5("Plain-Inactive-7");
    QCOMPARE(d.db.row().at(2).value(), digest.toLatin1());
    QVERIFY(!d.db.admin().logOf(thread).join("\n").contains("Plain-Inactive-7"));
    QVERIFY(locked(w));
    QCOMPARE(w.dbeSenhaAccount->echoMode(), QLineEdit::Normal);
    QCOMPARE(w.dbeSenhaAccount->text(), digest);
    QCOMPARE(w.qryAccount->State(), DataSetState::Browsing);
    // Back in the window, leaving the locked box's old place digests nothing again.
    d.ensureActive();
    // Were the locked box's content digested once more, the row would end up with the digest of a
    // digest, which the last comparison would reveal.
    d.press(Qt::Key_Tab);
    d.click("btnSalvar");
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(d.db.row().at(2).value(), digest.toLatin1());
}

// With masked echo the operator cannot see a selection: coming back to the window must not
// select what was typed, or the next keystroke would silently replace it.
void TestPassword::switchingWindowsKeepsWhatWasTyped() {
    WindowDriver d;
    Tmain& w = *d.window;
    d.connectToServer();
    d.click("btnTrocarSenha");
    d.type("abc");
    d.activateAnotherWindow();
    QCOMPARE(w.qryAccountsenha->AsString(), kAbcDigest); // leaving the window stores nothing
    QVERIFY(unlocked(w));
    QApplication::setActiveWindow(&w);
    QCoreApplication::processEvents();
    QCOMPARE(d.focusName(), "dbeSenhaAccount");
    // "def" has to join "abc" to make "abcdef". Had coming back selected the text, the digest
    // would be that of "def" alone.
    d.type("def");
    d.press(Qt::Key_Tab);
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(w.qryAccountsenha->AsString(), TCryptoQuorvanta::MD5("abcdef"));
    QVERIFY(locked(w));
}

// "Conectar" clicked in a window that is not active: the box is never left, so the typed
// password is dropped with the record set, unstored. The box locks as a leave would have locked
// it, and shows the reloaded digest in clear; new typing needs "TrocarSenha" again.
void TestPassword::conectarInAnInactiveWindowLocksTheBox() {
    WindowDriver d;
    Tmain& w = *d.window;
    d.connectToServer();
    const auto thread = w.Conexao->threadId();
    d.click("btnTrocarSenha");
    d.type("perdida");
    d.activateAnotherWindow();
    QTest::mouseClick(w.btnConectar, Qt::LeftButton);
    QCOMPARE(d.errors.texts(), QStringList());
    // A different thread id shows that btnConectar really made a new link.
    QVERIFY(w.Conexao->threadId() != thread);
    QVERIFY(locked(w));
    QCOMPARE(w.dbeSenhaAccount->echoMode(), QLineEdit::Normal);
    QCOMPARE(w.dbeSenhaAccount->text(), kAbcDigest);
    QCOMPARE(w.qryAccountsenha->AsString(), kAbcDigest);
    QTRY_COMPARE(d.sent(thread), QStringList{"Quit: "});
    QVERIFY(!d.db.admin().logOf(thread).join("\n").contains("perdida"));
    // Back in the window, "TrocarSenha" works as ever.
    d.click("btnTrocarSenha");
    // The box starts empty, with neither the dropped text nor the digest that it showed while
    // locked.
    QCOMPARE(w.dbeSenhaAccount->text(), QString());
    d.type("nova");
    d.press(Qt::Key_Tab);
    QCOMPARE(w.qryAccountsenha->AsString(), TCryptoQuorvanta::MD5("nova"));
}

// However the caret was moved first, what the operator types or pastes after "TrocarSenha" is
// the whole new password: nothing of the stored digest stays in front of it or behind it.
void TestPassword::newPasswordIsWhatIsEntered_data() {
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("how"); // type, ctrl+v, shift+insert, menu, middle, backspace
    QTest::addColumn<QString>("entered");
    QTest::addColumn<QString>("password"); // what the digest is made of
    const QString typed = "NovaSenha1", pasted = "Colada#Senha-18chr";
    // Streams the values in the order of the columns above, since QtTest matches them by position.
    // It stores a const char* as a QString, which is what the "how" column expects.
    auto row = [](const char* name, const QStringList& before, const char* how,
                  const QString& entered, const QString& password) {
        QTest::newRow(name) << before << how << entered << password;
    };
    row("one click into the box, typed", {"click"}, "type", typed, typed);
    row("End, typed", {"end"}, "type", typed, typed);
    row("Home, typed", {"home"}, "type", typed, typed);
    row("arrow keys, typed", {"arrows"}, "type", typed, typed);
    row("click, End, arrows, typed", {"click", "end", "arrows"}, "type", typed, typed);
    row("back by window activation, typed", {"activation"}, "type", typed, typed);
    row("the click that activates the window, typed", {"activating click"}, "type", typed, typed);
    row("context menu closed, typed", {"popup"}, "type", typed, typed);
    // Undo in the freshly unlocked box must not bring the stored digest back, or the typed text
    // would be joined to it.
    row("Ctrl+Z, typed", {"undo"}, "type", typed, typed);
    row("Conectar in an inactive window, click, typed", {"inactive conectar"}, "type", typed,
        typed);
    row("click, End, pasted with Ctrl+V", {"click", "end"}, "ctrl+v", pasted, pasted);
    row("End, pasted with Shift+Insert", {"end"}, "shift+insert", pasted, pasted);
    row("click, pasted from the context menu", {"click"}, "menu", pasted, pasted);
    row("middle click pastes the selection", {}, "middle", pasted, pasted);
    row("click, End, middle click", {"click", "end"}, "middle", pasted, pasted);
    row("click, Backspace: the empty password", {"click"}, "backspace", "", "");
    row("click, Backspace: the empty password", {"click"}, "backspace", "", "");
    // A further Backspace in the emptied box is what enters the empty password. Without it,
    // "typed" and "erase" count as untouched, as the rows of untouchedBoxKeepsThePassword_data()
    // show.
    row("typed, erased, Backspace: the empty password", {"typed", "erase"}, "backspace", "", "");
    row("typed, Ctrl+Z, typed again", {"typed", "undo"}, "type", typed, typed);
    // "Longa-" has 6 characters, so nine of them give 54, cut to 50. The 45 that are kept are
    // seven full repeats and "Lon".
    const QString fifty = QString("Longa-").repeated(9).left(50);
    row("50 pasted characters keep their first 45", {"click", "end"}, "ctrl+v", fifty,
        fifty.left(45));
}

void TestPassword::newPasswordIsWhatIsEntered() {
    QFETCH(QStringList, before);
    QFETCH(QString, how);
    QFETCH(QString, entered);
    QFETCH(QString, password);
    // Skips before a window and a connection are made. The selection is a second clipboard that
    // some platforms lack.
    if (how == "middle" && !QGuiApplication::clipboard()->supportsSelection())
        QSKIP("this platform has no selection to paste with the middle button");
    WindowDriver d;
    Tmain& w = *d.window;
    d.connectToServer();
    d.click("btnTrocarSenha");
    QVERIFY(unlocked(w));
    moveAround(d, before);
    // Whatever the steps did, the focus must still be in the box, or the input below would go
    // elsewhere.
    QCOMPARE(d.focusName(), "dbeSenhaAccount");
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (how == "type") {
        d.type(entered);
    } else if (how == "ctrl+v") {
        clipboard->setText(entered);
        d.press(Qt::Key_V, Qt::ControlModifier);
    } else if (how == "shift+insert") {
        clipboard->setText(entered);
        d.press(Qt::Key_Insert, Qt::ShiftModifier);
    } else if (how == "menu") {
        clipboard->setText(entered);
        QMenu* menu = openContextMenu(w.dbeSenhaAccount);
        QVERIFY(menu);
        QAction* paste = menuEntry(menu, "&Paste");
        QVERIFY(paste && paste->isEnabled());
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(paste).center());
        QTRY_VERIFY(!QApplication::activePopupWidget());
    } else if (how == "backspace") {
        d.press(Qt::Key_Backspace);
    } else if (how == "middle") {
        // Fills the selection, not the ordinary clipboard that the other ways of pasting read. The
        // click lands near the right edge of the box, away from the start of the text.
        clipboard->setText(entered, QClipboard::Selection);
        d.systemClick(w.dbeSenhaAccount, Qt::MiddleButton,
                      QPoint(w.dbeSenhaAccount->width() - 5, 5));
    }
    // text() returns the real content although the box shows masks. Here it must already be cut to
    // 45 characters, before the leave digests it.
    QCOMPARE(w.dbeSenhaAccount->text(), password);
    d.press(Qt::Key_Tab);
    QCOMPARE(d.errors.texts(), QStringList());
    QVERIFY(locked(w));
    // The digest text of exactly the password (ASCII here), made apart from the program's own.
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(password.toLatin1(), QCryptographicHash::Md5).toHex().toUpper());
    QCOMPARE(w.qryAccountsenha->AsString(), digest);
    QCOMPARE(w.dbeSenhaAccount->text(), digest);
    d.click("btnSalvar");
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(d.db.row().at(2).value(), digest.toLatin1());
}

// Leaving the unlocked box without typing or pasting changes nothing, whatever was done in it:
// no edit, the stored digest stays, and the locked box shows it again.
void TestPassword::untouchedBoxKeepsThePassword_data() {
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("leave"); // tab, click, salvar
    QTest::newRow("Tab") << QStringList{} << "tab";
    QTest::newRow("click, End, arrows, Tab") << QStringList{"click", "end", "arrows"} << "tab";
    QTest::newRow("Ctrl+Z, Tab") << QStringList{"undo"} << "tab";
    QTest::newRow("Ctrl+Z, Salvar") << QStringList{"undo"} << "salvar";
    // What was typed and then undone or erased leaves the box as it was unlocked.
    QTest::newRow("typed, Ctrl+Z, Tab") << QStringList{"typed", "undo"} << "tab";
    QTest::newRow("typed, Ctrl+Z, Salvar") << QStringList{"typed", "undo"} << "salvar";
    QTest::newRow("typed, context menu Undo, click into the e-mail box")
        << QStringList{"typed", "menu undo"} << "click";
    QTest::newRow("typed, erased with Backspace, Tab") << QStringList{"typed", "erase"} << "tab";
    QTest::newRow("typed, erased with Backspace, Salvar")
        << QStringList{"typed", "erase"} << "salvar";
    // Delete in the empty box alone would enter the empty password, as in whatIsDigested_data();
    // Ctrl+Z takes that back, and the box counts as untouched again.
    QTest::newRow("Delete in the empty box, Ctrl+Z, Tab") << QStringList{"delete", "undo"} << "tab";
    QTest::newRow("context menu Undo, click into the e-mail box")
        << QStringList{"menu undo"} << "click";
    QTest::newRow("click, Ctrl+Z, context menu Undo, Tab")
        << QStringList{"click", "undo", "menu undo"} << "tab";
    QTest::newRow("back by window activation, Tab") << QStringList{"activation"} << "tab";
    QTest::newRow("Conectar in an inactive window, click, Tab")
        << QStringList{"inactive conectar"} << "tab";
}

// Compares the field, the box, the echo mode, the log and the row, so that an undone entry cannot
// leave a trace in one of them unnoticed.
void TestPassword::untouchedBoxKeepsThePassword() {
    QFETCH(QStringList, before);
    QFETCH(QString, leave);
    WindowDriver d;
    Tmain& w = *d.window;
    d.connectToServer();
    d.click("btnTrocarSenha");
    moveAround(d, before);
    const auto thread = w.Conexao->threadId(); // after a reconnection among the steps
    // Three ways out of the box: the keyboard, a click into another box, and btnSalvar itself,
    // which leaves and posts in one go.
    if (leave == "tab")
        d.press(Qt::Key_Tab);
    else if (leave == "click")
        d.systemClick(w.dbeEmail);
    else
        d.systemClick(w.btnSalvar);
    QCOMPARE(d.errors.texts(), QStringList());
    QVERIFY(locked(w));
    QCOMPARE(w.qryAccountsenha->AsString(), kAbcDigest);
    QCOMPARE(w.dbeSenhaAccount->text(), kAbcDigest);
    QCOMPARE(w.dbeSenhaAccount->echoMode(), QLineEdit::Normal);
    // For the "salvar" rows this is the second post, for the others the first; in both cases no
    // statement may reach the server.
    d.click("btnSalvar");
    QCOMPARE(d.errors.texts(), QStringList());
    QCOMPARE(d.sent(thread), QStringList()); // nothing was edited
    QCOMPARE(d.db.row().at(2).value(), kAbcDigest.toLatin1());
    QCOMPARE(w.dbeSenhaAccount->text(), kAbcDigest);
}

// The test needs widgets, so this main() creates a full QApplication. The .moc file is included
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestPassword)
#include "tst_password.moc"
