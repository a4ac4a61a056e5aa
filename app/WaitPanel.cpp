// WaitPanel: the waiting line and the stop button, laid out side by side.
#include "app/WaitPanel.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

WaitPanel::WaitPanel(QWidget* parent) : QFrame(parent) {
    setObjectName("pnlEspera");
    setFrameShape(QFrame::StyledPanel);
    setAccessibleName(QString::fromUtf8("Espera pelo servidor"));
    lblEspera_ = new QLabel(this);
    lblEspera_->setObjectName("lblEspera");
    lblEspera_->setWordWrap(true);
    // The line carries wording handed in by the caller; as plain text, a "<" in it is shown and
    // not read as markup.
    lblEspera_->setTextFormat(Qt::PlainText);
    btnParar_ = new QPushButton(QStringLiteral("Parar"), this);
    btnParar_->setObjectName("btnParar");
    btnParar_->setAccessibleName(QStringLiteral("Parar a espera"));
    btnParar_->setAccessibleDescription(QString::fromUtf8("Esc também para a espera"));
    btnParar_->setAutoDefault(false);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 3, 3, 3);
    row->addWidget(lblEspera_, 1);
    row->addWidget(btnParar_);
    connect(btnParar_, &QPushButton::clicked, this, &WaitPanel::stopPressed);
}

void WaitPanel::setLine(const QString& text) {
    // WindowWait calls this at every wait slice, but the seconds in the line change only once a
    // second; returning here keeps a screen reader from being told the same words again.
    if (text == lblEspera_->text())
        return;
    lblEspera_->setText(text);
    // The name is set before the event goes out, so a screen reader that asks for it in answer
    // gets the new words.
    lblEspera_->setAccessibleName(text);
    QAccessibleEvent changed(lblEspera_, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
}

QString WaitPanel::line() const {
    return lblEspera_->text();
}
