/*
 * Turns the typed port into a signed 32-bit number or throws. One index moves past blanks, sign
 * and prefix; hexadecimal digits are then gathered here, while decimal text goes to signedDecimal
 * from its sign onwards.
 */
#include "app/PortText.h"

#include "common/DecimalText.h"
#include "common/Error.h"

namespace {

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    return -1;
}

} // namespace

qint32 portFromText(const QString& text) {
    const Error invalid(QStringLiteral("'%1' is not a valid integer value").arg(text));
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ')
        ++i;
    const qsizetype number = i; // where the sign, if any, stands
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';

    bool hex = false;
    if (i < n && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }
    // Empty or blank text, a lone sign and a bare prefix such as "$" or "0x" all end here.
    if (i == n)
        throw invalid;

    if (hex) {
        quint32 value = 0;
        int significant = 0;
        for (; i < n; ++i) {
            const int digit = hexDigit(text[i]);
            if (digit < 0)
                throw invalid;
            // Leading zeros are not counted, so "$0000000FF" gives 255; a ninth significant digit
            // is refused before the shift could push the top bits out of the value.
            if (significant > 0 || digit != 0)
                ++significant;
            if (significant > 8)
                throw invalid;
            value = (value << 4) | static_cast<quint32>(digit);
        }
        // Two's complement: FFFFFFFF is -1; the sign negates the pattern.
        return static_cast<qint32>(negative ? 0u - value : value);
    }

    const auto value = signedDecimal(QStringView(text).mid(number));
    if (!value)
        throw invalid;
    return *value;
}
