// The figure groups the bench measures, each in a file of its own, and what they share of the
// run: its size, the server, and the programs they start.
#pragma once

#include "BenchServer.h"
#include "Rounds.h"

#include <QString>
#include <QStringList>

#include <vector>

struct BenchRun {
    BenchServer server;
    bool quick = false;
    int rounds = 5;            // rounds per figure
    int processRounds = 5;     // for the figures that start a process per step
    int processesPerRound = 4; // start-up and the whole "Conectar": a round is their median
    QString self;              // this program, started again as a probe
    QString dir;               // where the other probe programs are
    qint64 serverPid = -1;
};

// Load and save, each step ours against the plain client's (LoadAndSave.cpp), and the probe
// process that runs one side's steps, `bench_quorvanta step ...` (StepProbe.cpp).
void addLoadAndSaveRows(const BenchRun& run, std::vector<Row>& rows);
int stepProbe(const BenchServer& s, const QStringList& args);

// Time and peak memory as the token grows (TokenSize.cpp), and the probe process for one side,
// `bench_quorvanta token-probe [plain]` (TokenProbe.cpp).
void addTokenRows(const BenchRun& run, std::vector<Row>& rows);
int tokenProbe(const BenchServer& s);
int plainTokenProbe(const BenchServer& s);

// Start-up to the window shown, and its memory (StartUp.cpp).
void addStartUpRows(const BenchRun& run, std::vector<Row>& rows);

// The whole "Conectar" as a process, against the mariadb client (ConectarAsProcess.cpp).
void addConectarRows(const BenchRun& run, std::vector<Row>& rows);
