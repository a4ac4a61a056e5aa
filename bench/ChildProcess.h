// The bench's child processes: a probe started, timed and read to its line of figures, and the
// rounds in which two step probes take turns.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <vector>

// One child process: the time from start to its first line of output, and that line.
struct Child {
    qint64 ns;
    QByteArray line;
};

// Runs a program to its end; a failure ends the bench.
Child runChild(const QString& program, const QStringList& arguments);

// A probe of this program: its one line of figures.
QByteArray probeFigures(const QString& program, const QStringList& arguments);

// The figure `key` of a line of figures ("key=value key=value"), or -1.
double figure(const QByteArray& line, const char* key);

// One round of a step comparison: two step probes alive at once, each in a fresh process with
// fresh connections, taking turns at batches of `count` steps so that both see the machine as
// it was over the same stretch of time. Returns each probe's figures, in the order given.
struct StepRound {
    std::array<QByteArray, 2> figures;              // each probe's figures over all its steps
    std::vector<std::array<QByteArray, 2>> batches; // each batch's, the two side by side
};

StepRound stepRound(const QString& program, const std::array<QStringList, 2>& sides, int round,
                    int batches, int count);

// The median over a round's batches of the first side's figure against the second's.
double pairedRatio(const StepRound& round, const char* key);
