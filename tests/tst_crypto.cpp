/*
 * Checks the MD5 text digest, the byte-shift decoder and the parsing of the decoder's shift
 * against fixed expectations. Qt runs a slot that has a `_data` partner once per table row, and
 * QFETCH reads that row's columns by name and type, so the two must agree. The rows share no
 * state. Text is expected to become one byte per UTF-16 unit before it is hashed or shifted, but
 * the two paths treat characters above ASCII differently.
 */
#include "common/AnsiCodePage.h"
#include "crypto/Quorvanta.Crypto.h"

#include <QRegularExpression>
#include <QtTest>

class TestCrypto : public QObject {
    Q_OBJECT
private slots:
    void md5_data();
    void md5();
    void md5OfLongInputStaysUpperCase();
    void decode_data();
    void decode();
    void decodeInvertsTheShiftOverEveryByte();
    void decodeOutsideItsDomainStaysInBounds_data();
    void decodeOutsideItsDomainStaysInBounds();
    void shiftFromKey_data();
    void shiftFromKey();
};

void TestCrypto::md5_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("digest");
    QTest::newRow("empty") << QString() << "D41D8CD98F00B204E9800998ECF8427E";
    QTest::newRow("rfc a") << "a"
                           << "0CC175B9C0F1B6A831C399E269772661";
    QTest::newRow("rfc abc") << "abc"
                             << "900150983CD24FB0D6963F7D28E17F72";
    QTest::newRow("rfc message digest") << "message digest"
                                        << "F96B697D7CB7938D525A2F31AAF161D0";
    QTest::newRow("rfc a-z") << "abcdefghijklmnopqrstuvwxyz"
                             << "C3FCD3D76192E4007DFB496CCA67E13B";
    QTest::newRow("rfc A-Za-z0-9")
        << "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
        << "D174AB98D277D9F5A5611C2C9F419D9F";
    QTest::newRow("rfc 80 digits")
        << QString("1234567890").repeated(8) << "57EDF4A22BE3C955AC49DA2E2107B67A";
    QTest::newRow("question mark") << "?"
                                   << "D1457B72C3FB323A2671125AEF3EAB5D";
    // The digest is that of the "?" row: hashing replaces the character, while decode_data expects
    // the same U+00E9 to count as byte 0xE9. Sending both through one conversion would break one
    // of the tables.
    QTest::newRow("e acute as ?") << QString(QChar(0x00E9)) << "D1457B72C3FB323A2671125AEF3EAB5D";
    QTest::newRow("euro sign as ?") << QString(QChar(0x20AC)) << "D1457B72C3FB323A2671125AEF3EAB5D";
    QTest::newRow("DEL stays a byte") << QString(QChar(0x7F)) << "83ACB6E67E50E31DB6ED341DD2DE1595";
    // Replacement goes by UTF-16 unit, not by character: this one code point is a surrogate pair
    // and so hashes as two question marks.
    QTest::newRow("outside BMP as ??")
        << QString::fromUcs4(U"\U0001F600") << "EA03FCB8C47822BCE772CF6C07D0EBBB";
    // The string has length 1, so its digest must differ from the "empty" row's; a conversion that
    // stopped at the zero would make them equal.
    QTest::newRow("U+0000 is byte 0") << QString(QChar(0)) << "93B885ADFE0DA089CDF634904FD59F71";
    QTest::newRow("unpaired high surrogate")
        << QString(QChar(0xD800)) << "D1457B72C3FB323A2671125AEF3EAB5D";
    QTest::newRow("unpaired low surrogate")
        << QString(QChar(0xDC00)) << "D1457B72C3FB323A2671125AEF3EAB5D";
}

void TestCrypto::md5() {
    QFETCH(QString, text);
    QFETCH(QString, digest);
    const QString result = TCryptoQuorvanta::MD5(text);
    QCOMPARE(result, digest);
}

void TestCrypto::md5OfLongInputStaysUpperCase() {
    static const QRegularExpression digestText("^[0-9A-F]{32}$");
    // MD5 pads with at least one byte and an 8-byte length to a multiple of 64: 55 + 1 + 8 = 64
    // fits one block, 56 needs a second. The loop checks only the form of the digest, not its
    // value.
    for (int length : {55, 56, 63, 64, 65, 1000, 100000}) {
        const QString result = TCryptoQuorvanta::MD5(QString(length, QChar(u'z')));
        QVERIFY2(digestText.match(result).hasMatch(), qPrintable(result));
    }
    // Padding boundaries: 55 and 56 bytes land on either side of the length field.
    QCOMPARE(TCryptoQuorvanta::MD5(QString(56, QChar(u'a'))), "3B0C8AC703F828B04C6C197006D17218");
}

void TestCrypto::decode_data() {
    // The key text gives the shift 13.
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("letters") << "nop"
                             << "abc";
    // Each byte drops by 13: '=' is 61 and gives 48, '0'; '-' is 45 and gives 32, the blank.
    QTest::newRow("digits and blank") << "=>-?@"
                                      << "01 23";
    QTest::newRow("exactly the shift gives byte 0") << QString(QChar(13)) << QString(QChar(0));
    // 5 - 13 = -8, which wraps modulo 256 to 248, or 0xF8.
    QTest::newRow("wrap below the shift") << QString(QChar(5)) << QString(QChar(0xF8));
    QTest::newRow("byte 1 wraps to 0xF4") << QString(QChar(1)) << QString(QChar(0xF4));
    QTest::newRow("e acute") << QString(QChar(0xE9)) << QString(QChar(0xDC));
    // The subtraction works on the code page byte, not on the Unicode value: 0x80 is 128, and 128
    // - 13 = 115, 's'.
    QTest::newRow("euro sign is 0x80") << QString(QChar(0x20AC)) << "s";
    QTest::newRow("into the 0x80 block") << QString(QChar(0x8D)) << QString(QChar(0x20AC));
}

void TestCrypto::decode() {
    QFETCH(QString, input);
    QFETCH(QString, expected);
    const QString result = TCryptoQuorvanta::Decode(input);
    QCOMPARE(result, expected);
    QCOMPARE(result.size(), input.size());
}

void TestCrypto::decodeInvertsTheShiftOverEveryByte() {
    // Taken from the key text rather than written as 13, so this test follows a changed key while
    // the rows of decode_data would not.
    const int shift = crypto_detail::shiftFromKey(crypto_detail::keyText);
    QByteArray plain, shifted;
    for (int b = 0; b < 256; ++b) {
        // With shift 13 this skips plain byte 243, since 243 + 13 = 256.
        if ((b + shift) % 256 == 0)
            continue; // a zero byte is outside Decode's input
        plain.append(static_cast<char>(b));
        shifted.append(static_cast<char>((b + shift) % 256));
    }
    // Compared as bytes, so the code page conversion must also round-trip for each value used, not
    // just the shift.
    QCOMPARE(ansi::fromUnicode(TCryptoQuorvanta::Decode(ansi::toUnicode(shifted))), plain);
}

void TestCrypto::decodeOutsideItsDomainStaysInBounds_data() {
    QTest::addColumn<QString>("input");
    QTest::newRow("NUL first") << QString(QChar(0)) + "abc";
    // The zero is joined on as a QChar because a plain literal would end at it and lose "cd".
    QTest::newRow("NUL inside") << "ab" + QString(QChar(0)) + "cd";
    QTest::newRow("surrogate pair") << QString::fromUcs4(U"x\U0001F600y");
    QTest::newRow("lone surrogate") << QString(QChar(0xDBFF));
}

void TestCrypto::decodeOutsideItsDomainStaysInBounds() {
    QFETCH(QString, input);
    // The sanitizers catch any access outside the working buffer; the length never changes.
    QCOMPARE(TCryptoQuorvanta::Decode(input).size(), input.size());
}

void TestCrypto::shiftFromKey_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("shift");
    const int fallback = crypto_detail::defaultShift;
    QTest::newRow("valid") << "42" << 42;
    QTest::newRow("plus sign") << "+42" << 42;
    QTest::newRow("lowest") << "1" << 1;
    QTest::newRow("highest") << "255" << 255;
    QTest::newRow("zero") << "0" << fallback;
    QTest::newRow("negative") << "-5" << fallback;
    // The accepted range is 1 to 255; 0 and 256 lie just outside it, and both would shift by
    // nothing modulo 256.
    QTest::newRow("too large") << "256" << fallback;
    QTest::newRow("beyond 32 bits") << "99999999999" << fallback;
    QTest::newRow("not a number") << "abc" << fallback;
    QTest::newRow("empty") << "" << fallback;
    QTest::newRow("blank before") << " 42" << fallback;
    QTest::newRow("sign only") << "-" << fallback;
    // Hexadecimal 2A is 42, which would be in range, so the fallback shows that the notation
    // itself is refused.
    QTest::newRow("hex form") << "$2A" << fallback;
    // The rows of decode_data rest on this 13; a new key text means working out their expected
    // values again.
    QTest::newRow("the key text itself") << crypto_detail::keyText << 13;
}

void TestCrypto::shiftFromKey() {
    QFETCH(QString, key);
    QFETCH(int, shift);
    QCOMPARE(crypto_detail::shiftFromKey(key), shift);
}

QTEST_APPLESS_MAIN(TestCrypto)
#include "tst_crypto.moc"
