/*
 * Reads a signed 32-bit decimal integer by accumulating digits in 64 bits.
 */
#include "common/DecimalText.h"

std::optional<qint32> signedDecimal(QStringView text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    // Empty text and a lone sign both end here.
    if (i == text.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        // Checked after every digit, so the 64-bit value cannot overflow however long the text is.
        if (value > 2147483648LL) // one past the largest, so that -2147483648 still fits
            return std::nullopt;
    }
    value = negative ? -value : value;
    // Stops "2147483648" without a minus sign, which the loop lets through.
    if (value > 2147483647LL)
        return std::nullopt;
    return static_cast<qint32>(value);
}
