// The table the bench prints: a row a figure, with its rounds' minimum, median and maximum,
// the ratio to the reference, the spread, the target and the status.
#pragma once

#include "Rounds.h"

#include <vector>

void printTable(const std::vector<Row>& rows);
