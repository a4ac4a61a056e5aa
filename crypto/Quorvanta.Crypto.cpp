#include "crypto/Quorvanta.Crypto.h"

#include "common/AnsiCodePage.h"
#include "common/DecimalText.h"

#include <QCryptographicHash>

#include <cstring>
#include <vector>

namespace crypto_detail {

// Not a secret: it only fixes how far Decode shifts. Whatever encodes texts uses the same value.
const QString keyText = QStringLiteral("13");

int shiftFromKey(QStringView key) {
    const auto value = signedDecimal(key);
    if (!value || *value <= 0 || *value >= 256)
        return defaultShift;
    return *value;
}

} // namespace crypto_detail

QString TCryptoQuorvanta::MD5(const QString& texto) {
    QByteArray sevenBit(texto.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < texto.size(); ++i) {
        const char16_t unit = texto[i].unicode();
        sevenBit[i] = unit < 128 ? static_cast<char>(unit) : '?';
    }
    const QByteArray digest = QCryptographicHash::hash(sevenBit, QCryptographicHash::Md5);
    return QString::fromLatin1(digest.toHex().toUpper());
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

    const int shift = crypto_detail::shiftFromKey(crypto_detail::keyText);
    for (qsizetype i = 0; i < n; ++i)
        buffer[i] = static_cast<unsigned char>((buffer[i] - shift + 256) % 256);
    return ansi::toUnicode(QByteArrayView(reinterpret_cast<const char*>(buffer.data()), n));
}
