// How the benchmark table judges a figure measured in rounds.
#include "Rounds.h"

#include <QTest>

Q_DECLARE_METATYPE(std::vector<double>)

class TstRounds : public QObject {
    Q_OBJECT
private slots:
    void status_data();
    void status();
    void spreadIsRangeOverSmallest();
    void spreadFromZero();
};

void TstRounds::status_data() {
    QTest::addColumn<std::vector<double>>("ours");
    QTest::addColumn<std::vector<double>>("reference");
    QTest::addColumn<std::vector<double>>("paired");
    QTest::addColumn<int>("judge");
    QTest::addColumn<double>("limit");
    QTest::addColumn<QString>("expected");

    const std::vector<double> none;
    QTest::newRow("ratios agree, under the target")
        << std::vector<double>{100, 101, 102} << std::vector<double>{100, 100, 100} << none
        << int(Row::Ratio) << 1.05 << "met";
    QTest::newRow("ratios agree, over the target")
        << std::vector<double>{110, 111, 112} << std::vector<double>{100, 100, 100} << none
        << int(Row::Ratio) << 1.05 << "missed";
    // A median well under the target is still not "met" when the rounds disagree.
    QTest::newRow("ratios disagree by 10.5%, median under the target")
        << std::vector<double>{90, 95, 99.45} << std::vector<double>{100, 100, 100} << none
        << int(Row::Ratio) << 1.05 << "unstable";
    QTest::newRow("ratios disagree by 9.9%")
        << std::vector<double>{90, 95, 98.9} << std::vector<double>{100, 100, 100} << none
        << int(Row::Ratio) << 1.05 << "met";
    // Both sides slowed alike in one round: the ratio still agrees.
    QTest::newRow("sides move together")
        << std::vector<double>{100, 150, 100} << std::vector<double>{100, 150, 100} << none
        << int(Row::Ratio) << 1.05 << "met";
    QTest::newRow("no target, rounds agree")
        << std::vector<double>{100, 102, 104} << std::vector<double>{50, 50, 50} << none
        << int(Row::Ratio) << 0.0 << "stable";
    QTest::newRow("no target, rounds disagree")
        << std::vector<double>{100, 102, 130} << std::vector<double>{50, 50, 50} << none
        << int(Row::Ratio) << 0.0 << "unstable";
    // Paired ratios, where the sides took turns, decide instead of ours / reference.
    QTest::newRow("paired ratios agree though the medians don't")
        << std::vector<double>{100, 130, 100} << std::vector<double>{100, 100, 130}
        << std::vector<double>{1.00, 1.01, 1.02} << int(Row::Ratio) << 1.05 << "met";
    QTest::newRow("paired ratios disagree though the medians agree")
        << std::vector<double>{100, 100, 100} << std::vector<double>{100, 100, 100}
        << std::vector<double>{0.90, 1.00, 1.02} << int(Row::Ratio) << 1.05 << "unstable";
    // A target on ours alone: the reference's rounds don't matter.
    QTest::newRow("ours alone agrees, reference doesn't")
        << std::vector<double>{2.0, 2.01, 2.02} << std::vector<double>{1, 2, 3} << none
        << int(Row::Ours) << 3.0 << "met";
    QTest::newRow("ours alone disagrees")
        << std::vector<double>{2.0, 2.5, 2.9} << std::vector<double>{1, 1, 1} << none
        << int(Row::Ours) << 3.0 << "unstable";
    // A difference is held against its median, not its smallest value.
    QTest::newRow("difference agrees")
        << std::vector<double>{25.5, 25.5, 25.6} << std::vector<double>{20, 20, 20} << none
        << int(Row::Difference) << 5.0 << "missed";
    QTest::newRow("difference disagrees")
        << std::vector<double>{24, 25, 26} << std::vector<double>{20, 20, 20} << none
        << int(Row::Difference) << 5.0 << "unstable";
    QTest::newRow("two rounds are too few")
        << std::vector<double>{100, 100} << std::vector<double>{100, 100} << none << int(Row::Ratio)
        << 1.05 << "too few rounds";
}

void TstRounds::status() {
    QFETCH(std::vector<double>, ours);
    QFETCH(std::vector<double>, reference);
    QFETCH(std::vector<double>, paired);
    QFETCH(int, judge);
    QFETCH(double, limit);
    QFETCH(QString, expected);
    Row row("figure", "µs", ours, reference, Row::Judge(judge), limit);
    row.pairedRatios = paired;
    QCOMPARE(::status(row), expected);
}

void TstRounds::spreadIsRangeOverSmallest() {
    const Row row("figure", "µs", {80, 100, 92}, {});
    QCOMPARE(spread(row), 0.25);
    QCOMPARE(median(row.judged()), 92.0);
}

// A count that was 0 in some rounds and not in others (a background flush): no percentage, and
// never taken as agreeing.
void TstRounds::spreadFromZero() {
    const Row row("fsyncs", "", {0, 0, 0.001}, {0, 0, 0}, Row::Ours);
    QVERIFY(std::isinf(spread(row)));
    QCOMPARE(spreadText(spread(row)), QStringLiteral("from 0"));
    QCOMPARE(::status(row), QStringLiteral("unstable"));
    QCOMPARE(spreadText(0.25), QStringLiteral("25.0 %"));
    QCOMPARE(spreadText(spread(Row("fsyncs", "", {0, 0, 0}, {}, Row::Ours))),
             QStringLiteral("0.0 %"));
}

QTEST_GUILESS_MAIN(TstRounds)
#include "tst_rounds.moc"
