// MySQLUniProvider: the provider a connection's ProviderName names.
#pragma once

#include <QObject>

// The MySQL provider: the kind of server a connection's ProviderName names. It has no settings.
class MySQLUniProvider : public QObject {
    Q_OBJECT
public:
    explicit MySQLUniProvider(QObject* parent = nullptr) : QObject(parent) {}
    static constexpr const char* providerName = "MySQL";
};
