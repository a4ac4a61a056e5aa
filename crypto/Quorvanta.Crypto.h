#pragma once

#include <QString>

// Credential helpers. Stateless: every call stands alone and may run on any thread.
class TCryptoQuorvanta {
public:
    TCryptoQuorvanta() = delete;

    // The digest text stored in the `senha` column: MD5 of the text's 7-bit form (one byte per
    // UTF-16 code unit, "?" for every unit of 128 or more) as 32 upper-case hexadecimal digits.
    static QString MD5(const QString& texto);

    // Undoes the byte-wise shift that was added to a text's 8-bit code page form.
    static QString Decode(const QString& AValue);
};

// How Decode finds its shift; apart from the class, which has its two functions and no more.
namespace crypto_detail {

// The shift that Decode subtracts: the key text read as a decimal integer when that gives
// 1..255, the default shift otherwise.
int shiftFromKey(QStringView keyText);

extern const QString keyText;
inline constexpr int defaultShift = 7;

} // namespace crypto_detail
