#pragma once

#include <QString>

#include <exception>
#include <memory>

// The one kind of failure the program raises: a message for the operator, optionally wrapping
// the failure that caused it. Nothing in data/ or crypto/ catches one; the window shows it.
class Error : public std::exception {
public:
    explicit Error(QString message, std::shared_ptr<const Error> inner = nullptr);

    const QString& message() const noexcept { return message_; }
    const Error* inner() const noexcept { return inner_.get(); }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
    std::shared_ptr<const Error> inner_;
};

// A failure that only unwinds a handler: the error display shows nothing for it.
class SilentAbort : public Error {
public:
    SilentAbort() : Error(QStringLiteral("Operation aborted")) {}
};
