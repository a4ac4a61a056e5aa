#pragma once

#include "TestServer.h"
#include "app/untMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

// Every error box that opens: what it showed, closed again with a click on its OK button.
class ErrorBoxes : public QObject {
public:
    struct Shown {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        int buttons;
    };

    ErrorBoxes() {
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            if (box != reading_) {
                reading_ = box;
                read_.start();
            }
            if (read_.elapsed() < readMs_)
                return;
            reading_ = nullptr;
            shown.append(
                {box->windowTitle(), box->text(), box->icon(), int(box->buttons().size())});
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
        timer_.start();
    }
    // How long the operator reads each box before the click on OK (at once unless set), while
    // the window goes on taking the window system's events.
    void readFor(int ms) { readMs_ = ms; }
    QStringList texts() const {
        QStringList out;
        for (const Shown& s : shown)
            out << s.text;
        return out;
    }
    QStringList take() {
        const QStringList out = texts();
        shown.clear();
        return out;
    }

    QList<Shown> shown;

private:
    QTimer timer_;
    QPointer<QMessageBox> reading_;
    QElapsedTimer read_;
    int readMs_ = 0;
};

// A right click as the windowing system delivers it, so that the window opens the context menu.
inline QMenu* openContextMenu(QWidget* box) {
    QWidget* target = box;
    if (auto* memo = qobject_cast<QPlainTextEdit*>(box))
        target = memo->viewport();
    QWidget* top = box->window();
    QTest::mouseClick(top->windowHandle(), Qt::RightButton, {}, target->mapTo(top, QPoint(5, 5)));
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

// The menu's entry whose caption starts with `caption` ("&Paste", "&Undo"), or none.
inline QAction* menuEntry(QMenu* menu, const QString& caption) {
    for (QAction* action : menu->actions())
        if (action->text().startsWith(caption))
            return action;
    return nullptr;
}

// The main window shown and active, driven with real mouse and key events.
class WindowDriver {
public:
    explicit WindowDriver(const char* table = TestDatabase::standardTable, bool withRow = true,
                          int port = 0, const char* charset = "latin1")
        : db(table, withRow, port, charset), window(std::make_unique<Tmain>()) {
        window->show();
        QApplication::setActiveWindow(window.get());
        if (!QTest::qWaitForWindowActive(window.get()))
            qFatal("the main window did not become active");
    }

    template <class T = QWidget> T* control(const char* name) const {
        T* found = window->findChild<T*>(QString::fromLatin1(name));
        if (!found)
            qFatal("no control named %s", name);
        return found;
    }
    QWidget* focused() {
        ensureActive();
        return QApplication::focusWidget();
    }
    // What a window manager does once an error box has closed: the main window is active again.
    void ensureActive() {
        QCoreApplication::processEvents();
        if (window && QApplication::activeWindow() != window.get()) {
            QApplication::setActiveWindow(window.get());
            QCoreApplication::processEvents();
        }
    }
    QString focusName() { return focused() ? focused()->objectName() : QString("<none>"); }
    // Another X client takes the keyboard: a window of its own becomes the active one, and stays
    // so until the test activates ours again (ensureActive, or any helper that calls it).
    void activateAnotherWindow() {
        other = std::make_unique<QWidget>();
        other->show();
        QApplication::setActiveWindow(other.get());
        QCoreApplication::processEvents();
        if (QApplication::activeWindow() == window.get())
            qFatal("the main window stayed active");
    }

    // A mouse click into the control, as the operator gives it the focus.
    void click(const char* name) {
        ensureActive();
        QWidget* w = control(name);
        if (auto* memo = qobject_cast<QPlainTextEdit*>(w))
            w = memo->viewport();
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(5, 5));
    }
    // A click as the windowing system delivers it: to the window, which hands it to an open
    // popup first, and gives the focus as the click's target takes it.
    void systemClick(QWidget* target, Qt::MouseButton button = Qt::LeftButton,
                     QPoint at = QPoint(5, 5)) {
        QWidget* top = target->window();
        QTest::mouseClick(top->windowHandle(), button, {}, target->mapTo(top, at));
    }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(focused() ? focused() : window.get(), key, modifiers);
    }
    void type(const QString& text) {
        for (qsizetype at = 0; at < text.size();) {
            const QChar c = text[at];
            // One key per character: both halves of a surrogate pair come in one key event.
            const qsizetype length =
                c.isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate() ? 2
                                                                                             : 1;
            if (c.unicode() < 128)
                QTest::keyClick(focused(), char(c.unicode()));
            else // a key that produces this character on the operator's keyboard
                QTest::sendKeyEvent(QTest::Click, focused(), Qt::Key_unknown, text.mid(at, length),
                                    Qt::NoModifier);
            at += length;
        }
    }
    // Click into a box, select what it holds and type over it (an empty text clears it).
    void retype(const char* name, const QString& text) {
        click(name);
        press(Qt::Key_A, Qt::ControlModifier);
        if (text.isEmpty())
            press(Qt::Key_Delete);
        else
            type(text);
    }

    void fillConnection(const QString& port, const QString& user = {},
                        const QString& password = {}) {
        const TestServer& s = TestServer::get();
        retype("edtServidor", s.host);
        retype("edtPorta", port);
        retype("edtUsuario", user.isEmpty() ? s.admin : user);
        retype("edtSenha", user.isEmpty() ? s.adminPassword : password);
        retype("edtBanco", QString::fromLatin1(db.name()));
    }
    void connectToServer() {
        fillConnection(QString::number(db.port()));
        click("btnConectar");
    }
    // The statements the window's connection sent after its login.
    QStringList sent(unsigned long thread) {
        QStringList log = db.admin().logOf(thread);
        log.removeAll("Query: SET NAMES 'utf8mb4'");
        log.removeIf([](const QString& line) { return line.startsWith("Query: SELECT"); });
        return log;
    }

    TestDatabase db;
    ErrorBoxes errors;
    std::unique_ptr<Tmain> window;
    std::unique_ptr<QWidget> other;
};
