// The port rule against a reference written separately and as plainly as possible.
#include "FuzzCheck.h"
#include "app/PortText.h"
#include "common/Error.h"

#include <optional>
#include <string>

namespace {

// Reads the input as UTF-16 text, works out the expected number with reference(), and requires
// portFromText to agree: the same value where there is one, an Error with the exact message where
// there is none. The reference validates its characters through digitValue, where 'a' is 10 in
// base 16 but -1 in base 10.
int digitValue(char16_t c, int base) {
    int v = -1;
    if (c >= u'0' && c <= u'9')
        v = c - u'0';
    else if (c >= u'a' && c <= u'f')
        v = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F')
        v = c - u'A' + 10;
    return v < base ? v : -1;
}

std::optional<int32_t> reference(const std::u16string& text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    std::u16string rest = text.substr(i);
    int base = 10;
    if (!rest.empty() && (rest[0] == u'$' || rest[0] == u'x' || rest[0] == u'X')) {
        base = 16;
        rest = rest.substr(1);
    } else if (rest.size() >= 2 && rest[0] == u'0' && (rest[1] == u'x' || rest[1] == u'X')) {
        base = 16;
        rest = rest.substr(2);
    }
    // A sign or prefix with no digits after it, such as "-" or "0x", is no number.
    if (rest.empty())
        return std::nullopt;
    for (char16_t c : rest)
        if (digitValue(c, base) < 0)
            return std::nullopt;
    const std::size_t firstSignificant = rest.find_first_not_of(u'0');
    const std::u16string significant =
        firstSignificant == std::u16string::npos ? u"" : rest.substr(firstSignificant);
    // Leading zeros are already gone, so this bounds the value: ten decimal digits fit easily in
    // int64_t, and 4294967296 gets through here to fail the range test below.
    if (significant.size() > (base == 16 ? 8u : 10u))
        return std::nullopt;
    int64_t value = 0;
    for (char16_t c : significant)
        value = value * base + digitValue(c, base);
    if (base == 16) {
        // Hex digits are a 32-bit pattern, not a magnitude: $FFFFFFFF gives -1, and -$FFFFFFFF
        // gives 1.
        uint32_t pattern = static_cast<uint32_t>(value);
        if (negative)
            pattern = 0u - pattern;
        return static_cast<int32_t>(pattern);
    }
    if (negative)
        value = -value;
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = utf16Of(data, size);
    const std::optional<int32_t> expected = reference(text.toStdU16String());
    try {
        const int32_t port = portFromText(text);
        FUZZ_CHECK(expected.has_value());
        FUZZ_CHECK(port == *expected);
    } catch (const Error& e) {
        FUZZ_CHECK(!expected.has_value());
        FUZZ_CHECK(e.message() == "'" + text + "' is not a valid integer value");
    }
    return 0;
}
