#pragma once

namespace quill {

// Ends the shared pool now: the exit hooks, then its threads stop and join. For a program (a test run) whose
// last work may still be running when main returns, so no pool thread outlives the statics it touches. Work
// posted afterwards never runs.
void endCooperativePool();

} // namespace quill
