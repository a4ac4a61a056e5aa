// MD5 and Decode on any UTF-16 text: in bounds, the digest text's form, and Decode undoing the
// shift on its input domain.
#include "FuzzCheck.h"
#include "common/AnsiCodePage.h"
#include "crypto/Quorvanta.Crypto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = utf16Of(data, size);

    const QString digest = TCryptoQuorvanta::MD5(text);
    FUZZ_CHECK(digest.size() == 32);
    for (QChar c : digest)
        FUZZ_CHECK((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'));
    // Only the 7-bit form counts: every unit of 128 or more digests as "?".
    QString sevenBit = text;
    for (QChar& c : sevenBit)
        if (c.unicode() >= 128)
            c = u'?';
    FUZZ_CHECK(TCryptoQuorvanta::MD5(sevenBit) == digest);

    const QString decoded = TCryptoQuorvanta::Decode(text);
    FUZZ_CHECK(decoded.size() == text.size());

    // The raw bytes as an 8-bit text: Decode subtracts the shift from each byte.
    const int shift = crypto_detail::shiftFromKey(crypto_detail::keyText);
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    bytes.replace('\0', '\x01');
    const QByteArray plain = ansi::fromUnicode(TCryptoQuorvanta::Decode(ansi::toUnicode(bytes)));
    FUZZ_CHECK(plain.size() == bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i)
        FUZZ_CHECK(
            static_cast<unsigned char>(plain[i]) ==
            static_cast<unsigned char>((static_cast<unsigned char>(bytes[i]) - shift + 256) % 256));
    return 0;
}
