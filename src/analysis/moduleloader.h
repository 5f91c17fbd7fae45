// Modules the program loads only when a command needs them (MPI for a study
// under a launcher, the drawing of figures), so that every other command
// starts without loading their libraries.
#pragma once

#include <string>

namespace simvane {

// Opens the module named like `builtAt` beside the program or library that
// holds this code, else at `builtAt` where the build made it, and returns the
// address of its `entry`; null with the reason in `why` when neither opens or
// has the entry. `global` makes the module's symbols visible to what it loads
// in turn. A module opened stays open to the end of the process.
void* LoadModuleEntry(const std::string& builtAt, const char* entry, bool global, std::string& why);

}  // namespace simvane
