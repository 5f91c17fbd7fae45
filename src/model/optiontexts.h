// The run options as a program gives them to a run: each value as the text
// typed into its field of the run options window, named by the command line's
// flag. The command line's flags, a study plan's options and the scripting
// packages' keyword arguments all go through here, so that each value is
// checked as the window checks it, with the same texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "stypes.h"

namespace simvane {

struct ModelData;
struct NumFormat;

// Options given in a way that cannot be run: flags that do not go together,
// a period of 0, a value out of its range. The message names the flag
// ("--error-mult must be a whole number other than 0"); the command line
// calls it a misused command line.
class EOptionMisuse : public Exception {
    using Exception::Exception;
};

struct RunOptionTexts {
    std::optional<std::string> timeStep, discreteStep, outputStep, outputOffset, repeatDrivers,
        resetStates, steadyState, steadyStateTime, writeEvery, errorMult, solver, rtol, atol;
    bool endOfRunOnly = false;
    bool holdConstant = false;
    bool noOutputFile = false;
};

// Sets the text of the option that the command line's flag names
// ("--time-step"); a switch ("--hold-constant") is on with any text and off
// without one. False for a flag that is no run option.
bool SetRunOptionText(RunOptionTexts& texts, std::string_view flag,
                      std::optional<std::string> text);

// A number typed by the user, as text to read with fmt: the full stop always
// reads, as in files, and so does the locale's own separator.
std::string TypedNumber(const std::string& text, const NumFormat& fmt);

// Sets md.options (the run options and the solver) from the texts given;
// md.time_start and md.time_stop must be set. A value the window refuses
// raises its warning (Exception); options that do not go together raise
// EOptionMisuse naming the flag. The steps are judged as the combination
// given: the time step first, with the output and discrete steps following
// it, then each step given checked against it. Then the whole set-up is
// checked (CheckWholeSetUp).
void ApplyRunOptionTexts(const RunOptionTexts& texts, ModelData& md);

// The check of a run's whole set-up (times, options, solver) in md, before
// anything runs or is written: a value out of its range raises EOptionMisuse
// naming its flag, a failed check of the options window its warning.
void CheckWholeSetUp(const ModelData& md);

}  // namespace simvane
