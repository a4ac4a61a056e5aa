// The memo's text and the editor's: the editor's form of a text, the cuts of long lines into
// pieces, and the memo's line breaks as the operator's edits leave them.
#include "app/MemoText.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr char16_t kBlockBreak = u'\u2029';

// The forms a break is written in; a soft break writes nothing.
enum Form : std::uint8_t { CrLf, Cr, Lf, Paragraph, FrameStart, FrameEnd, Soft };
constexpr std::uint8_t kTyped = 0x80;
const QStringView kForms[] = {u"\r\n", u"\r", u"\n", u"\u2029", u"\uFDD0", u"\uFDD1", u""};

// The form of the line break that starts at `at` in `text`, and its length (0 when none does).
// The editor starts a new block at each of these, the frame marks U+FDD0 and U+FDD1 included.
std::pair<Form, qsizetype> breakAt(QStringView text, qsizetype at) {
    switch (text[at].unicode()) {
    case u'\r':
        return at + 1 < text.size() && text[at + 1] == u'\n' ? std::pair{CrLf, qsizetype(2)}
                                                             : std::pair{Cr, qsizetype(1)};
    case u'\n':
        return {Lf, 1};
    case kBlockBreak:
        return {Paragraph, 1};
    case u'\uFDD0':
        return {FrameStart, 1};
    case u'\uFDD1':
        return {FrameEnd, 1};
    default:
        return {Soft, 0};
    }
}

// Calls `line(from, to)` for each line of `original` and `lineBreak(form)` after each but the
// last.
template <class Line, class LineBreak>
void eachLine(QStringView original, const Line& line, const LineBreak& lineBreak) {
    qsizetype from = 0;
    for (qsizetype i = 0; i < original.size();) {
        const auto [form, length] = breakAt(original, i);
        if (!length) {
            ++i;
            continue;
        }
        line(from, i);
        lineBreak(form);
        i += length;
        from = i;
    }
    line(from, original.size());
}

} // namespace

QString editorForm(const QString& original) {
    QString form;
    form.reserve(original.size());
    eachLine(
        original, [&](qsizetype from, qsizetype to) { form += original.mid(from, to - from); },
        [&](Form) { form += QChar(kBlockBreak); });
    return form;
}

std::vector<qsizetype> pieceCuts(QStringView line, qsizetype piece) {
    std::vector<qsizetype> cuts;
    if (piece <= 0)
        return cuts;
    for (qsizetype at = piece; at < line.size(); at += piece) {
        // A character is not cut from its low surrogate or its combining marks.
        while (at < line.size() && (line[at].isLowSurrogate() || line[at].isMark()))
            ++at;
        if (at >= line.size())
            break;
        cuts.push_back(at);
    }
    return cuts;
}

QString MemoText::load(const QString& original, qsizetype piece) {
    breaks_.clear();
    done_.clear();
    redo_.clear();
    QString form;
    form.reserve(original.size() + (piece > 0 ? original.size() / piece + 1 : 0));
    eachLine(
        original,
        [&](qsizetype from, qsizetype to) {
            const QStringView line = QStringView(original).mid(from, to - from);
            qsizetype at = 0;
            for (qsizetype cut : pieceCuts(line, piece)) {
                form += line.mid(at, cut - at);
                form += QChar(kBlockBreak);
                breaks_.push_back(Soft);
                at = cut;
            }
            form += line.mid(at);
        },
        [&](Form f) {
            form += QChar(kBlockBreak);
            breaks_.push_back(f);
        });
    // A typed break takes the form of the text's first, where that is CR LF or CR; LF otherwise.
    typed_ = Break(Lf | kTyped);
    for (Break b : breaks_)
        if (b != Soft) {
            if (b == CrLf || b == Cr)
                typed_ = Break(b | kTyped);
            break;
        }
    return form;
}

bool MemoText::isSoft(qsizetype index) const {
    return (breaks_[std::size_t(index)] & ~kTyped) == Soft;
}

void MemoText::apply(qsizetype at, const std::vector<Break>& out, const std::vector<Break>& in) {
    const auto from = breaks_.begin() + at;
    breaks_.erase(from, from + qsizetype(out.size()));
    breaks_.insert(breaks_.begin() + at, in.begin(), in.end());
}

bool MemoText::changed(qsizetype before, qsizetype added, qsizetype now, bool soft, int undoSteps) {
    const qsizetype count = breakCount();
    qsizetype removed = count - now + added;
    const bool fits =
        before >= 0 && added >= 0 && before <= count && removed >= 0 && before + removed <= count;
    if (!fits) {
        // Not a change this text can hold: keep the breaks before it, and as many as still fit.
        before = std::clamp<qsizetype>(before, 0, count);
        removed = std::clamp<qsizetype>(count - now + added, 0, count - before);
        added = std::max<qsizetype>(0, now - (count - removed));
    }
    Change change{
        before, {}, std::vector<Break>(std::size_t(added), soft ? Break(Soft) : typed_), undoSteps};
    change.removed.assign(breaks_.begin() + before, breaks_.begin() + before + removed);
    apply(change.at, change.removed, change.added);
    redo_.clear();
    done_.push_back(std::move(change));
    return fits;
}

bool MemoText::undone(int undoSteps, qsizetype now) {
    const std::vector<Break> kept = breaks_;
    std::vector<Change> taken;
    while (!done_.empty() && done_.back().undoSteps > undoSteps) {
        const Change& change = done_.back();
        apply(change.at, change.added, change.removed);
        taken.push_back(std::move(done_.back()));
        done_.pop_back();
    }
    if (breakCount() != now) {
        breaks_ = kept;
        std::move(taken.rbegin(), taken.rend(), std::back_inserter(done_));
        return false;
    }
    std::move(taken.begin(), taken.end(), std::back_inserter(redo_));
    return true;
}

bool MemoText::redone(int undoSteps, qsizetype now) {
    const std::vector<Break> kept = breaks_;
    std::vector<Change> taken;
    while (!redo_.empty() && redo_.back().undoSteps <= undoSteps) {
        const Change& change = redo_.back();
        apply(change.at, change.removed, change.added);
        taken.push_back(std::move(redo_.back()));
        redo_.pop_back();
    }
    if (breakCount() != now) {
        breaks_ = kept;
        std::move(taken.rbegin(), taken.rend(), std::back_inserter(redo_));
        return false;
    }
    std::move(taken.begin(), taken.end(), std::back_inserter(done_));
    return true;
}

QString MemoText::stored(QStringView text) const {
    QString out;
    out.reserve(text.size() + breakCount());
    qsizetype from = 0;
    std::size_t next = 0;
    bool lastTyped = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != kBlockBreak)
            continue;
        out += text.mid(from, i - from);
        from = i + 1;
        const Break b = next < breaks_.size() ? breaks_[next] : typed_;
        ++next;
        const QStringView form = kForms[b & ~kTyped];
        if (form.isEmpty())
            continue;
        // A lone CR and a LF side by side would read back as one CR LF, a line the operator saw
        // gone: the typed one of the two, or else the LF, is written as CR LF.
        if (out.endsWith(u'\r') && form.startsWith(u'\n'))
            out += lastTyped ? u'\n' : u'\r';
        out += form;
        lastTyped = (b & kTyped) != 0;
    }
    out += text.mid(from);
    return out;
}

QString MemoText::plain(QStringView text, qsizetype firstBreak) const {
    QString out;
    out.reserve(text.size());
    qsizetype next = firstBreak;
    for (QChar c : text) {
        if (c != kBlockBreak) {
            out += c;
            continue;
        }
        if (next >= breakCount() || !isSoft(next))
            out += u'\n';
        ++next;
    }
    return out;
}
