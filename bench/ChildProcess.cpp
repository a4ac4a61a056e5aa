// Starts the bench's child processes, times them, reads their figures, and lets two step
// probes take turns at batches.
#include "ChildProcess.h"
#include "Rounds.h"

#include <QElapsedTimer>
#include <QProcess>

#include <cstdio>
#include <cstdlib>
#include <cstring>

Child runChild(const QString& program, const QStringList& arguments) {
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer timer;
    timer.start();
    child.start(program, arguments);
    child.waitForStarted();
    // Waits in slices of 10 ms at most until a whole line is there or the child has ended. The
    // second test is what lets a silent child leave the loop.
    while (!child.canReadLine() && child.state() != QProcess::NotRunning)
        child.waitForReadyRead(10);
    // Taken before the line is read and the exit awaited, so the child's shutdown isn't part of
    // the time.
    const qint64 elapsed = timer.nsecsElapsed();
    const QByteArray line = child.readLine().trimmed();
    child.waitForFinished(600000);
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        std::fprintf(stderr, "%s %s failed (exit %d): %s\n", qPrintable(program),
                     qPrintable(arguments.join(' ')), child.exitCode(),
                     child.readAllStandardError().constData());
        std::exit(2);
    }
    // A child that prints nothing is timed to its end.
    return {line.isEmpty() ? timer.nsecsElapsed() : elapsed, line};
}

QByteArray probeFigures(const QString& program, const QStringList& arguments) {
    const QByteArray line = runChild(program, arguments).line;
    // Stops here because figure() would turn an empty line into -1, which the table shows as "not
    // measured here".
    if (line.isEmpty()) {
        std::fprintf(stderr, "%s %s printed no figures\n", qPrintable(program),
                     qPrintable(arguments.join(' ')));
        std::exit(2);
    }
    return line;
}

double figure(const QByteArray& line, const char* key) {
    // The '=' belongs to the match, so a key can't match a longer one that begins with it. In
    // "cpu_ns=1500 wall_ns=2000", the key "wall_ns" skips 7 + 1 characters and gives 2000.
    for (const QByteArray& part : line.split(' '))
        if (part.startsWith(QByteArray(key) + '='))
            return part.mid(int(strlen(key)) + 1).toDouble();
    return -1;
}

// Talks to both probes line by line: each says "ready", answers every "run <count>" with a line
// that begins with "ok ", and gives its total figures once its input is closed. Any other course
// ends the bench through fail.
StepRound stepRound(const QString& program, const std::array<QStringList, 2>& sides, int round,
                    int batches, int count) {
    std::array<QProcess, 2> children;
    auto fail = [&](int i, const char* what) {
        std::fprintf(stderr, "%s %s: %s\n%s\n", qPrintable(program), qPrintable(sides[i].join(' ')),
                     what, children[i].readAllStandardError().constData());
        // std::exit doesn't destroy local objects, so the QProcess destructors won't end the
        // children; both are killed by hand.
        for (QProcess& child : children)
            child.kill();
        std::exit(2);
    };
    auto answer = [&](int i) {
        // The wait fails after ten minutes without output, or when the probe ends, so a dead probe
        // can't hang the bench.
        while (!children[i].canReadLine())
            if (!children[i].waitForReadyRead(600000))
                fail(i, "stopped answering");
        return children[i].readLine().trimmed();
    };
    // Both are started before either is waited for, so they get ready side by side.
    for (int i = 0; i < 2; ++i)
        children[i].start(program, sides[i]);
    for (int i = 0; i < 2; ++i)
        if (answer(i) != "ready")
            fail(i, "did not get ready");
    StepRound result;
    const QByteArray run = "run " + QByteArray::number(count) + "\n";
    for (int batch = 0; batch < batches; ++batch) {
        std::array<QByteArray, 2> pair;
        for (int turn = 0; turn < 2; ++turn) {
            // Swaps who goes first with each batch and each round: in round 0, batch 0 runs side 0
            // then 1, batch 1 runs side 1 then 0, and round 1 begins with side 1. Neither side
            // always has the first turn.
            const int i = (turn + batch + round) % 2;
            children[i].write(run);
            // Waits for the answer before the other probe is told to run, so batches don't
            // overlap. The result is stored by side, not by turn, as pairedRatio divides side 0 by
            // side 1.
            pair[i] = answer(i);
            if (!pair[i].startsWith("ok "))
                fail(i, "failed a batch");
        }
        result.batches.push_back(pair);
    }
    for (int i = 0; i < 2; ++i) {
        // The end of its input is the probe's sign to print its totals, so this must come before
        // the last answer is awaited.
        children[i].closeWriteChannel();
        result.figures[i] = answer(i);
        if (!children[i].waitForFinished(60000) || children[i].exitCode() != 0)
            fail(i, "failed at the end");
    }
    return result;
}

// Divides within each batch first and takes the median after, so a slow stretch that hits both
// neighbours largely cancels out. Batches of 10/20, 30/20 and 24/20 give 0.5, 1.5 and 1.2, so 1.2.
// If neither line has the key, each ratio is -1 / -1 = 1; only the figures themselves show that
// nothing was measured.
double pairedRatio(const StepRound& round, const char* key) {
    std::vector<double> ratios;
    for (const auto& pair : round.batches)
        ratios.push_back(figure(pair[0], key) / figure(pair[1], key));
    return median(ratios);
}
