// The token box through the window as the token grows (TokenBox.cpp), measured by the probe
// program token_box_probe.
#pragma once

#include "FigureGroups.h"

void addTokenBoxRows(const BenchRun& run, std::vector<Row>& rows);
