// Prints the bench's table in Markdown, as scripts/bench.sh shows it and docs/performance.md
// keeps it.
#include "FigureTable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

QString number(double v) {
    const double a = std::abs(v);
    // Keeps about three digits: 150.4 prints as 150, 12.34 as 12.3, 1.234 as 1.23 and 0.1234 as
    // 0.123. The size is judged before rounding, so 99.96 prints as 100.0.
    return QString::number(v, 'f', a >= 100 ? 0 : a >= 10 ? 1 : a >= 1 ? 2 : 3);
}

QString triple(const std::vector<double>& v, const QString& unit) {
    // An empty list leaves its cell blank, and minmax_element would otherwise return end iterators
    // that must not be read. For 3, 1, 2 in "ms" the result is "1.00 / 2.00 / 3.00 ms".
    if (v.empty())
        return {};
    const auto [low, high] = std::minmax_element(v.begin(), v.end());
    return number(*low) + " / " + number(median(v)) + " / " + number(*high) +
           (unit.isEmpty() ? QString() : " " + unit);
}

} // namespace

// Writes to standard output, apart from the progress messages on standard error.
void printTable(const std::vector<Row>& rows) {
    std::printf("| figure | ours | reference | ours / reference | spread | target | status |\n"
                "|---|---|---|---|---|---|---|\n");
    for (const Row& row : rows) {
        auto negative = [](const std::vector<double>& v) {
            return std::any_of(v.begin(), v.end(), [](double x) { return x < 0; });
        };
        // One negative round on either side, such as the -1 of figure() or allocationCount(),
        // marks the whole row as not measured. Rows judged by Difference skip this test.
        if (row.judge != Row::Difference && (negative(row.ours) || negative(row.reference))) {
            std::printf("| %s | n/a | n/a | | | | not measured here |\n", qPrintable(row.name));
            continue;
        }
        const double s = spread(row);
        // Beside the reference, the ratio; for memory in MB, the difference.
        QString compared;
        if (!row.reference.empty()) {
            // A copy, so that a row judged by its own figure still shows its ratio here, while the
            // spread, target and status go by the row's real judge.
            Row shown = row;
            shown.judge = row.judge == Row::Difference ? Row::Difference : Row::Ratio;
            compared = triple(shown.judged(), row.judge == Row::Difference ? row.unit : "x");
        }
        // Says that the target is for our own figure, where the ratio printed beside it could be
        // taken for the one judged.
        const QString on = row.judge == Row::Ours && !row.reference.empty() ? "ours " : "";
        // A limit of 0 means the row is only reported. A limit of 1.05 that is not strict, on a
        // row judged by Ratio, gives "<= 1.05".
        const QString target =
            row.limit > 0 ? QString("%1%2 %3%4")
                                .arg(on, row.strict ? "<" : "<=")
                                .arg(row.limit)
                                .arg(row.judge == Row::Difference ? " " + row.unit : QString())
            : on.isEmpty() ? QString("report")
                           : QString("report (ours)");
        std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", qPrintable(row.name),
                    qPrintable(triple(row.ours, row.unit)),
                    qPrintable(triple(row.reference, row.unit)), qPrintable(compared),
                    qPrintable(spreadText(s)), qPrintable(target), qPrintable(status(row)));
    }
}
