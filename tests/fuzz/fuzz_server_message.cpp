// A server's error text with any bytes in it: shown as it came, never interpreted.
#include "FuzzCheck.h"
#include "app/ErrorBox.h"
#include "data/Connection.h"

#include "common/AnsiCodePage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5)
        return 0;
    const QByteArray state(reinterpret_cast<const char*>(data), 5);
    QByteArray text(reinterpret_cast<const char*>(data + 5), static_cast<qsizetype>(size - 5));
    // The library hands the text over as a C string: it ends at the first NUL.
    if (const qsizetype nul = text.indexOf('\0'); nul >= 0)
        text.truncate(nul);
    for (int codePage : {1252, 65001}) {
        const Error refusal = serverRefusal(state, text, codePage);
        const QString decoded = codePage == 65001 ? QString::fromUtf8(text) : ansi::toUnicode(text);
        FUZZ_CHECK(refusal.message() == "#" + QString::fromLatin1(state) + decoded);
        FUZZ_CHECK(ErrorBox::textFor(refusal) == ErrorBox::completed(refusal.message()));
        // Without a state (a refusal in place of the greeting) the text stands alone.
        FUZZ_CHECK(serverRefusal({}, text, codePage).message() == decoded);
    }
    return 0;
}
