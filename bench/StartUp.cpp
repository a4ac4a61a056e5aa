// Start-up: the program to its main window shown, and its resident memory then, against an
// empty Qt window and, to show what text alone costs, against a window with one label.
#include "ChildProcess.h"
#include "FigureGroups.h"

#include <cstdio>
#include <vector>

// A round is the median of a few processes of each of the three window probes, taking turns.
void addStartUpRows(const BenchRun& run, std::vector<Row>& rows) {
    std::fprintf(stderr, "measuring start-up\n");
    Row time{"start-up to window shown", "ms", {}, {}, Row::Ratio, 1.15};
    Row memory{"start-up resident memory", "MB", {}, {}, Row::Difference, 5};
    Row labelTime{"start-up to window shown, against a window with one label", "ms", {}, {}};
    Row labelMemory{"start-up resident memory, against a window with one label", "MB", {}, {}};
    labelMemory.judge = Row::Difference;
    for (int round = 0; round < run.processRounds; ++round) {
        std::vector<double> ms[3], rss[3];
        const char* programs[3] = {"window_probe_main", "window_probe_empty", "window_probe_label"};
        for (int i = 0; i < run.processesPerRound; ++i)
            for (int turn = 0; turn < 3; ++turn) {
                const int which = (turn + round + i) % 3;
                const Child c = runChild(run.dir + "/" + programs[which], {});
                ms[which].push_back(double(c.ns) / 1e6);
                rss[which].push_back(figure(c.line, "rss_kib") / 1024);
            }
        time.ours.push_back(median(ms[0]));
        time.reference.push_back(median(ms[1]));
        memory.ours.push_back(median(rss[0]));
        memory.reference.push_back(median(rss[1]));
        labelTime.ours.push_back(median(ms[0]));
        labelTime.reference.push_back(median(ms[2]));
        labelMemory.ours.push_back(median(rss[0]));
        labelMemory.reference.push_back(median(rss[2]));
        time.pairedRatios.push_back(pairedMedian(ms[0], ms[1]));
        labelTime.pairedRatios.push_back(pairedMedian(ms[0], ms[2]));
    }
    rows.push_back(time);
    rows.push_back(memory);
    rows.push_back(labelTime);
    rows.push_back(labelMemory);
}
