#pragma once

#include <QString>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

// Figures measured in rounds, and how the table judges them.

inline double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The median of the ratios of neighbours in time: a[i] / b[i].
inline double pairedMedian(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        ratios.push_back(a[i] / b[i]);
    return median(ratios);
}

// One figure, one value per round. The judged values are the ratio ours / reference, ours
// alone, or ours minus the reference; the target and the 10% agreement apply to them.
struct Row {
    enum Judge { Ratio, Ours, Difference };
    Row(QString name_, QString unit_, std::vector<double> ours_ = {},
        std::vector<double> reference_ = {}, Judge judge_ = Ratio, double limit_ = 0)
        : name(std::move(name_)), unit(std::move(unit_)), ours(std::move(ours_)),
          reference(std::move(reference_)), judge(judge_), limit(limit_) {}

    QString name;
    QString unit;
    std::vector<double> ours;
    std::vector<double> reference; // empty: no reference
    Judge judge = Ratio;
    double limit = 0; // at most this, or below it with `strict`; 0: no target
    bool strict = false;
    // Where the two sides took turns (batches of steps, or processes): per round, the median of
    // the ratios of neighbours in time. Used instead of ours / reference.
    std::vector<double> pairedRatios;

    std::vector<double> judged() const {
        if (judge == Ratio && !pairedRatios.empty())
            return pairedRatios;
        if (judge == Ours || reference.empty())
            return ours;
        std::vector<double> v;
        for (std::size_t i = 0; i < ours.size() && i < reference.size(); ++i)
            v.push_back(judge == Ratio ? (reference[i] > 0 ? ours[i] / reference[i] : 0)
                                       : ours[i] - reference[i]);
        return v;
    }
};

constexpr double kAgreement = 0.10;

// How far the rounds disagree: the range against the smallest value (against the median for a
// difference, which may be near zero).
inline double spread(const Row& row) {
    const std::vector<double> v = row.judged();
    if (v.empty())
        return 0;
    const auto [low, high] = std::minmax_element(v.begin(), v.end());
    if (*high == *low)
        return 0;
    const double base = row.judge == Row::Difference ? std::abs(median(v)) : *low;
    return base > 0 ? (*high - *low) / base : std::numeric_limits<double>::infinity();
}

// The spread as the table prints it; rounds that differ from a smallest value of 0 have no
// percentage to give.
inline QString spreadText(double spread) {
    return std::isinf(spread) ? QStringLiteral("from 0")
                              : QString::number(spread * 100, 'f', 1) + QStringLiteral(" %");
}

// What the table says of a figure: too few rounds to tell; "unstable" when its rounds disagree
// by more than 10%, whatever its target; otherwise "met" or "missed" against the target, or
// "stable" where there is none.
inline QString status(const Row& row) {
    if (row.ours.size() < 3)
        return QStringLiteral("too few rounds");
    if (spread(row) > kAgreement)
        return QStringLiteral("unstable");
    if (row.limit <= 0)
        return QStringLiteral("stable");
    const double value = median(row.judged());
    const bool met = row.strict ? value < row.limit : value <= row.limit;
    return met ? QStringLiteral("met") : QStringLiteral("missed");
}
