// The report of `run --report`: the mass balance, the flux budget and the
// solver's statistics of a run, as readable tables.
#pragma once

#include <string>

#include "budget.h"
#include "runcontrol.h"

namespace simvane::cli {

// The three tables: the balance of each element and the budget of each pool
// with every flux over `period`, then the statistics of the whole run.
std::string RunReportText(const PeriodBudget& period, const RunStatistics& statistics);

}  // namespace simvane::cli
