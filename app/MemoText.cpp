// The memo's text and the editor's: the editor's form of a text, and the line breaks the
// operator's edits keep, found by a shortest edit script over characters or else over lines.
#include "app/MemoText.h"

#include <QHash>
#include <QStringView>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

constexpr char16_t kBlockBreak = u'\u2029';

// The length of the line break that starts at `at` in `text` (0 when none does). The editor
// starts a new block at each of these, the frame marks U+FDD0 and U+FDD1 included.
qsizetype breakAt(const QString& text, qsizetype at) {
    const char16_t c = text[at].unicode();
    if (c == u'\r')
        return at + 1 < text.size() && text[at + 1] == u'\n' ? 2 : 1;
    return c == u'\n' || c == kBlockBreak || c == u'\uFDD0' || c == u'\uFDD1' ? 1 : 0;
}

// Where a line break of a text starts, and how long it is there.
struct LineBreak {
    qsizetype at, length;
};

// `original` as an editor shows it, copied a run of characters at a time, and where its line
// breaks are when `breaks` is given.
QString editorFormOf(const QString& original, std::vector<LineBreak>* breaks) {
    QString form;
    form.reserve(original.size());
    qsizetype from = 0;
    for (qsizetype i = 0; i < original.size();) {
        const qsizetype length = breakAt(original, i);
        if (!length) {
            ++i;
            continue;
        }
        form += QStringView(original).mid(from, i - from);
        form += QChar(kBlockBreak);
        if (breaks)
            breaks->push_back({i, length});
        i += length;
        from = i;
    }
    form += QStringView(original).mid(from);
    return form;
}

} // namespace

QString editorForm(const QString& original) {
    return editorFormOf(original, nullptr);
}

namespace {

// A run of equal items: a[a, a + length) equals b[b, b + length).
struct Run {
    qsizetype a, b, length;
};

// The runs of equal items that a shortest edit script from a (n items) to b (m items) keeps,
// in order: Myers's greedy search, then a walk back along the path it found. None when that
// script takes more than a thousand insertions and deletions, or the search too many steps:
// the caller then matches coarser items.
template <class Equal>
std::optional<std::vector<Run>> commonRuns(qsizetype n, qsizetype m, const Equal& equal) {
    constexpr qsizetype kMaxEdits = 1000;
    constexpr qsizetype kMaxSteps = 20'000'000;
    const qsizetype maxEdits = std::min(n + m, kMaxEdits);
    const qsizetype offset = maxEdits + 1;
    // v[offset + k]: how far along diagonal k (x - y) the paths of so many edits reach.
    std::vector<qsizetype> v(static_cast<std::size_t>(2 * maxEdits + 3), 0);
    // Before each round d, v over the diagonals -d-1 to d+1, to walk back.
    std::vector<std::vector<qsizetype>> trace;
    qsizetype steps = 0;
    for (qsizetype d = 0; d <= maxEdits; ++d) {
        trace.emplace_back(v.begin() + (offset - d - 1), v.begin() + (offset + d + 2));
        for (qsizetype k = -d; k <= d; k += 2) {
            const bool down = k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1]);
            qsizetype x = down ? v[offset + k + 1] : v[offset + k - 1] + 1;
            qsizetype y = x - k;
            const qsizetype from = x;
            while (x < n && y < m && equal(x, y)) {
                ++x;
                ++y;
            }
            steps += x - from + 1;
            v[offset + k] = x;
            if (x < n || y < m)
                continue;
            std::vector<Run> runs;
            x = n;
            y = m;
            for (qsizetype r = d; r >= 0; --r) {
                const std::vector<qsizetype>& before = trace[static_cast<std::size_t>(r)];
                const auto at = [&](qsizetype diagonal) {
                    return before[static_cast<std::size_t>(diagonal + r + 1)];
                };
                const qsizetype diagonal = x - y;
                const bool cameDown =
                    diagonal == -r || (diagonal != r && at(diagonal - 1) < at(diagonal + 1));
                const qsizetype previous = cameDown ? diagonal + 1 : diagonal - 1;
                const qsizetype previousX = at(previous), previousY = previousX - previous;
                const qsizetype length = std::min(x - previousX, y - previousY);
                if (length > 0)
                    runs.push_back({x - length, y - length, length});
                x = previousX;
                y = previousY;
            }
            std::reverse(runs.begin(), runs.end());
            return runs;
        }
        if (steps > kMaxSteps)
            break;
    }
    return std::nullopt;
}

std::vector<qsizetype> blockBreaks(QStringView text) {
    std::vector<qsizetype> at;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text[i] == kBlockBreak)
            at.push_back(i);
    return at;
}

qsizetype breaksBefore(const std::vector<qsizetype>& at, qsizetype position) {
    return std::lower_bound(at.begin(), at.end(), position) - at.begin();
}

// Where two texts differ: the span between their common start and their common end, and the
// line breaks of each text, those before and after the span included.
struct ChangedSpan {
    std::vector<qsizetype> oldAt, newAt;  // the line breaks of each text
    qsizetype prefix = 0;                 // where the span starts in both
    qsizetype oldEnd = 0, newEnd = 0;     // where it ends in each
    qsizetype head = 0, tail = 0;         // the breaks before and after it, alike in both
    qsizetype oldCount = 0, newCount = 0; // the breaks within it, in each
};

ChangedSpan changedSpan(QStringView before, QStringView edited) {
    ChangedSpan span;
    span.oldAt = blockBreaks(before);
    span.newAt = blockBreaks(edited);
    const qsizetype common = std::min(before.size(), edited.size());
    while (span.prefix < common && before[span.prefix] == edited[span.prefix])
        ++span.prefix;
    qsizetype suffix = 0;
    while (suffix < common - span.prefix &&
           before[before.size() - 1 - suffix] == edited[edited.size() - 1 - suffix])
        ++suffix;
    span.oldEnd = before.size() - suffix;
    span.newEnd = edited.size() - suffix;
    span.head = breaksBefore(span.oldAt, span.prefix);
    span.tail = std::ssize(span.oldAt) - breaksBefore(span.oldAt, span.oldEnd);
    span.oldCount = std::ssize(span.oldAt) - span.head - span.tail;
    span.newCount = std::ssize(span.newAt) - span.head - span.tail;
    return span;
}

// Keeps the span's breaks that lie in runs of characters the fewest edits leave alone; false,
// keeping none, when the edits are too many to match characters.
bool keepByCharacters(const ChangedSpan& span, QStringView a, QStringView b,
                      std::vector<qsizetype>& kept) {
    const auto runs =
        commonRuns(a.size(), b.size(), [&](qsizetype x, qsizetype y) { return a[x] == b[y]; });
    if (!runs)
        return false;
    const std::vector<qsizetype>& oldAt = span.oldAt;
    for (const Run& run : *runs) {
        const qsizetype from = span.prefix + run.a, to = from + run.length;
        for (qsizetype i = breaksBefore(oldAt, from); i < std::ssize(oldAt); ++i) {
            const qsizetype at = oldAt[static_cast<std::size_t>(i)];
            if (at >= to)
                break;
            kept[static_cast<std::size_t>(
                breaksBefore(span.newAt, at - from + span.prefix + run.b))] = i;
        }
    }
    return true;
}

// Lines of a span: line j runs from the span's start or break j - 1 to break j or its end.
std::vector<QStringView> spanLines(QStringView span, const std::vector<qsizetype>& at,
                                   qsizetype first, qsizetype count, qsizetype start) {
    std::vector<QStringView> out;
    qsizetype from = start;
    for (qsizetype j = 0; j < count; ++j) {
        const qsizetype to = at[static_cast<std::size_t>(first + j)];
        out.push_back(span.mid(from - start, to - from));
        from = to + 1;
    }
    out.push_back(span.mid(from - start));
    return out;
}

// Keeps the span's breaks beside the whole lines the fewest edits leave alone.
void keepByLines(const ChangedSpan& span, QStringView a, QStringView b,
                 std::vector<qsizetype>& kept) {
    const qsizetype head = span.head, oldCount = span.oldCount, newCount = span.newCount;
    const std::vector<QStringView> oldLines = spanLines(a, span.oldAt, head, oldCount, span.prefix);
    const std::vector<QStringView> newLines = spanLines(b, span.newAt, head, newCount, span.prefix);
    std::vector<size_t> oldHash, newHash;
    for (QStringView line : oldLines)
        oldHash.push_back(qHash(line));
    for (QStringView line : newLines)
        newHash.push_back(qHash(line));
    const auto runs =
        commonRuns(std::ssize(oldLines), std::ssize(newLines), [&](qsizetype x, qsizetype y) {
            const auto i = static_cast<std::size_t>(x);
            const auto j = static_cast<std::size_t>(y);
            return oldHash[i] == newHash[j] && oldLines[i] == newLines[j];
        });
    if (!runs)
        return; // too many changed lines: the span's breaks take the typed form
    // A kept line keeps the break after it, and, where that is still free, the one before it.
    std::vector<bool> used(span.oldAt.size());
    const auto keep = [&](qsizetype newBreak, qsizetype oldBreak) {
        auto& slot = kept[static_cast<std::size_t>(head + newBreak)];
        if (slot < 0 && !used[static_cast<std::size_t>(head + oldBreak)]) {
            slot = head + oldBreak;
            used[static_cast<std::size_t>(head + oldBreak)] = true;
        }
    };
    for (bool after : {true, false})
        for (const Run& run : *runs)
            for (qsizetype t = 0; t < run.length; ++t) {
                const qsizetype x = run.a + t, y = run.b + t;
                if (after && x < oldCount && y < newCount)
                    keep(y, x);
                else if (!after && x > 0 && y > 0)
                    keep(y - 1, x - 1);
            }
}

// For each line break of `edited`, the line break of `before` it is, or -1 for a new one:
// the breaks that the fewest insertions and deletions turning `before` into `edited` keep.
// Characters are matched where the edits are few; beyond that, whole lines.
std::vector<qsizetype> keptBreaks(QStringView before, QStringView edited) {
    const ChangedSpan span = changedSpan(before, edited);
    std::vector<qsizetype> kept(span.newAt.size(), -1);
    for (qsizetype i = 0; i < span.head; ++i)
        kept[static_cast<std::size_t>(i)] = i;
    for (qsizetype i = 0; i < span.tail; ++i)
        kept[span.newAt.size() - static_cast<std::size_t>(span.tail - i)] =
            std::ssize(span.oldAt) - span.tail + i;
    if (span.oldCount == 0 || span.newCount == 0)
        return kept;
    const QStringView a = before.mid(span.prefix, span.oldEnd - span.prefix);
    const QStringView b = edited.mid(span.prefix, span.newEnd - span.prefix);
    if (!keepByCharacters(span, a, b, kept))
        keepByLines(span, a, b, kept);
    return kept;
}

} // namespace

QString withEdits(const QString& original, const QString& edited) {
    std::vector<LineBreak> forms;
    const QString before = editorFormOf(original, &forms);
    if (before == edited)
        return original;
    const auto formOf = [&](qsizetype index) {
        const LineBreak& form = forms[static_cast<std::size_t>(index)];
        return QStringView(original).mid(form.at, form.length);
    };
    // A typed break takes the form of the text's first, where that is CR LF or CR; LF otherwise.
    QStringView typed = u"\n";
    if (!forms.empty() && (formOf(0) == u"\r\n" || formOf(0) == u"\r"))
        typed = formOf(0);

    const std::vector<qsizetype> kept = keptBreaks(before, edited);
    QString out;
    out.reserve(edited.size() + std::ssize(forms) + 1);
    qsizetype from = 0;
    std::size_t next = 0;
    bool lastTyped = false;
    for (qsizetype i = 0; i < edited.size(); ++i) {
        if (edited[i] != kBlockBreak)
            continue;
        out += QStringView(edited).mid(from, i - from);
        const qsizetype k = kept[next++];
        const QStringView form = k >= 0 ? formOf(k) : typed;
        // A lone CR and a LF side by side would read back as one CR LF, a line the operator saw
        // gone: the typed one of the two, or else the LF, is written as CR LF.
        if (out.endsWith(u'\r') && form.startsWith(u'\n'))
            out += lastTyped ? u'\n' : u'\r';
        out += form;
        lastTyped = k < 0;
        from = i + 1;
    }
    out += QStringView(edited).mid(from);
    return out;
}
