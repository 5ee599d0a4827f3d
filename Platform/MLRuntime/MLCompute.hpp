#pragma once
// The model runtime's compute budget and its per-op time profile.
#include <cstdint>
#include <string>
#include <vector>

namespace quill::ml {

// Threads the runtime's kernels may use in all (default: QUILL_ML_THREADS, else the machine's cores).
// Predictions running at once share them: each gets budget / predictions-in-flight (at least one), so chunk
// workers and kernel threads never add up to more than the budget.
void setComputeThreads(int threads);
int computeThreads();
// On by default (QUILL_ML_LOAD_AWARE=0 turns it off): the budget is also capped at the cores other
// processes leave free (one-minute load average less this process's own use), so that a loaded machine
// runs fewer, busier threads instead of a team that waits for its preempted members.
void setLoadAwareThreads(bool on);

// Per-op time profile. Off by default at no cost but one branch per op; QUILL_ML_PROFILE=1 turns it on at
// start and prints each prediction's op times to stderr.
struct OpProfileEntry {
    std::string model;  // the model folder's name
    std::string op;
    int64_t calls = 0;
    double seconds = 0;
};
void setProfiling(bool on);
bool profiling();
// Totals since the last reset, by model and op, slowest first.
std::vector<OpProfileEntry> profileTotals();
// Wall seconds in which at least one prediction ran, since the last reset.
double profileBusySeconds();
void resetProfile();

}  // namespace quill::ml
