#include "Quorvanta.Crypto.h"

#include "AnsiCodePage.h"

#include <QCryptographicHash>

#include <cstring>
#include <optional>
#include <vector>

// Not a secret: it only fixes how far Decode shifts. Whatever encodes texts uses the same value.
const QString TCryptoQuorvanta::keyText = QStringLiteral("13");

namespace {

std::optional<qint64> readDecimal(QStringView text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    if (i == text.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        if (value > 2147483648LL)
            return std::nullopt;
    }
    value = negative ? -value : value;
    if (value > 2147483647LL)
        return std::nullopt;
    return value;
}

} // namespace

QString TCryptoQuorvanta::MD5(const QString& texto) {
    QByteArray sevenBit(texto.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < texto.size(); ++i) {
        const char16_t unit = texto[i].unicode();
        sevenBit[i] = unit < 128 ? static_cast<char>(unit) : '?';
    }
    const QByteArray digest = QCryptographicHash::hash(sevenBit, QCryptographicHash::Md5);
    return QString::fromLatin1(digest.toHex().toUpper());
}

int TCryptoQuorvanta::shiftFromKey(QStringView key) {
    const auto value = readDecimal(key);
    if (!value || *value <= 0 || *value >= 256)
        return defaultShift;
    return static_cast<int>(*value);
}

QString TCryptoQuorvanta::Decode(const QString& AValue) {
    const qsizetype n = AValue.size();
    if (n == 0)
        return {};
    // n + 1 zeroed bytes: the 8-bit form up to its first NUL, never more than n bytes of it.
    std::vector<unsigned char> buffer(static_cast<std::size_t>(n) + 1, 0);
    const QByteArray form = ansi::fromUnicode(AValue);
    const qsizetype nul = form.indexOf('\0');
    const qsizetype copy = std::min(nul < 0 ? form.size() : nul, n);
    std::memcpy(buffer.data(), form.constData(), static_cast<std::size_t>(copy));

    const int shift = shiftFromKey(keyText);
    for (qsizetype i = 0; i < n; ++i)
        buffer[i] = static_cast<unsigned char>((buffer[i] - shift + 256) % 256);
    return ansi::toUnicode(QByteArrayView(reinterpret_cast<const char*>(buffer.data()), n));
}
