// TlsSettings: the MySQL clients' names for the TLS modes.
#include "data/TlsSettings.h"

QString TlsSettings::modeName(Mode mode) {
    switch (mode) {
    case Mode::Preferred:
        return QStringLiteral("PREFERRED");
    case Mode::Required:
        return QStringLiteral("REQUIRED");
    case Mode::VerifyCa:
        return QStringLiteral("VERIFY_CA");
    case Mode::VerifyIdentity:
        return QStringLiteral("VERIFY_IDENTITY");
    }
    return {};
}
