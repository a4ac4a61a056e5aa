// The error box's text rules and what a text field keeps of a text.
#include "FuzzCheck.h"
#include "app/ErrorBox.h"
#include "common/AnsiCodePage.h"
#include "data/Field.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // First byte: field size (0..63) and how deep the errors nest; the rest: the text.
    const int fieldSize = data[0] & 0x3F;
    const QString text = utf16Of(data + 1, size - 1);

    const QString shown = ErrorBox::completed(text);
    const bool grows = !text.isEmpty() && text.back().unicode() > u'.';
    FUZZ_CHECK(shown == (grows ? text + u'.' : text));

    // The innermost non-empty message wins; an empty one gives way to the outer.
    auto inner = std::make_shared<const Error>(text);
    const Error outer(QStringLiteral("outer"), (data[0] & 0x40) ? inner : nullptr);
    const QString expected = (data[0] & 0x40) && !text.isEmpty() ? shown : QStringLiteral("outer.");
    FUZZ_CHECK(ErrorBox::textFor(outer) == expected);

    // A single-byte code page: one byte per UTF-16 code unit, cut to the size in bytes.
    const QByteArray stored = Field::storedText(text, fieldSize, 1252);
    QByteArray form = ansi::fromUnicode(text, 1252);
    FUZZ_CHECK(form.size() == text.size());
    if (const qsizetype nul = form.indexOf('\0'); nul >= 0)
        form.truncate(nul);
    FUZZ_CHECK(stored == form.left(fieldSize));
    FUZZ_CHECK(!stored.contains('\0'));
    // What the field keeps reads back as the same characters, where the code page has them.
    FUZZ_CHECK(ansi::fromUnicode(ansi::toUnicode(stored, 1252), 1252) == stored);

    // UTF-8: the size counts characters, a surrogate pair as one, and none is split.
    const QByteArray utf8 = Field::storedText(text, fieldSize, ansi::kUtf8);
    FUZZ_CHECK(!utf8.contains('\0'));
    const QString kept = QString::fromUtf8(utf8);
    FUZZ_CHECK(kept.toUtf8() == utf8);
    FUZZ_CHECK(kept.toUcs4().size() <= fieldSize);
    QString whole = text.left(text.indexOf(QChar(0)) < 0 ? text.size() : text.indexOf(QChar(0)));
    FUZZ_CHECK(QString::fromUtf8(whole.toUtf8()).startsWith(kept));
    if (whole.toUcs4().size() <= fieldSize)
        FUZZ_CHECK(utf8 == whole.toUtf8());
    else
        FUZZ_CHECK(kept.toUcs4().size() == fieldSize);
    return 0;
}
