// WaitPanel: the strip at the foot of the window while it waits for the server: a line naming
// what it waits for, the seconds waited and the bound, and the button that stops the wait.
#pragma once

#include <QFrame>
#include <QString>

class QLabel;
class QPushButton;

class WaitPanel : public QFrame {
    Q_OBJECT
public:
    explicit WaitPanel(QWidget* parent);

    QPushButton* stopButton() const { return btnParar_; }
    // Shows the line anew; a screen reader is told when its words change.
    void setLine(const QString& text);
    QString line() const;

signals:
    void stopPressed();

private:
    QLabel* lblEspera_;
    QPushButton* btnParar_;
};
