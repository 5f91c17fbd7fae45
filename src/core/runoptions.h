// The run options record, its three instances and the checks of typed values.
#pragma once

#include <cstdint>

namespace simvane {

struct TRunOptions {
    bool NormalRun = true;
    double Time_step = 1;
    double DiscreteStep = 1;
    bool RepeatDrivers = false;
    double RepeatDriveTime = 0;
    bool ResetStates = false;
    double ResetStateTime = 0;
    bool RunToSS = false;
    double SSCriteria = 0;
    double SSTime = 0;
    bool HoldStatesConstant = false;
    double OutputStep = 1;
    double OutputOffset = 0;
    bool OutputEORonly = false;
    bool OutputAnnually = false;
    double OutputAnnuallyDay = 0;
    bool AppendOutputFile = false;
    std::int32_t stepcounter = 1;
    std::int32_t outcounter = 0;
    bool OutputFile = true;
    double WriteEvery = 0;
    std::int32_t ErrorMult = 1;
    friend bool operator==(const TRunOptions&, const TRunOptions&) = default;
};

// The three instances the options window keeps: the current options read by
// the whole system, the defaults taken once at creation, and the copy taken
// each time the window is shown (Cancel restores it).
struct RunOptionsSet {
    TRunOptions FIntialRunOptions;
    TRunOptions DefaultRunOptions;
    TRunOptions RunOptions;
};

}  // namespace simvane
