// A fixture for reading JSON plans against the forest example's values.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "fileio.h"
#include "modeldata.h"
#include "studyplan.h"

namespace simvane {

template <class Plan, Plan (*Reader)(std::string_view, const ModelData&)>
class PlanReading : public ::testing::Test {
protected:
    void SetUp() override {
        InitModelData(md);
        double resid = 0;
        LoadParamFileWhole(md, SIMVANE_EXAMPLES "/forest.par", resid);
    }
    Plan Read(const std::string& json) { return Reader(json, md); }
    // The message a plan is refused with; "accepted" when it is not.
    std::string Refusal(const std::string& json) {
        try {
            Read(json);
        } catch (const EPlanError& e) {
            return e.what();
        }
        return "accepted";
    }
    ModelData md;
};

}  // namespace simvane
