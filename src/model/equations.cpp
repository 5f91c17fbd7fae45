/*
 * Evaluates a vegetation and soil model of carbon, nitrogen and phosphorus: from drivers,
 * parameters and states it forces and corrects the states, computes every process and the time
 * derivative of each state, and writes them into the run's tables. Catalogue tables give the name,
 * units and symbol of every entry and a pointer to its member in the working records, and
 * compile-time checks tie table order to record layout so records and plain arrays can be copied
 * byte for byte. Each evaluation runs first in plain doubles and reads the floating-point flags
 * once. Only when a flag is raised does it run again in Checked numbers, which stop at the first
 * faulting formula and name it; the model time is then added as context. Counts fills the
 * program's model definition from the catalogue, and ModelEquations reads parameters and hold
 * flags once so a run's many derivative calls reuse them.
 */
#include "equations.h"

#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "modeldata.h"
#include "numtext.h"

namespace simvane {

namespace {

// ---------------------------------------------------------------------------
// Working values of one evaluation. Each record lists its members in catalogue
// order, so the catalogue tables below can name the member of every entry.
// The records hold doubles; the checked evaluation has the same records of
// its own numbers.

template <class T>
struct DriverValuesOf {
    // Members lie in kDrivers order: EvaluateBody fills this record with a byte copy of NumDrive
    // doubles given in catalogue order, so a reordering here must be matched in kDrivers.
    T I, Ndep, Pdep, DOMdep, DrEN, DrEP, DrDOM, DrBC, DrBN, DrBP, DrVC, DrVN, DrVP, DrCWDC, DrD1C,
        DrD1N, DrD1P, DrD2C;
};
using DriverValues = DriverValuesOf<double>;

template <class T>
struct StateValuesOf {
    // Members lie in kStates order, as InCatalogueOrder proves below, so dy[i] and the i-th state
    // share one position.
    T BC, BN, BP, VC, VN, VP, CWDC, CWDN, CWDP, D1C, D1N, D1P, D2C, D2N, D2P, EN, EP;
};
using StateValues = StateValuesOf<double>;

// Every result starts as the marker of "not computed in this evaluation".
template <class T>
struct ProcessValuesOf {
    // A process left out by a branch keeps the marker: aqN and aqP while BT is 0, and PsI and PsC,
    // which no formula sets. For the Checked record the marker converts through Checked's implicit
    // constructor.
    T BT = MissingValue, BA = MissingValue, BW = MissingValue, qN = MissingValue,
      aqN = MissingValue, qP = MissingValue, aqP = MissingValue, UC = MissingValue,
      UN = MissingValue, UP = MissingValue, Ra = MissingValue, CWLC = MissingValue,
      CWLN = MissingValue, CWLP = MissingValue, LitC = MissingValue, LitN = MissingValue,
      LitP = MissingValue, NPP = MissingValue, Rg = MissingValue, ReqC = MissingValue,
      ReqN = MissingValue, ReqP = MissingValue, PsiC = MissingValue, PsiN = MissingValue,
      PsiP = MissingValue, PHI = MissingValue, CWtC = MissingValue, CWtN = MissingValue,
      CWtP = MissingValue, UmN = MissingValue, UmP = MissingValue, M1C = MissingValue,
      M1N = MissingValue, M1P = MissingValue, lambdaC = MissingValue, lambdaN = MissingValue,
      lambdaP = MissingValue, Rh1 = MissingValue, GNmin1 = MissingValue, GPmin1 = MissingValue,
      TIIC = MissingValue, TIIN = MissingValue, TIIP = MissingValue, MIIC = MissingValue,
      MIIN = MissingValue, MIIP = MissingValue, LNi = MissingValue, LPi = MissingValue,
      LDOC = MissingValue, MI = MissingValue, PsI = MissingValue, PsC = MissingValue,
      LDON = MissingValue, NetNmin = MissingValue, NetPmin = MissingValue;
};
using ProcessValues = ProcessValuesOf<double>;

// The records must hold exactly their doubles, with no padding, so that memcpy and bit_cast
// between a record and an array of NumDrive, NumState or NumParam doubles are exact.
static_assert(sizeof(DriverValues) == NumDrive * sizeof(double));
static_assert(sizeof(StateValues) == NumState * sizeof(double));
static_assert(sizeof(ParamValues) == NumParam * sizeof(double));
// memcpy and std::bit_cast both require trivially copyable types; the records are filled and read
// that way throughout.
static_assert(std::is_trivially_copyable_v<DriverValues> &&
              std::is_trivially_copyable_v<StateValues>);
// Same rule for the processes: ProcessesOn and the five-argument Derivs copy the record out as
// NumModelProcess doubles.
static_assert(sizeof(ProcessValues) == NumModelProcess * sizeof(double));

// ---------------------------------------------------------------------------
// The catalogue: the model's texts, kept here and nowhere else.

struct ModelText {
    const char* ModelName;
    const char* VersionNumber;
    const char* TimeUnit;
    const char* ContactPerson;
    const char* ContactAddress1;
    const char* ContactAddress2;
    const char* ContactAddress3;
};

// The model's identifying texts; Counts copies each one into the run's model definition.
constexpr ModelText kModel{"KAPO", "1.0.0", "years", "Vennick", "Fernholm", "Ostrel", "Quarrendon"};

template <class Values>
struct Entry {
    const char* name;
    const char* units;
    const char* symbol;
    // Pointer to the record member the entry describes, so code can reach a member by catalogue
    // index, as ReadParams, ForcedStates and InCatalogueOrder do.
    double Values::*field;
};

struct ProcessEntry {
    const char* name;
    const char* units;
    const char* symbol;
    // How many consecutive kParams entries belong to this process; the slices follow process
    // order, and the counts must sum to NumParam.
    std::int32_t parameters;
    ProcessType ptype;
    double ProcessValues::*field;
};

using enum ProcessType;

// Order fixes the state's table row, its derivative slot dy[i] and its member position; the
// meanings table and the static checks below follow it.
constexpr Entry<StateValues> kStates[NumState] = {
    {"Vegetation C", "g C m-2", "BC", &StateValues::BC},
    {"Vegetation N", "g N m-2", "BN", &StateValues::BN},
    {"Vegetation P", "g P m-2", "BP", &StateValues::BP},
    {"Effort C", "fraction", "VC", &StateValues::VC},
    {"Effort N", "fraction", "VN", &StateValues::VN},
    {"Effort P", "fraction", "VP", &StateValues::VP},
    {"CWD C", "g C m-2", "CWDC", &StateValues::CWDC},
    {"CWD N", "g N m-2", "CWDN", &StateValues::CWDN},
    {"CWD P", "g P m-2", "CWDP", &StateValues::CWDP},
    {"SOM1 C", "g C m-2", "D1C", &StateValues::D1C},
    {"SOM1 N", "g N m-2", "D1N", &StateValues::D1N},
    {"SOM1 P", "g P m-2", "D1P", &StateValues::D1P},
    {"SOM2 C", "g C m-2", "D2C", &StateValues::D2C},
    {"SOM2 N", "g N m-2", "D2N", &StateValues::D2N},
    {"SOM2 P", "g P m-2", "D2P", &StateValues::D2P},
    {"Available N", "g N m-2", "EN", &StateValues::EN},
    {"Available P", "g P m-2", "EP", &StateValues::EP},
};

// Order is the order of the driver table's rows that ReadDrivers copies, and of DriverValuesOf's
// members.
constexpr Entry<DriverValues> kDrivers[NumDrive] = {
    {"Average light", "umol m-2 sec-1", "I", &DriverValues::I},
    {"N deposition", "g N m-2 year-1", "Ndep", &DriverValues::Ndep},
    {"P weathering and dep", "g P m-2 year-1", "Pdep", &DriverValues::Pdep},
    {"DOM dep", "g C m-2 year-1", "DOMdep", &DriverValues::DOMdep},
    {"Drive EN", "g N m-2", "DrEN", &DriverValues::DrEN},
    {"Drive EP", "g P m-2", "DrEP", &DriverValues::DrEP},
    {"Drive DOM", "g C m-2", "DrDOM", &DriverValues::DrDOM},
    {"Drive Vegetation C", "g C m-2", "DrBC", &DriverValues::DrBC},
    {"Drive Vegetation N", "g N m-2", "DrBN", &DriverValues::DrBN},
    {"Drive Vegetation P", "g P m-2", "DrBP", &DriverValues::DrBP},
    {"Drive Effort C", "fraction", "DrVC", &DriverValues::DrVC},
    {"Drive Effort N", "fraction", "DrVN", &DriverValues::DrVN},
    {"Drive Effort P", "fraction", "DrVP", &DriverValues::DrVP},
    {"Drive CWD C", "g C m-2", "DrCWDC", &DriverValues::DrCWDC},
    {"Drive SOM1 C", "g C m-2", "DrD1C", &DriverValues::DrD1C},
    {"Drive SOM1 N", "g N m-2", "DrD1N", &DriverValues::DrD1N},
    {"Drive SOM1 P", "g P m-2", "DrD1P", &DriverValues::DrD1P},
    {"Drive SOM2 C", "g C m-2", "DrD2C", &DriverValues::DrD2C},
};

// The parameters column slices kParams in order: BT takes qC (1), BA takes BAmax and gamma (2), BW
// none, qN takes qNL, qNW, qNR (3); 1 + 2 + 0 + 3 = 6 leaves qPL, qPW, qPR as parameters 7 to 9
// for qP.
constexpr ProcessEntry kProcesses[NumModelProcess] = {
    {"Total biomass", "g DW m-2", "BT", 1, ptGroup1, &ProcessValues::BT},
    {"Active Biomass", "g DW m-2", "BA", 2, ptGroup2, &ProcessValues::BA},
    {"Woody biomass", "g DW m-2", "BW", 0, ptGroup3, &ProcessValues::BW},
    {"Biomass opt N conc", "g N g-1 DW", "qN", 3, ptGroup4, &ProcessValues::qN},
    {"Biomass act N conc", "g N g-1 DW", "aqN", 0, ptGroup1, &ProcessValues::aqN},
    {"Biomass opt P conc", "g P g-1 DW", "qP", 3, ptGroup5, &ProcessValues::qP},
    {"Biomass act P conc", "g P g-1 DW", "aqP", 0, ptGroup1, &ProcessValues::aqP},
    {"Plant C Uptake", "g C m-2 year-1", "UC", 5, ptGroup1, &ProcessValues::UC},
    {"Plant N uptake", "g N m-2 year-1", "UN", 2, ptGroup2, &ProcessValues::UN},
    {"Plant P uptake", "g P m-2 year-1", "UP", 2, ptGroup3, &ProcessValues::UP},
    {"Plant metabol resp", "g C m-2 year-1", "Ra", 1, ptGroup4, &ProcessValues::Ra},
    {"Coarse Litter C", "g C m-2 year-1", "CWLC", 4, ptGroup5, &ProcessValues::CWLC},
    {"Coarse Litter N", "g N m-2 year-1", "CWLN", 0, ptGroup1, &ProcessValues::CWLN},
    {"Coarse Litter P", "g P m-2 year-1", "CWLP", 0, ptGroup2, &ProcessValues::CWLP},
    {"Litter C", "g C m-2 year-1", "LitC", 3, ptGroup3, &ProcessValues::LitC},
    {"Litter N", "g N m-2 year-1", "LitN", 3, ptGroup4, &ProcessValues::LitN},
    {"Litter P", "g P m-2 year-1", "LitP", 3, ptGroup5, &ProcessValues::LitP},
    {"Net Primary Prod", "g C m-2 year-1", "NPP", 0, ptGroup1, &ProcessValues::NPP},
    {"Growth respiration", "g C m-2 year-1", "Rg", 1, ptGroup2, &ProcessValues::Rg},
    {"Requirement C", "g C m-2 year-1", "ReqC", 2, ptGroup3, &ProcessValues::ReqC},
    {"Requirement N", "g N m-2 year-1", "ReqN", 1, ptGroup4, &ProcessValues::ReqN},
    {"Requirement P", "g P m-2 year-1", "ReqP", 1, ptGroup5, &ProcessValues::ReqP},
    {"Req uptake ratio C", "none", "PsiC", 0, ptGroup1, &ProcessValues::PsiC},
    {"Req uptake ratio N", "none", "PsiN", 0, ptGroup2, &ProcessValues::PsiN},
    {"Req uptake ratio P", "none", "PsiP", 0, ptGroup3, &ProcessValues::PsiP},
    {"Geo mean req", "none", "PHI", 1, ptGroup4, &ProcessValues::PHI},
    {"CW turnover C", "g C m-2 year-1", "CWtC", 1, ptGroup5, &ProcessValues::CWtC},
    {"CW turnover N", "g N m-2 year-1", "CWtN", 1, ptGroup1, &ProcessValues::CWtN},
    {"CW turnover P", "g P m-2 year-1", "CWtP", 1, ptGroup2, &ProcessValues::CWtP},
    {"Microb N uptake", "g N m-2 year-1", "UmN", 3, ptGroup3, &ProcessValues::UmN},
    {"Microb P uptake", "g P m-2 year-1", "UmP", 3, ptGroup4, &ProcessValues::UmP},
    {"Microb C use", "g C m-2 year-1", "M1C", 2, ptGroup5, &ProcessValues::M1C},
    {"Microb N use", "g N m-2 year-1", "M1N", 1, ptGroup1, &ProcessValues::M1N},
    {"Microb P use", "g P m-2 year-1", "M1P", 1, ptGroup2, &ProcessValues::M1P},
    {"Microb C eff", "none", "lambdaC", 1, ptGroup3, &ProcessValues::lambdaC},
    {"Microb N eff", "none", "lambdaN", 0, ptGroup4, &ProcessValues::lambdaN},
    {"Microb P eff", "none", "lambdaP", 0, ptGroup5, &ProcessValues::lambdaP},
    {"Phase I resp", "g C m-2 year-1", "Rh1", 0, ptGroup1, &ProcessValues::Rh1},
    {"Gross N min I", "g N m-2 year-1", "GNmin1", 0, ptGroup2, &ProcessValues::GNmin1},
    {"Gross P min I", "g P m-2 year-1", "GPmin1", 0, ptGroup3, &ProcessValues::GPmin1},
    {"PhsI to II C flux", "g C m-2 year-1", "TIIC", 1, ptGroup4, &ProcessValues::TIIC},
    {"PhsI to II N flux", "g N m-2 year-1", "TIIN", 0, ptGroup5, &ProcessValues::TIIN},
    {"PhsI to II P flux", "g P m-2 year-1", "TIIP", 0, ptGroup1, &ProcessValues::TIIP},
    {"PhsII C min", "g C m-2 year-1", "MIIC", 1, ptGroup2, &ProcessValues::MIIC},
    {"PhsII N min", "g N m-2 year-1", "MIIN", 0, ptGroup3, &ProcessValues::MIIN},
    {"PhsII P min", "g P m-2 year-1", "MIIP", 0, ptGroup4, &ProcessValues::MIIP},
    {"Avail N leach", "g N m-2 year-1", "LNi", 1, ptGroup5, &ProcessValues::LNi},
    {"Avail P leach", "g P m-2 year-1", "LPi", 1, ptGroup1, &ProcessValues::LPi},
    {"DOC loss", "g C m-2 year-1", "LDOC", 2, ptGroup1, &ProcessValues::LDOC},
    {"Moisture index", "none", "MI", 2, ptGroup1, &ProcessValues::MI},
    {"Ps light", "g C m-2 yr-1", "PsI", 0, ptGroup1, &ProcessValues::PsI},
    {"Ps C", "g C m-2 yr-1", "PsC", 0, ptGroup1, &ProcessValues::PsC},
    {"DON loss", "g N m-2 year-1", "LDON", 0, ptGroup2, &ProcessValues::LDON},
    {"Net N min", "g N m-2 yr-1", "NetNmin", 0, ptGroup3, &ProcessValues::NetNmin},
    {"Net P min", "g P m-2 yr-1", "NetPmin", 0, ptGroup4, &ProcessValues::NetPmin},
};

// The parameters in table order: the consecutive slices of the processes above.
constexpr Entry<ParamValues> kParams[NumParam] = {
    {"Biomass C concentration", "g C g-1 DW", "qC", &ParamValues::qC},
    {"Maximum BA", "g C m-2", "BAmax", &ParamValues::BAmax},
    {"BA:BC at low BC", "none", "gamma", &ParamValues::gamma},
    {"Leaf N concentration", "g N g-1 DW", "qNL", &ParamValues::qNL},
    {"Woody N concentration", "g N g-1 DW", "qNW", &ParamValues::qNW},
    {"Root N concentration", "g N g-1 DW", "qNR", &ParamValues::qNR},
    {"Leaf P concentration", "g P g-1 DW", "qPL", &ParamValues::qPL},
    {"Woody P concentration", "g P g-1 DW", "qPW", &ParamValues::qPW},
    {"Root P concentration", "g P g-1 DW", "qPR", &ParamValues::qPR},
    {"sec to year scaling", "sec year-1", "ScC", &ParamValues::ScC},
    {"Max photosynthesis", "g C m-2 leaf sec-1", "Pmax", &ParamValues::Pmax},
    {"Quantum Yield", "g C umol-1", "E0", &ParamValues::E0},
    {"Beers constant", "m2 m-2", "kI", &ParamValues::kI},
    {"Leaf mass per area", "g DW m-2 leaf", "LMA", &ParamValues::LMA},
    {"Max N uptake", "g N m-2 year-1 g-1 DW", "UNmax", &ParamValues::UNmax},
    {"plant N halfsat", "g N m-2", "kN", &ParamValues::kN},
    {"Max P uptake", "g P m-2 year-1 g-1 DW", "UPmax", &ParamValues::UPmax},
    {"plant P halfsat", "g P m-2", "kP", &ParamValues::kP},
    {"resp coef", "g C g-1 N year-1", "rm", &ParamValues::rm},
    {"Coarse litter rate", "year-1", "CtoW", &ParamValues::CtoW},
    {"selfthinning rate", "year-1", "STr", &ParamValues::STr},
    {"selfthinning exp", "m2 g-1 DW", "STe", &ParamValues::STe},
    {"selfthinning bio", "g DW m-2", "STB", &ParamValues::STB},
    {"Leaf turnover", "year-1", "toL", &ParamValues::toL},
    {"Woody turnover", "year-1", "toW", &ParamValues::toW},
    {"Root turnover", "year-1", "toR", &ParamValues::toR},
    {"Leaf lit N conc", "g N g-1 DW", "LqNL", &ParamValues::LqNL},
    {"Woody lit N conc", "g N g-1 DW", "LqNW", &ParamValues::LqNW},
    {"Root lit N conc", "g N g-1 DW", "LqNR", &ParamValues::LqNR},
    {"Leaf lit P conc", "g P g-1 DW", "LqPL", &ParamValues::LqPL},
    {"Woody lit P conc", "g P g-1 DW", "LqPW", &ParamValues::LqPW},
    {"Root lit P conc", "g P g-1 DW", "LqPR", &ParamValues::LqPR},
    {"Growth resp coef", "year-1", "rgr", &ParamValues::rgr},
    {"Req exp", "none", "eta", &ParamValues::eta},
    {"C gain", "none", "Cg", &ParamValues::Cg},
    {"N gain", "none", "Ng", &ParamValues::Ng},
    {"P gain", "none", "Pg", &ParamValues::Pg},
    {"acclimation rate", "year-1", "a", &ParamValues::a},
    {"CW turnover rate", "year-1", "CWto", &ParamValues::CWto},
    {"CW C:N ratio", "g C g-1 N", "CWCN", &ParamValues::CWCN},
    {"CW C:P ratio", "g C g-1 P", "CWCP", &ParamValues::CWCP},
    {"Microb N up coef", "g N g-1 C year-1", "alphaN", &ParamValues::alphaN},
    {"microb N halfsat", "g N m-2", "kmN", &ParamValues::kmN},
    {"Mocrob C:N", "g C g-1 N", "CNm", &ParamValues::CNm},
    {"Microb P up coef", "g P g-1 C year-1", "alphaP", &ParamValues::alphaP},
    {"microb P halfsat", "g P m-2", "kmP", &ParamValues::kmP},
    {"Mocrob C:P", "g C g-1 P", "CPm", &ParamValues::CPm},
    {"Org C use coef", "year-1", "PsiC1", &ParamValues::PsiC1},
    {"DOC prod rate", "year-1", "rPDOC", &ParamValues::rPDOC},
    {"Org N use coef", "year-1", "PsiN1", &ParamValues::PsiN1},
    {"Org P use coef", "year-1", "PsiP1", &ParamValues::PsiP1},
    {"max Microb C eff", "none", "epsilonC", &ParamValues::epsilonC},
    {"PhsI to II rate const", "year-1", "aTII", &ParamValues::aTII},
    {"PhsII min rate const", "year-1", "aMII", &ParamValues::aMII},
    {"EN loss par", "year-1", "rLNi", &ParamValues::rLNi},
    {"EP loss par", "year-1", "rLPi", &ParamValues::rLPi},
    {"DOM C:N", "g C  g-1 N", "qDOM", &ParamValues::qDOM},
    {"DOC loss par", "year-1", "rLDOC", &ParamValues::rLDOC},
    {"intercept", "none", "aMI", &ParamValues::aMI},
    {"quad slope", "yr2 m4 g-2 C", "bMI", &ParamValues::bMI},
};

// ---------------------------------------------------------------------------
// What each entry means, in the catalogue's order: one line each, from the
// equations below.

struct Meaning {
    // Must equal the symbol of the catalogue entry at the same index; MeaningsMatch enforces it at
    // compile time.
    const char* symbol;
    const char* text;
};

// One meaning per state, in kStates order; ModelReference pairs them by index.
constexpr Meaning kStateMeanings[NumState] = {
    {"BC", "Carbon in the vegetation; gains the uptake UC and loses LitC, CWLC, Ra and Rg."},
    {"BN", "Nitrogen in the vegetation; gains the uptake UN and loses the litter LitN and CWLN."},
    {"BP", "Phosphorus in the vegetation; gains the uptake UP and loses the litter LitP and CWLP."},
    {"VC",
     "Share of the vegetation's effort spent on acquiring carbon (leaves); the three efforts "
     "are scaled to sum to 1 and change as ln(PsiC PHI) a VC."},
    {"VN",
     "Share of the effort spent on acquiring nitrogen (roots); changes as ln(PsiN PHI) a VN."},
    {"VP",
     "Share of the effort spent on acquiring phosphorus (roots); changes as ln(PsiP PHI) a "
     "VP."},
    {"CWDC",
     "Carbon in coarse woody debris; gains the coarse litter CWLC and loses the turnover "
     "CWtC to SOM1."},
    {"CWDN", "Nitrogen in coarse woody debris; gains CWLN and loses the turnover CWtN to SOM1."},
    {"CWDP", "Phosphorus in coarse woody debris; gains CWLP and loses the turnover CWtP to SOM1."},
    {"D1C",
     "Carbon in soil organic matter 1, the phase the microbes use; gains LitC, DOMdep and "
     "CWtC and loses TIIC, Rh1 and LDOC."},
    {"D1N",
     "Nitrogen in SOM1; gains DOMdep / qDOM, LitN, CWtN and the microbial uptake UmN and "
     "loses TIIN, GNmin1 and LDON."},
    {"D1P",
     "Phosphorus in SOM1; gains CWtP, LitP and the microbial uptake UmP and loses TIIP and "
     "GPmin1."},
    {"D2C",
     "Carbon in soil organic matter 2, the stabilised phase; gains TIIC from SOM1 and loses "
     "its mineralisation MIIC."},
    {"D2N", "Nitrogen in SOM2; gains TIIN and loses MIIN to available N."},
    {"D2P", "Phosphorus in SOM2; gains TIIP and loses MIIP to available P."},
    {"EN",
     "Available (mineral) nitrogen in the soil; gains GNmin1, Ndep and MIIN and loses UmN, "
     "UN and the leaching LNi."},
    {"EP",
     "Available (mineral) phosphorus in the soil; gains GPmin1, Pdep and MIIP and loses UmP, "
     "UP and the leaching LPi."},
};

// One meaning per driver, in kDrivers order.
constexpr Meaning kDriverMeanings[NumDrive] = {
    {"I", "Light; drives the carbon uptake UC."},
    {"Ndep", "Nitrogen deposition, added to available N (dENdt)."},
    {"Pdep", "Phosphorus from weathering and deposition, added to available P (dEPdt)."},
    {"DOMdep",
     "Deposited dissolved organic matter: its carbon enters SOM1 C (dD1Cdt) and "
     "DOMdep / qDOM enters SOM1 N (dD1Ndt); it brings no phosphorus."},
    {"DrEN",
     "Forcing: a value above 0 replaces available N (EN) in every equation and becomes "
     "its stored value; 0 or less leaves EN alone."},
    {"DrEP", "Forcing: a value above 0 replaces available P (EP); 0 or less leaves it alone."},
    {"DrDOM",
     "Named for forcing dissolved organic matter, but no state is DOM and no equation "
     "reads it."},
    {"DrBC", "Forcing: a value above 0 replaces vegetation C (BC); 0 or less leaves it alone."},
    {"DrBN", "Forcing: a value above 0 replaces vegetation N (BN); 0 or less leaves it alone."},
    {"DrBP", "Forcing: a value above 0 replaces vegetation P (BP); 0 or less leaves it alone."},
    {"DrVC",
     "Forcing: a value above 0 replaces the carbon effort (VC) before the efforts are "
     "scaled to sum to 1."},
    {"DrVN",
     "Forcing: a value above 0 replaces the nitrogen effort (VN) before the efforts are "
     "scaled to sum to 1."},
    {"DrVP",
     "Forcing: a value above 0 replaces the phosphorus effort (VP) before the efforts are "
     "scaled to sum to 1."},
    {"DrCWDC",
     "Forcing: a value above 0 replaces CWD C and sets CWD N to it / CWCN and CWD P to "
     "it / CWCP."},
    {"DrD1C", "Forcing: a value above 0 replaces SOM1 C (D1C); 0 or less leaves it alone."},
    {"DrD1N", "Forcing: a value above 0 replaces SOM1 N (D1N); 0 or less leaves it alone."},
    {"DrD1P", "Forcing: a value above 0 replaces SOM1 P (D1P); 0 or less leaves it alone."},
    {"DrD2C",
     "Forcing: a value above 0 replaces SOM2 C and sets SOM2 N to it / CNm and SOM2 P to "
     "it / CPm."},
};

// One meaning per process, in kProcesses order.
constexpr Meaning kProcessMeanings[NumModelProcess] = {
    {"BT", "Total biomass as dry weight: BC / qC."},
    {"BA",
     "Active biomass (leaves and roots): gamma BAmax BT / (gamma BT + BAmax), a saturating "
     "share of BT."},
    {"BW", "Woody biomass: BT - BA."},
    {"qN",
     "Optimum N concentration of the biomass: the leaf, wood and root concentrations "
     "weighted by VC BA, BW and (VN + VP) BA."},
    {"aqN", "Actual N concentration of the biomass: BN / BT (-999 while BT is 0)."},
    {"qP", "Optimum P concentration of the biomass, weighted as qN."},
    {"aqP", "Actual P concentration of the biomass: BP / BT (-999 while BT is 0)."},
    {"UC",
     "Carbon uptake by photosynthesis of a canopy of leaf biomass VC BA under light I "
     "(Pmax, E0, kI, LMA, ScC); input of C to BC."},
    {"UN", "Nitrogen uptake from available N: BA UNmax VN EN / (EN + kN); moves N from EN to BN."},
    {"UP",
     "Phosphorus uptake from available P: BA UPmax VP EP / (EP + kP); moves P from EP to BP."},
    {"Ra",
     "Maintenance respiration, rm times the N the tissues hold at their optimum "
     "concentrations; C lost from BC."},
    {"CWLC",
     "Coarse litter C: wood turnover CtoW plus self-thinning (STr, STe, STB) times BC BW / "
     "BT; moves C from BC to CWD C."},
    {"CWLN", "Coarse litter N: CWLC / CWCN, from BN to CWD N."},
    {"CWLP", "Coarse litter P: CWLC / CWCP, from BP to CWD P."},
    {"LitC", "Fine litter C from leaf, wood and root turnover (toL, toW, toR); from BC to SOM1 C."},
    {"LitN",
     "Fine litter N at the litter concentrations LqNL, LqNW, LqNR scaled by aqN / qN; from "
     "BN to SOM1 N."},
    {"LitP",
     "Fine litter P at the litter concentrations LqPL, LqPW, LqPR scaled by aqP / qP; from "
     "BP to SOM1 P."},
    {"NPP", "Net primary production: (UC - Ra) / (1 + rgr)."},
    {"Rg", "Growth respiration: rgr NPP in single precision, not below 0; C lost from BC."},
    {"ReqC",
     "Carbon the vegetation needs: its litter C scaled by how far its N and P "
     "concentrations lie from optimum (eta, Cg, rgr), plus Ra."},
    {"ReqN",
     "Nitrogen the vegetation needs to replace its litter N at optimum concentration (eta, "
     "Ng)."},
    {"ReqP",
     "Phosphorus the vegetation needs to replace its litter P at optimum concentration "
     "(eta, Pg)."},
    {"PsiC",
     "Requirement-to-uptake ratio of carbon, (10 ReqC + UC) / (10 UC + ReqC): above 1 when "
     "carbon is short."},
    {"PsiN", "Requirement-to-uptake ratio of nitrogen: above 1 when nitrogen is short."},
    {"PsiP", "Requirement-to-uptake ratio of phosphorus: above 1 when phosphorus is short."},
    {"PHI",
     "Geometric mean of the inverse ratios weighted by the efforts; an effort grows while "
     "its ratio times PHI is above 1."},
    {"CWtC", "Turnover of coarse woody debris C to SOM1: CWto MI CWDC."},
    {"CWtN", "Turnover of coarse woody debris N to SOM1: CWto MI CWDN."},
    {"CWtP", "Turnover of coarse woody debris P to SOM1: CWto MI CWDP."},
    {"UmN",
     "Microbial uptake of available N into SOM1, faster the higher SOM1's C:N (alphaN, kmN, "
     "CNm)."},
    {"UmP",
     "Microbial uptake of available P into SOM1, faster the higher SOM1's C:P (alphaP, kmP, "
     "CPm)."},
    {"M1C", "Carbon the microbes use from SOM1: (rPDOC D1N + PsiC1) D1C MI."},
    {"M1N", "Nitrogen the microbes use: from SOM1 (rPDOC, qDOM, PsiN1) plus their uptake UmN."},
    {"M1P", "Phosphorus the microbes use: PsiP1 MI D1P plus their uptake UmP."},
    {"lambdaC",
     "Share of the carbon used that the microbes keep (at most epsilonC), set by the "
     "C:N:P of what they use."},
    {"lambdaN", "Share of the nitrogen used that the microbes keep."},
    {"lambdaP", "Share of the phosphorus used that the microbes keep."},
    {"Rh1", "Microbial respiration of SOM1: (1 - lambdaC) M1C; C lost from the system."},
    {"GNmin1", "Gross N mineralisation of SOM1: (1 - lambdaN) M1N, from SOM1 N to available N."},
    {"GPmin1", "Gross P mineralisation of SOM1: (1 - lambdaP) M1P, from SOM1 P to available P."},
    {"TIIC", "Transfer of SOM1 C to SOM2: aTII MI D1C."},
    {"TIIN", "Transfer of SOM1 N to SOM2: TIIC / CNm."},
    {"TIIP", "Transfer of SOM1 P to SOM2: TIIC / CPm."},
    {"MIIC", "Mineralisation of SOM2 C: aMII MI D2C; C lost from the system."},
    {"MIIN", "Mineralisation of SOM2 N to available N: MIIC / CNm."},
    {"MIIP", "Mineralisation of SOM2 P to available P: MIIC / CPm."},
    {"LNi", "Leaching of available N: rLNi MI EN; N lost from the system."},
    {"LPi", "Leaching of available P: rLPi MI EP; P lost from the system."},
    {"LDOC", "Loss of dissolved organic C from SOM1: rLDOC MI D1C D1N; C lost from the system."},
    {"MI",
     "Moisture index aMI - bMI UC^2: one factor on every soil rate (turnover, microbial use, "
     "transfer, mineralisation, leaching)."},
    {"PsI", "Light-limited photosynthesis: never computed, always -999."},
    {"PsC", "Carbon-limited photosynthesis: never computed, always -999."},
    {"LDON", "Loss of dissolved organic N from SOM1: LDOC / qDOM; N lost from the system."},
    {"NetNmin", "Net N mineralisation of SOM1: GNmin1 - UmN."},
    {"NetPmin", "Net P mineralisation of SOM1: GPmin1 - UmP."},
};

// One meaning per parameter, in kParams order.
constexpr Meaning kParamMeanings[NumParam] = {
    {"qC", "Carbon per dry weight of biomass; BT = BC / qC."},
    {"BAmax", "Limit of the active biomass BA at high total biomass."},
    {"gamma", "Share of the total biomass that is active while biomass is low (BA)."},
    {"qNL", "Optimum N concentration of leaves (qN, Ra)."},
    {"qNW", "Optimum N concentration of wood (qN, Ra)."},
    {"qNR", "Optimum N concentration of roots (qN, Ra)."},
    {"qPL", "Optimum P concentration of leaves (qP)."},
    {"qPW", "Optimum P concentration of wood (qP)."},
    {"qPR", "Optimum P concentration of roots (qP)."},
    {"ScC", "Seconds per year: turns the per-second photosynthesis into a yearly uptake (UC)."},
    {"Pmax", "Maximum photosynthesis per leaf area (UC)."},
    {"E0", "Carbon fixed per unit of light at low light (UC)."},
    {"kI", "Light extinction coefficient of the canopy (UC)."},
    {"LMA", "Leaf dry weight per leaf area: turns leaf biomass into leaf area (UC)."},
    {"UNmax", "Maximum N uptake per gram of active biomass (UN)."},
    {"kN", "Available N at which the plant N uptake is half its maximum (UN)."},
    {"UPmax", "Maximum P uptake per gram of active biomass (UP)."},
    {"kP", "Available P at which the plant P uptake is half its maximum (UP)."},
    {"rm", "Maintenance respiration per gram of tissue N at optimum concentration (Ra)."},
    {"CtoW", "Rate at which wood becomes coarse litter (CWLC)."},
    {"STr", "Highest added rate of self-thinning (CWLC)."},
    {"STe", "Width of the self-thinning peak around the woody biomass STB (CWLC)."},
    {"STB", "Woody biomass at which self-thinning peaks (CWLC)."},
    {"toL", "Leaf turnover rate (LitC, LitN, LitP)."},
    {"toW", "Fine wood turnover rate (LitC, LitN, LitP)."},
    {"toR", "Root turnover rate (LitC, LitN, LitP)."},
    {"LqNL", "N concentration of leaf litter (LitN)."},
    {"LqNW", "N concentration of wood litter (LitN)."},
    {"LqNR", "N concentration of root litter (LitN)."},
    {"LqPL", "P concentration of leaf litter (LitP)."},
    {"LqPW", "P concentration of wood litter (LitP)."},
    {"LqPR", "P concentration of root litter (LitP)."},
    {"rgr", "Growth respiration per unit of net primary production (NPP, Rg, ReqC)."},
    {"eta",
     "Exponent of the requirements on the ratio of optimum to actual concentration (ReqC, "
     "ReqN, ReqP)."},
    {"Cg", "Gain on the carbon requirement (ReqC)."},
    {"Ng", "Gain on the nitrogen requirement (ReqN)."},
    {"Pg", "Gain on the phosphorus requirement (ReqP)."},
    {"a", "Acclimation rate of the three efforts (dVCdt, dVNdt, dVPdt)."},
    {"CWto", "Turnover rate of coarse woody debris (CWtC, CWtN, CWtP)."},
    {"CWCN", "C:N of coarse litter and of forced coarse debris (CWLN, DrCWDC)."},
    {"CWCP", "C:P of coarse litter and of forced coarse debris (CWLP, DrCWDC)."},
    {"alphaN", "Rate coefficient of microbial N uptake (UmN)."},
    {"kmN", "Available N at which the microbial N uptake is half its maximum (UmN)."},
    {"CNm", "C:N of the microbes and of SOM2 (UmN, lambda, TIIN, MIIN, DrD2C)."},
    {"alphaP", "Rate coefficient of microbial P uptake (UmP)."},
    {"kmP", "Available P at which the microbial P uptake is half its maximum (UmP)."},
    {"CPm", "C:P of the microbes and of SOM2 (UmP, lambda, TIIP, MIIP, DrD2C)."},
    {"PsiC1", "Rate at which the microbes use SOM1 carbon (M1C)."},
    {"rPDOC", "Rate of dissolved organic matter production, per unit of SOM1 N (M1C, M1N)."},
    {"PsiN1", "Rate at which the microbes use SOM1 nitrogen (M1N)."},
    {"PsiP1", "Rate at which the microbes use SOM1 phosphorus (M1P)."},
    {"epsilonC",
     "Highest share of used carbon that the microbes keep (lambdaC, lambdaN, "
     "lambdaP)."},
    {"aTII", "Rate of transfer from SOM1 to SOM2 (TIIC)."},
    {"aMII", "Mineralisation rate of SOM2 (MIIC)."},
    {"rLNi", "Leaching rate of available N (LNi)."},
    {"rLPi", "Leaching rate of available P (LPi)."},
    {"qDOM", "C:N of dissolved organic matter, deposited or lost (M1N, LDON, dD1Ndt)."},
    {"rLDOC", "Loss rate of dissolved organic carbon (LDOC)."},
    {"aMI", "Moisture index at no carbon uptake (MI)."},
    {"bMI", "How fast the moisture index falls with the square of the carbon uptake (MI)."},
};

// Compile-time string equality for the static checks. It walks while a has characters and both
// agree, then compares the stopping characters: "BC" against "BCx" stops at a's terminator facing
// 'x' and gives false.
constexpr bool SameText(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// Each meaning stands beside the catalogue entry of its symbol.
template <class Entries, std::size_t N>
constexpr bool MeaningsMatch(const Entries& entries, const Meaning (&meanings)[N]) {
    // Compares symbols index by index over the meanings' length N; the catalogue tables hold the
    // same counts, so each index is in range.
    for (std::size_t i = 0; i < N; ++i)
        if (!SameText(entries[i].symbol, meanings[i].symbol)) return false;
    return true;
}
static_assert(MeaningsMatch(kStates, kStateMeanings));
static_assert(MeaningsMatch(kDrivers, kDriverMeanings));
static_assert(MeaningsMatch(kProcesses, kProcessMeanings));
static_assert(MeaningsMatch(kParams, kParamMeanings));

// The catalogue names a record's members in the order they lie in, so the
// record and a plain array of its values in catalogue order are the same bytes.
template <class Values, std::size_t N, class Entries>
constexpr bool InCatalogueOrder(const Entries& entries) {
    // Zero-initialised so every member has a value before bit_cast in a constant expression.
    Values values{};
    // Writes i into the member entry i names. If kStates swapped BN and BP, position 1 of the
    // array would read 2 and the check would fail; a duplicated field pointer leaves some member
    // at 0 and fails too.
    for (std::size_t i = 0; i < N; ++i) values.*entries[i].field = static_cast<double>(i);
    const auto plain = std::bit_cast<std::array<double, N>>(values);
    for (std::size_t i = 0; i < N; ++i)
        if (plain[i] != static_cast<double>(i)) return false;
    return true;
}
static_assert(InCatalogueOrder<StateValues, NumState>(kStates));
static_assert(InCatalogueOrder<ProcessValues, NumModelProcess>(kProcesses));

// Sums the parameters column; the static check below proves that the slices cover kParams exactly,
// neither falling short nor running past its end.
constexpr int CatalogueParamCount() {
    int sum = 0;
    for (const ProcessEntry& p : kProcesses) sum += p.parameters;
    return sum;
}
static_assert(CatalogueParamCount() == NumParam);

// ---------------------------------------------------------------------------
// Arithmetic.

[[noreturn, gnu::cold, gnu::noinline]] void RaiseInvalidArgument() {
    // Kept cold and out of line so the throw does not weigh on PowerUnchecked, which is inlined
    // into every formula that uses it.
    throw EInvalidArgument();
}

// Power without the fault check, for use inside a formula whose check follows.
// Inlined into the evaluation, as its own arithmetic would be.
[[gnu::always_inline]] inline double PowerUnchecked(double base, double exponent) {
    // Exponent 0 gives 1 for any base, 0 and NaN included.
    if (exponent == 0) return 1;
    // Zero base with a positive exponent, fractional or not, gives 0 without touching log.
    if (base == 0 && exponent > 0) return 0;
    // An integral exponent within 32-bit magnitude goes by repeated squaring, which also allows a
    // negative base. For 3^5 (binary 101): result 3, square 9; bit clear, square 81; result 3 * 81
    // = 243.
    if (std::fabs(exponent) <= 2147483647.0 && std::trunc(exponent) == exponent) {
        auto n = static_cast<std::int64_t>(exponent);
        const bool reciprocal = n < 0;
        if (reciprocal) n = -n;
        double result = 1;
        double square = base;
        for (;;) {
            if (n & 1) result *= square;
            n >>= 1;
            if (n == 0) break;
            // Squared only while bits remain, so a last square cannot overflow
            // a result that does not.
            square *= square;
        }
        // A negative exponent inverts the product, so a zero base gives 1 / 0, an infinity with
        // the division flag raised.
        return reciprocal ? 1 / result : result;
    }
    // A fractional exponent needs a positive base: b^e = exp(e ln b). A zero or negative base
    // here, or an integral exponent beyond the squaring range on such a base, ends in
    // EInvalidArgument.
    if (base > 0) return std::exp(exponent * std::log(base));
    RaiseInvalidArgument();
}

// What one evaluation reads: the drivers and states as plain values in
// catalogue order, the parameters and the hold flags.
struct Inputs {
    // Borrowed pointers: drivers, states and hold must each point at NumDrive, NumState and
    // NumState entries in catalogue order for as long as the evaluation runs.
    const double* drivers;  // NumDrive values
    const ParamValues* params;
    const double* states;  // NumState values
    const bool* hold;      // NumState flags
    bool HoldStatesConstant;
};

struct Results {
    // States after Force, effort scaling and pool clamping, which Corrected hands back and
    // ProcessesOn writes to the state table.
    StateValues x;  // the states after forcing and corrections
    ProcessValues r;
};

// ---------------------------------------------------------------------------
// The checked evaluation's numbers.

// A fractional power of a negative number, as a fault beside the flags' own.
constexpr unsigned InvalidArgumentFault = 1u << 31;
static_assert((InvalidArgumentFault &
               (fpdetail::Invalid | fpdetail::DivZero | fpdetail::Overflow)) == 0);

// A number of the checked evaluation: its value and the first fault of the
// arithmetic that made it, in the order the formula is written: the left
// operand's, then the right one's, then the operation's own. Every operation
// reads the flags it raised on its own, so neither the order in which a
// compiler evaluates the operands nor the kind of a later fault decides
// which one a formula reports. It converts from a double and never back, so
// no arithmetic on it goes unchecked.
struct Checked {
    double v;
    // Set by the arithmetic operators and functions below; Check throws when it is nonzero.
    unsigned fault = 0;  // fault flags, or InvalidArgumentFault; 0: none

    Checked() = default;
    // Lets parameters, constants such as 10 or 1e-6, and MissingValue enter the Checked formulas
    // unchanged, each with no fault.
    Checked(double value) : v(value) {}  // implicit: a formula's doubles and constants convert
};

// The first nonzero of the two: (0, DivZero) gives DivZero and (Overflow, Invalid) gives Overflow,
// which fixes the left-before-right-before-own order.
inline unsigned FirstFault(unsigned a, unsigned b) {
    return a != 0 ? a : b;
}

// One operation on the operands' values, its own faults read on their own.
template <class Op>
Checked Operation(const Checked& l, const Checked& r, Op op) {
    // Copies are cleared and then combined so the flags read afterwards belong to this one
    // operation, not to the arithmetic that made its operands.
    double a = l.v;
    double b = r.v;
    FpClear(a, b);
    Checked result(op(a, b));
    // Example: left 0, right Overflow, operation raising Invalid yields Overflow.
    result.fault = FirstFault(FirstFault(l.fault, r.fault), FpFaults(result.v));
    return result;
}

// The one-operand form of Operation: the operand's fault, then the function's own.
template <class F>
Checked Function(const Checked& x, F f) {
    double a = x.v;
    FpClear(a);
    Checked result(f(a));
    result.fault = FirstFault(x.fault, FpFaults(result.v));
    return result;
}

Checked operator+(const Checked& l, const Checked& r) {
    return Operation(l, r, [](double a, double b) { return a + b; });
}
Checked operator-(const Checked& l, const Checked& r) {
    return Operation(l, r, [](double a, double b) { return a - b; });
}
Checked operator*(const Checked& l, const Checked& r) {
    return Operation(l, r, [](double a, double b) { return a * b; });
}
Checked operator/(const Checked& l, const Checked& r) {
    return Operation(l, r, [](double a, double b) { return a / b; });
}
// A change of sign raises nothing.
Checked operator-(const Checked& x) {
    Checked result(-x.v);
    result.fault = x.fault;
    return result;
}
// Comparisons ignore faults; the formulas check every value they compare, BT, S and the growth
// term, before any branch reads it.
bool operator>(const Checked& l, const Checked& r) {
    return l.v > r.v;
}
bool operator>=(const Checked& l, const Checked& r) {
    return l.v >= r.v;
}

// The functions of the formulas, for doubles and for checked numbers.
[[gnu::always_inline]] inline double Log(double x) {
    return std::log(x);
}
[[gnu::always_inline]] inline double Exp(double x) {
    return std::exp(x);
}
// Through single precision and back.
[[gnu::always_inline]] inline double Single(double x) {
    // Rounds to the nearest float; for example 0.1 becomes 0.10000000149011612.
    return static_cast<double>(static_cast<float>(x));
}
Checked Log(const Checked& x) {
    return Function(x, [](double a) { return std::log(a); });
}
Checked Exp(const Checked& x) {
    return Function(x, [](double a) { return std::exp(a); });
}
Checked Single(const Checked& x) {
    return Function(x, [](double a) { return Single(a); });
}

// A record of doubles as a record of checked numbers, member by member, and back.
template <template <class> class Record>
Record<Checked> CheckedRecord(const Record<double>& values) {
    constexpr std::size_t n = sizeof(Record<double>) / sizeof(double);
    static_assert(sizeof(Record<Checked>) == n * sizeof(Checked));
    const auto plain = std::bit_cast<std::array<double, n>>(values);
    std::array<Checked, n> checked;
    for (std::size_t i = 0; i < n; ++i) checked[i] = Checked(plain[i]);
    return std::bit_cast<Record<Checked>>(checked);
}

// Drops the faults; the precise pass reaches this only after Formulas ran without throwing, so
// every fault was 0.
template <template <class> class Record>
Record<double> PlainRecord(const Record<Checked>& values) {
    constexpr std::size_t n = sizeof(Record<double>) / sizeof(double);
    const auto checked = std::bit_cast<std::array<Checked, n>>(values);
    std::array<double, n> plain;
    for (std::size_t i = 0; i < n; ++i) plain[i] = checked[i].v;
    return std::bit_cast<Record<double>>(plain);
}

// The fault check of one formula. The fast evaluation, in doubles, leaves it
// out and reads the flags once at its end; it only makes sure that every
// formula is computed, needed or not, so that those flags hold every fault
// the formulas as written raise. Only when a fault is seen does the
// evaluation run again in checked numbers, with a check after every formula,
// so that the first fault, as written, is the one reported.
// The checked evaluation names the formula, by the symbol of what it
// computes, in the exception it raises.
[[noreturn, gnu::cold]] void RaiseIn(unsigned faults, const char* formula) {
    // A lone InvalidArgumentFault becomes EInvalidArgument; anything else is flag bits that
    // FpRaise turns into their exception. The catch attaches the formula's symbol and rethrows the
    // same object, keeping its type.
    try {
        if (faults == InvalidArgumentFault) throw EInvalidArgument();
        FpRaise(faults);
    } catch (Exception& e) {
        e.SetFormula(formula);
        throw;
    }
}

// Ignores the name, so the fast pass carries no strings; FpKeep serves the need stated above, that
// the value be computed.
[[gnu::always_inline]] inline void Check(double value, const char*) {
    FpKeep(value);
}

inline void Check(const Checked& value, const char* formula) {
    if (value.fault != 0) RaiseIn(value.fault, formula);
}

// Power inside a formula, whose check follows.
[[gnu::always_inline]] inline double Pow(double base, double exponent) {
    return PowerUnchecked(base, exponent);
}

// On an operand fault the result keeps that fault and a NaN value, which the Check that follows
// throws on before anything reads the value.
Checked Pow(const Checked& base, const Checked& exponent) {
    Checked result(std::numeric_limits<double>::quiet_NaN());
    // After a fault in the operands the power's own comes too late to count.
    result.fault = FirstFault(base.fault, exponent.fault);
    if (result.fault != 0) return result;
    double b = base.v;
    double e = exponent.v;
    FpClear(b, e);
    try {
        // An EInvalidArgument from a negative base becomes a fault like any flag, so the power's
        // fault is reported under the formula that uses it.
        result.v = PowerUnchecked(b, e);
        result.fault = FpFaults(result.v);
    } catch (const EInvalidArgument&) {
        result.fault = InvalidArgumentFault;
    }
    return result;
}

// Forcing: a positive driver replaces its state.
template <class T>
[[gnu::always_inline]] inline void Force(const DriverValuesOf<T>& d, const ParamValuesOf<T>& p,
                                         StateValuesOf<T>& x) {
    // A driver that is 0, negative or NaN fails the comparison, so the state keeps its value.
    if (d.DrEN > 0) x.EN = d.DrEN;
    if (d.DrEP > 0) x.EP = d.DrEP;
    if (d.DrBC > 0) x.BC = d.DrBC;
    if (d.DrBN > 0) x.BN = d.DrBN;
    if (d.DrBP > 0) x.BP = d.DrBP;
    if (d.DrVC > 0) x.VC = d.DrVC;
    if (d.DrVN > 0) x.VN = d.DrVN;
    if (d.DrVP > 0) x.VP = d.DrVP;
    // Forcing coarse debris carbon sets its N and P from the fixed ratios: DrCWDC 100 with CWCN
    // 200 gives CWDN 0.5. A zero ratio is reported as a fault in CWDN or CWDP.
    if (d.DrCWDC > 0) {
        x.CWDC = d.DrCWDC;
        x.CWDN = x.CWDC / p.CWCN;
        Check(x.CWDN, "CWDN");
        x.CWDP = x.CWDC / p.CWCP;
        Check(x.CWDP, "CWDP");
    }
    if (d.DrD1C > 0) x.D1C = d.DrD1C;
    if (d.DrD1N > 0) x.D1N = d.DrD1N;
    if (d.DrD1P > 0) x.D1P = d.DrD1P;
    // As for coarse debris, SOM2 N and P follow the forced carbon through the microbial ratios CNm
    // and CPm.
    if (d.DrD2C > 0) {
        x.D2C = d.DrD2C;
        x.D2N = x.D2C / p.CNm;
        Check(x.D2N, "D2N");
        x.D2P = x.D2C / p.CPm;
        Check(x.D2P, "D2P");
    }
}

// The formulas of one evaluation: forcing, corrections, processes and
// derivatives, in doubles or in checked numbers. A formula in a branch not
// taken is never computed.
template <class T, bool MayHold>
[[gnu::always_inline]] inline void Formulas(const DriverValuesOf<T>& d, const ParamValuesOf<T>& p,
                                            StateValuesOf<T>& x, ProcessValuesOf<T>& r, T* dy,
                                            const Inputs& in) {
    // Forcing comes first, so the scaling and clamping below also apply to forced values: DrVC 2
    // with VN and VP at 1 gives 2, 1, 1, scaled to 0.5, 0.25, 0.25.
    Force(d, p, x);

    // Efforts: negatives (and anything not comparable) count as 0, then they
    // are scaled to sum to 1. A sum of 0 is left to fail.
    if (!(x.VC >= 0)) x.VC = 0;
    if (!(x.VN >= 0)) x.VN = 0;
    if (!(x.VP >= 0)) x.VP = 0;
    // Example: VC -0.2 becomes 0, VN 0.3 and VP 0.1 sum to 0.4 and scale to 0.75 and 0.25. A fault
    // in the sum is reported under VC.
    const T sum = x.VN + x.VC + x.VP;
    Check(sum, "VC");
    x.VC = x.VC / sum;
    Check(x.VC, "VC");
    x.VN = x.VN / sum;
    Check(x.VN, "VN");
    x.VP = x.VP / sum;
    Check(x.VP, "VP");

    // Pools that cannot be negative. Coarse wood and SOM2 are left as they are.
    using States = StateValuesOf<T>;
    // Pointers to members let one loop clamp the eight pools, NaN included, in both number types.
    for (T States::*pool : {&States::BC, &States::BN, &States::BP, &States::D1C, &States::D1N,
                            &States::D1P, &States::EN, &States::EP}) {
        if (!(x.*pool >= 0)) x.*pool = 0;
    }

    // Vegetation.
    r.BT = x.BC / p.qC;
    Check(r.BT, "BT");
    // Saturates toward BAmax: gamma 0.5, BAmax 400, BT 800 give 0.5 * 400 * 800 / (400 + 400) =
    // 200. BT 0 gives BA 0.
    r.BA = p.gamma * p.BAmax * r.BT / (r.BT * p.gamma + p.BAmax);
    Check(r.BA, "BA");
    r.BW = r.BT - r.BA;
    Check(r.BW, "BW");
    // Every vegetation formula below divides by BT or by concentrations derived from it; with no
    // biomass the else branch sets them to 0 and the optimum concentrations to the leaf values.
    if (r.BT > 0) {
        r.aqN = x.BN / r.BT;
        Check(r.aqN, "aqN");
        r.aqP = x.BP / r.BT;
        Check(r.aqP, "aqP");
        // The weights VC BA, BW and (VP + VN) BA add up to BA + BW = BT because the efforts sum to
        // 1, so qN is a weighted mean; BA 200, BW 600 and VC 0.5 weigh leaf, wood and root as 100,
        // 600, 100 of 800.
        r.qN = (x.VC * p.qNL * r.BA + r.BW * p.qNW + (x.VP + x.VN) * p.qNR * r.BA) / r.BT;
        Check(r.qN, "qN");
        r.qP = (x.VC * p.qPL * r.BA + r.BW * p.qPW + (x.VP + x.VN) * p.qPR * r.BA) / r.BT;
        Check(r.qP, "qP");
        // Leaf area is VC BA / LMA, and the exponential is the light left under it. With VC 0 and
        // positive light the log's argument is I E0 / (I E0) = 1, so UC is 0.
        r.UC = (x.VC * p.Pmax / p.kI) * p.ScC *
               Log((x.VC * p.Pmax + d.I * p.E0) /
                   (x.VC * p.Pmax + d.I * p.E0 * Exp(-p.kI * r.BA * x.VC / p.LMA)));
        Check(r.UC, "UC");
        // Saturating in EN: when EN equals kN the uptake is half of BA UNmax VN.
        r.UN = r.BA * p.UNmax * x.VN * x.EN / (x.EN + p.kN);
        Check(r.UN, "UN");
        r.UP = r.BA * p.UPmax * x.VP * x.EP / (x.EP + p.kP);
        Check(r.UP, "UP");
        r.Ra = (r.BA * x.VC * p.qNL + p.qNW * r.BW + (x.VP + x.VN) * r.BA * p.qNR) * p.rm;
        Check(r.Ra, "Ra");
        // Self-thinning adds STr at most, when BW equals STB, and falls away as a Gaussian in BW -
        // STB; the rate applies to BC times the woody share BW / BT.
        const T thinning = r.BW - p.STB;
        r.CWLC = (p.CtoW + p.STr * Exp(-p.STe * (thinning * thinning))) * x.BC * r.BW / r.BT;
        Check(r.CWLC, "CWLC");
        r.CWLN = r.CWLC / p.CWCN;
        Check(r.CWLN, "CWLN");
        r.CWLP = r.CWLC / p.CWCP;
        Check(r.CWLP, "CWLP");
        r.LitC = (x.VC * p.toL * r.BA + r.BW * p.toW + (x.VP + x.VN) * p.toR * r.BA) * x.BC / r.BT;
        Check(r.LitC, "LitC");
        // BN / (BT qN) is aqN / qN, so litter leaves at the litter concentrations when the biomass
        // is at its optimum N and proportionally more or less otherwise.
        r.LitN = (x.VC * p.toL * r.BA * p.LqNL + r.BW * p.toW * p.LqNW +
                  (x.VP + x.VN) * p.toR * r.BA * p.LqNR) *
                 x.BN / (r.BT * r.qN);
        Check(r.LitN, "LitN");
        r.LitP = (x.VC * p.toL * r.BA * p.LqPL + r.BW * p.toW * p.LqPW +
                  (x.VP + x.VN) * p.toR * r.BA * p.LqPR) *
                 x.BP / (r.BT * r.qP);
        Check(r.LitP, "LitP");
        // NPP can turn negative when Ra exceeds UC; Rg below is then cut to 0.
        r.NPP = (r.UC - r.Ra) / (1 + p.rgr);
        Check(r.NPP, "NPP");
        // Growth respiration passes through single precision.
        const T growth = Single(p.rgr * r.NPP);
        Check(growth, "Rg");
        // T(0.0) gives both branches the same type for the Checked form.
        r.Rg = growth > 0 ? growth : T(0.0);
        // (aqN / qN)(aqP / qP) raised to eta / 2 is the geometric mean of the two concentration
        // ratios, raised to eta. At optimum concentrations the ratio is 1 and ReqC becomes (CWLC +
        // LitC) Cg (1 + rgr) + Ra.
        const T ratioC = (r.aqP * r.aqN / r.qN) / r.qP;
        const T halfEta = p.eta / 2;
        Check(ratioC, "ReqC");
        Check(halfEta, "ReqC");
        r.ReqC = Pow(ratioC, halfEta) * (r.CWLC + r.LitC) * p.Cg * (1 + p.rgr) + r.Ra;
        Check(r.ReqC, "ReqC");
        // aqN is positive here, so the ratio is finite. Without vegetation N the requirement is
        // the whole stock at optimum concentration: BT 800 and qN 0.01 give 8.
        if (x.BN > 0) {
            const T ratioN = r.qN / r.aqN;
            Check(ratioN, "ReqN");
            r.ReqN = Pow(ratioN, p.eta) * (r.CWLN + r.LitN) * p.Ng;
        } else {
            r.ReqN = r.qN * r.BT;
        }
        Check(r.ReqN, "ReqN");
        // Same rule for phosphorus.
        if (x.BP > 0) {
            const T ratioP = r.qP / r.aqP;
            Check(ratioP, "ReqP");
            r.ReqP = Pow(ratioP, p.eta) * (r.CWLP + r.LitP) * p.Pg;
        } else {
            r.ReqP = r.qP * r.BT;
        }
        Check(r.ReqP, "ReqP");
    } else {
        r.qN = p.qNL;
        r.qP = p.qPL;
        r.UC = r.UN = r.UP = r.Ra = 0;
        r.CWLC = r.CWLN = r.CWLP = r.LitC = r.LitN = r.LitP = 0;
        r.NPP = r.Rg = r.ReqC = r.ReqN = r.ReqP = 0;
    }
    // Equal requirement and uptake give exactly 1, and so does 0 for both; for non-negative values
    // the ratio lies between 0.1 (no requirement) and 10 (no uptake).
    r.PsiC = (10 * r.ReqC + r.UC + 1e-6) / (10 * r.UC + r.ReqC + 1e-6);
    Check(r.PsiC, "PsiC");
    r.PsiN = (10 * r.ReqN + r.UN + 1e-6) / (10 * r.UN + r.ReqN + 1e-6);
    Check(r.PsiN, "PsiN");
    r.PsiP = (10 * r.ReqP + r.UP + 1e-6) / (10 * r.UP + r.ReqP + 1e-6);
    Check(r.PsiP, "PsiP");
    const T invC = 1 / r.PsiC;
    Check(invC, "PHI");
    const T invN = 1 / r.PsiN;
    Check(invN, "PHI");
    const T invP = 1 / r.PsiP;
    Check(invP, "PHI");
    // Since the exponents sum to 1, PHI is the effort-weighted geometric mean of the inverse
    // ratios. If all three ratios equal psi, PHI is 1 / psi, every Psi PHI is 1 and the effort
    // derivatives are 0.
    r.PHI = Pow(invC, x.VC) * Pow(invN, x.VN) * Pow(invP, x.VP);
    Check(r.PHI, "PHI");

    // Coarse wood, soil organic matter and microbes.
    r.MI = p.aMI - p.bMI * (r.UC * r.UC);
    Check(r.MI, "MI");
    r.CWtC = p.CWto * r.MI * x.CWDC;
    Check(r.CWtC, "CWtC");
    r.CWtN = p.CWto * r.MI * x.CWDN;
    Check(r.CWtN, "CWtN");
    r.CWtP = p.CWto * r.MI * x.CWDP;
    Check(r.CWtP, "CWtP");
    // The first factor is SOM1's C:N relative to the microbial C:N. Without SOM1 N a fixed factor
    // replaces it, so no division by zero N takes place.
    if (x.D1N > 0) {
        r.UmN = (x.D1C / (x.D1N * p.CNm)) * p.alphaN * r.MI * x.D1C * x.EN / (x.EN + p.kmN);
    } else {
        r.UmN = p.alphaN * r.MI * 1000 * x.D1C * x.EN / (x.EN + p.kmN);
    }
    Check(r.UmN, "UmN");
    if (x.D1P > 0) {
        r.UmP = (x.D1C / (x.D1P * p.CPm)) * p.alphaP * r.MI * x.D1C * x.EP / (x.EP + p.kmP);
    } else {
        r.UmP = p.alphaP * r.MI * 1000 * x.D1C * x.EP / (x.EP + p.kmP);
    }
    Check(r.UmP, "UmP");
    r.M1C = (x.D1C * p.rPDOC * x.D1N + x.D1C * p.PsiC1) * r.MI;
    Check(r.M1C, "M1C");
    r.M1N = p.rPDOC * r.MI * x.D1C * x.D1N / p.qDOM + p.PsiN1 * r.MI * x.D1N + r.UmN;
    Check(r.M1N, "M1N");
    r.M1P = p.PsiP1 * r.MI * x.D1P + r.UmP;
    Check(r.M1P, "M1P");
    // The three lambdas share the denominator S. When M1C:M1N equals CNm and M1C:M1P equals CPm,
    // all three come to epsilonC / (2 epsilonC + 1), 0.25 for epsilonC 0.5.
    const T S = r.M1C * r.M1N * p.CNm * p.epsilonC + r.M1C * r.M1P * p.CPm * p.epsilonC +
                r.M1P * r.M1N * p.CNm * p.CPm;
    Check(S, "lambdaC");
    T scale = 0;
    // When S is 0, negative or NaN the scale stays 0, every lambda is 0 and all the used C, N and
    // P go to respiration and gross mineralisation.
    if (S > 0) {
        scale = p.epsilonC / S;
        Check(scale, "lambdaC");
    }
    r.lambdaC = r.M1P * r.M1N * p.CNm * p.CPm * scale;
    Check(r.lambdaC, "lambdaC");
    r.lambdaN = r.M1P * r.M1C * p.CPm * scale;
    Check(r.lambdaN, "lambdaN");
    r.lambdaP = r.M1N * r.M1C * p.CNm * scale;
    Check(r.lambdaP, "lambdaP");
    r.Rh1 = (1 - r.lambdaC) * r.M1C;
    Check(r.Rh1, "Rh1");
    r.GNmin1 = (1 - r.lambdaN) * r.M1N;
    Check(r.GNmin1, "GNmin1");
    r.GPmin1 = (1 - r.lambdaP) * r.M1P;
    Check(r.GPmin1, "GPmin1");
    r.TIIC = p.aTII * r.MI * x.D1C;
    Check(r.TIIC, "TIIC");
    r.TIIN = r.TIIC / p.CNm;
    Check(r.TIIN, "TIIN");
    r.TIIP = r.TIIC / p.CPm;
    Check(r.TIIP, "TIIP");
    r.LDOC = p.rLDOC * r.MI * x.D1C * x.D1N;
    Check(r.LDOC, "LDOC");
    r.LDON = r.LDOC / p.qDOM;
    Check(r.LDON, "LDON");
    r.MIIC = p.aMII * r.MI * x.D2C;
    Check(r.MIIC, "MIIC");
    r.MIIN = r.MIIC / p.CNm;
    Check(r.MIIN, "MIIN");
    r.MIIP = r.MIIC / p.CPm;
    Check(r.MIIP, "MIIP");
    r.LNi = p.rLNi * r.MI * x.EN;
    Check(r.LNi, "LNi");
    r.LPi = p.rLPi * r.MI * x.EP;
    Check(r.LPi, "LPi");
    // Negative when microbes take up more available N than they mineralise.
    r.NetNmin = r.GNmin1 - r.UmN;
    Check(r.NetNmin, "NetNmin");
    r.NetPmin = r.GPmin1 - r.UmP;
    Check(r.NetPmin, "NetPmin");

    // Derivatives in state order; a held state's formula is not evaluated at all.
    const auto held = [&](int i) { return MayHold && in.HoldStatesConstant && in.hold[i]; };
    // Slots follow kStates order; the name in each Check matches the derivative symbols that
    // Counts builds.
    dy[0] = held(0) ? 0.0 : r.UC - r.LitC - r.CWLC - r.Ra - r.Rg;
    Check(dy[0], "dBCdt");
    dy[1] = held(1) ? 0.0 : r.UN - r.LitN - r.CWLN;
    Check(dy[1], "dBNdt");
    dy[2] = held(2) ? 0.0 : r.UP - r.LitP - r.CWLP;
    Check(dy[2], "dBPdt");
    // The log is positive when Psi PHI exceeds 1, so that effort grows; multiplying by the effort
    // keeps an effort at 0 at 0.
    dy[3] = held(3) ? 0.0 : Log(r.PsiC * r.PHI) * p.a * x.VC;
    Check(dy[3], "dVCdt");
    dy[4] = held(4) ? 0.0 : Log(r.PsiN * r.PHI) * p.a * x.VN;
    Check(dy[4], "dVNdt");
    dy[5] = held(5) ? 0.0 : Log(r.PsiP * r.PHI) * p.a * x.VP;
    Check(dy[5], "dVPdt");
    dy[6] = held(6) ? 0.0 : r.CWLC - r.CWtC;
    Check(dy[6], "dCWDCdt");
    dy[7] = held(7) ? 0.0 : r.CWLN - r.CWtN;
    Check(dy[7], "dCWDNdt");
    dy[8] = held(8) ? 0.0 : r.CWLP - r.CWtP;
    Check(dy[8], "dCWDPdt");
    // The pool's gains first, then its losses, as the state meanings list them; the nitrogen and
    // phosphorus lines below follow the same order.
    dy[9] = held(9) ? 0.0 : r.LitC + d.DOMdep + r.CWtC - r.TIIC - r.Rh1 - r.LDOC;
    Check(dy[9], "dD1Cdt");
    dy[10] =
        held(10) ? 0.0 : d.DOMdep / p.qDOM + r.LitN + r.CWtN + r.UmN - r.TIIN - r.GNmin1 - r.LDON;
    Check(dy[10], "dD1Ndt");
    dy[11] = held(11) ? 0.0 : r.CWtP + r.LitP + r.UmP - r.TIIP - r.GPmin1;
    Check(dy[11], "dD1Pdt");
    dy[12] = held(12) ? 0.0 : r.TIIC - r.MIIC;
    Check(dy[12], "dD2Cdt");
    dy[13] = held(13) ? 0.0 : r.TIIN - r.MIIN;
    Check(dy[13], "dD2Ndt");
    dy[14] = held(14) ? 0.0 : r.TIIP - r.MIIP;
    Check(dy[14], "dD2Pdt");
    dy[15] = held(15) ? 0.0 : r.GNmin1 + d.Ndep + r.MIIN - r.UmN - r.UN - r.LNi;
    Check(dy[15], "dENdt");
    dy[16] = held(16) ? 0.0 : r.GPmin1 + d.Pdep + r.MIIP - r.UmP - r.UP - r.LPi;
    Check(dy[16], "dEPdt");
}

// One evaluation on plain values. Always inlined into the out-of-line
// functions below. The checked one works on copies in checked numbers and
// gives their values back.
template <bool Precise, bool MayHold = true>
[[gnu::always_inline]] inline void EvaluateBody(const Inputs& in, Results& out, double* dy) {
    // The fast pass writes straight into out and dy; out.r is reset so processes that no branch
    // sets read as the marker.
    if constexpr (!Precise) {
        DriverValues d;
        std::memcpy(&d, in.drivers, sizeof d);
        std::memcpy(&out.x, in.states, sizeof out.x);
        out.r = ProcessValues{};
        Formulas<double, MayHold>(d, *in.params, out.x, out.r, dy, in);
    } else {
        // The precise pass computes on local Checked copies and writes out and dy only after every
        // formula has passed its check, so a throw leaves them as the fast pass wrote them.
        DriverValues drivers;
        std::memcpy(&drivers, in.drivers, sizeof drivers);
        StateValues states;
        std::memcpy(&states, in.states, sizeof states);
        const DriverValuesOf<Checked> d = CheckedRecord(drivers);
        const ParamValuesOf<Checked> p = CheckedRecord(*in.params);
        StateValuesOf<Checked> x = CheckedRecord(states);
        ProcessValuesOf<Checked> r;
        Checked derivatives[NumState];
        Formulas<Checked, MayHold>(d, p, x, r, derivatives, in);
        out.x = PlainRecord(x);
        out.r = PlainRecord(r);
        for (int i = 0; i < NumState; ++i) dy[i] = derivatives[i].v;
    }
}

// The evaluation, kept out of line so that all of its arithmetic lies between
// the caller's clearing and reading of the flags.
template <bool Precise>
[[gnu::noinline]] void EvaluateModel(const Inputs& in, Results& out, double* dy) {
    EvaluateBody<Precise>(in, out, dy);
}

// The inputs of an evaluation on the tables, gathered in catalogue order.
struct TableInputs {
    double drivers[NumDrive];
    ParamValues params;
    double states[NumState];
    bool hold[NumState];
};

// Copies the value of each of the first NumDrive rows, in catalogue order; the static check keeps
// that within the table.
void ReadDrivers(const drivearray& tdrive, double* drivers) {
    static_assert(NumDrive <= drivearray::Size);
    const Tparamvariable* rows = tdrive.data();
#pragma GCC unroll 32
    for (int i = 0; i < NumDrive; ++i) drivers[i] = rows[i].value;
}

// Table rows 1 to NumParam map to kParams entries 0 to NumParam - 1, placed by member pointer
// rather than by layout.
void ReadParams(const paramarray& tpar, ParamValues& params) {
    for (int i = 1; i <= NumParam; ++i) params.*kParams[i - 1].field = tpar[i].value;
}

// Evaluates, or throws the exception of the first fault without a result.
void Evaluate(const Inputs& in, Results& out, double* dy) {
    // The flags are cleared only here and read only after the out-of-line evaluation, so they hold
    // that pass's faults alone.
    FpClear();
    bool invalidArgument = false;
    unsigned faults = 0;
    try {
        EvaluateModel<false>(in, out, dy);
        // Reads the flags once the results are complete; passing out ties the read to them.
        faults = FpFaults(out);
    } catch (const EInvalidArgument&) {
        invalidArgument = true;  // an earlier formula may have faulted first
    }
    // The common path: one pass in doubles and one read of the flags.
    if (faults == 0 && !invalidArgument) return;

    FpClear();
    // Clearing first keeps the fast pass's flags out of the precise pass. When the precise pass
    // finds nothing, the fast pass's own fault is raised: the invalid argument first, then the
    // flags.
    EvaluateModel<true>(in, out, dy);  // throws at the first fault
    if (invalidArgument) throw EInvalidArgument();
    FpRaise(faults);
}

// Processes on the tables from gathered parameters and hold flags.
void ProcessesOn(const ParamValues& params, const bool* hold, bool HoldStatesConstant,
                 const drivearray& tdrive, statearray& tstat, processarray& tproc) {
    // The tables' rows are far apart, so the copies are unrolled whole: a
    // run makes them at every step.
    double drivers[NumDrive];
    // Driver and state rows are read from the tables' first entries, in catalogue order.
    double states[NumState];
    ReadDrivers(tdrive, drivers);
    Tstatevariable* stateRows = tstat.data();
#pragma GCC unroll 32
    for (int i = 0; i < NumState; ++i) states[i] = stateRows[i].value;
    Results out;
    double dydt[NumState];
    // Evaluate throws before any table is written, so on a fault the state and process tables keep
    // their earlier values.
    Evaluate({drivers, &params, states, hold, HoldStatesConstant}, out, dydt);

    // The records in catalogue order, written as plain arrays.
    static_assert(NumState <= statearray::Size && NumState + NumModelProcess <= processarray::Size);
    // Through plain arrays because the records lie in catalogue order, as the static checks prove.
    double x[NumState];
    double r[NumModelProcess];
    std::memcpy(x, &out.x, sizeof x);
    std::memcpy(r, &out.r, sizeof r);
    Tprocessvariable* processRows = tproc.data();
#pragma GCC unroll 32
    // The process table holds the derivatives in its first NumState rows, then the processes in
    // kProcesses order.
    for (int i = 0; i < NumState; ++i) {
        stateRows[i].value = x[i];
        processRows[i].value = dydt[i];
    }
#pragma GCC unroll 64
    for (int k = 0; k < NumModelProcess; ++k) processRows[NumState + k].value = r[k];
}

}  // namespace

// ---------------------------------------------------------------------------
// Catalogue.

int ParCount(const ModelData& md, int ProcessNum) {
    // Counts the parameters of the processes before ProcessNum, which is where its slice begins.
    // For qN, ProcessNum is numstate + 4: BT 1, BA 2 and BW 0 give 3, so qN owns parameters 4 to
    // 6. Earlier rows' parameter counts must already be filled in.
    int count = 0;
    for (int c = md.ModelDef.numstate + 1; c <= ProcessNum - 1; ++c) {
        count += md.proc[c].parameters;
    }
    return count;
}

// Tables are 1-based: states at 1..numstate, derivatives at proc 1..numstate, processes from
// numstate + 1, parameters from 1, drivers from 1.
void Counts(ModelData& md) {
    TModelDef& def = md.ModelDef;
    def.ModelName = kModel.ModelName;
    def.VersionNumber = kModel.VersionNumber;
    def.TimeUnit = kModel.TimeUnit;
    def.ContactPerson = kModel.ContactPerson;
    def.ContactAddress1 = kModel.ContactAddress1;
    def.ContactAddress2 = kModel.ContactAddress2;
    def.ContactAddress3 = kModel.ContactAddress3;

    def.numstate = NumState;
    for (int i = 1; i <= NumState; ++i) {
        const auto& entry = kStates[i - 1];
        md.stat[i].name = entry.name;
        md.stat[i].units = entry.units;
        md.stat[i].symbol = entry.symbol;
    }

    def.numprocess = def.numstate + NumModelProcess;
    // In index order: each process's parameter slice starts after those before it.
    for (int k = 1; k <= NumModelProcess; ++k) {
        const ProcessEntry& entry = kProcesses[k - 1];
        Tprocessvariable& process = md.proc[def.numstate + k];
        process.name = entry.name;
        process.units = entry.units;
        process.symbol = entry.symbol;
        process.parameters = entry.parameters;
        process.ptype = entry.ptype;
        if (entry.parameters > 0) {
            // ParCount reads the rows already filled by earlier iterations, which is why the loop
            // runs in index order.
            const int base = ParCount(md, def.numstate + k);
            for (int m = base + 1; m <= base + entry.parameters; ++m) {
                md.par[m].name = kParams[m - 1].name;
                md.par[m].units = kParams[m - 1].units;
                md.par[m].symbol = kParams[m - 1].symbol;
            }
        }
    }

    def.numdrive = NumDrive;
    for (int i = 1; i <= NumDrive; ++i) {
        const auto& entry = kDrivers[i - 1];
        md.drive[i].name = entry.name;
        md.drive[i].units = entry.units;
        md.drive[i].symbol = entry.symbol;
    }

    // "Vegetation C" and "BC" become "dVegetation Cdt" and "dBCdt", units "g C m-2t-1"; the
    // symbols match the names the derivative checks report.
    for (int i = 1; i <= def.numstate; ++i) md.proc[i].name = "d" + md.stat[i].name + "dt";
    for (int i = 1; i <= def.numstate; ++i) md.proc[i].units = md.stat[i].units + "t-1";
    for (int i = 1; i <= def.numstate; ++i) md.proc[i].symbol = "d" + md.stat[i].symbol + "dt";

    def.numparam = 0;
    // Sums the parameter counts of every process row into the definition's total.
    for (int i = 1; i <= def.numprocess; ++i) def.numparam += md.proc[i].parameters;
}

// One word per kind, for labelling ModelReference entries.
const char* CatalogueKindText(CatalogueKind kind) {
    switch (kind) {
        case CatalogueKind::State:
            return "state";
        case CatalogueKind::Driver:
            return "driver";
        case CatalogueKind::Parameter:
            return "parameter";
        case CatalogueKind::Process:
            return "process";
    }
    return "";
}

// States, drivers, parameters, then processes, each in catalogue order; each entry joins a table
// row with the meaning at the same index, which the static checks prove share its symbol.
std::vector<CatalogueEntry> ModelReference() {
    std::vector<CatalogueEntry> entries;
    // Generic over the table so one lambda takes both Entry and ProcessEntry rows.
    auto add = [&](CatalogueKind kind, const auto& table, const Meaning* meanings, int count) {
        for (int i = 0; i < count; ++i)
            entries.push_back(
                {kind, table[i].symbol, table[i].name, table[i].units, meanings[i].text});
    };
    add(CatalogueKind::State, kStates, kStateMeanings, NumState);
    add(CatalogueKind::Driver, kDrivers, kDriverMeanings, NumDrive);
    add(CatalogueKind::Parameter, kParams, kParamMeanings, NumParam);
    add(CatalogueKind::Process, kProcesses, kProcessMeanings, NumModelProcess);
    return entries;
}

// ---------------------------------------------------------------------------
// Equations.

namespace {

// A catalogue name inside a sentence: "Plant N uptake" reads "plant N uptake";
// a name that begins with an abbreviation ("SOM1 C", "CWD N") keeps its capitals.
std::string InSentence(std::string name) {
    // Only the first letter changes: "Net Primary Prod" reads "net Primary Prod". A one-character
    // name stays as it is.
    if (name.size() > 1 && std::isupper(static_cast<unsigned char>(name[0])) &&
        std::islower(static_cast<unsigned char>(name[1])))
        name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    return name;
}

// "UN (plant N uptake)", "dBCdt (rate of change of vegetation C)".
std::string FormulaText(const std::string& symbol) {
    // Processes are searched first, then states and their derivatives; Force's checks report state
    // symbols such as D2N, which the state loop finds. An unknown symbol comes back bare.
    for (const ProcessEntry& p : kProcesses)
        if (symbol == p.symbol) return symbol + " (" + InSentence(p.name) + ")";
    for (const auto& st : kStates) {
        if (symbol == st.symbol) return symbol + " (" + InSentence(st.name) + ")";
        if (symbol == "d" + std::string(st.symbol) + "dt")
            return symbol + " (rate of change of " + InSentence(st.name) + ")";
    }
    return symbol;
}

// Gives a fault of the equations its context line: the model time and the
// formula the precise pass found.
[[gnu::cold]] void AddContext(Exception& e, double time) {
    // Only a fault named by the precise pass gets context, and only once, so handlers nested
    // around the same evaluation do not overwrite it.
    if (e.Formula() == nullptr || !e.Context().empty()) return;
    e.SetContext("at model time " + FormatGeneral(time, TimeDigits, FileNumFormat) +
                 ", computing " + FormulaText(e.Formula()));
}

}  // namespace

// Flags are cleared just before and checked just after, so only this power's faults are reported;
// EInvalidArgument from a zero or negative base with a fractional exponent passes straight
// through.
double Power(double base, double exponent) {
    FpClear(base, exponent);
    const double result = PowerUnchecked(base, exponent);
    FpCheckAfter(result);
    return result;
}

// Reads the parameters and hold flags anew on every call, then evaluates on the tables; a fault
// gets the model time as context.
void Processes(double time, double /*dtime*/, const drivearray& tdrive, const paramarray& tpar,
               statearray& tstat, processarray& tproc, bool /*CalculateDiscrete*/,
               bool HoldStatesConstant) {
    ParamValues params;
    ReadParams(tpar, params);
    bool hold[NumState];
    // State table rows 1 to NumState give the hold flags in catalogue order.
    for (int i = 1; i <= NumState; ++i) hold[i - 1] = tstat[i].HoldConstant;
    try {
        ProcessesOn(params, hold, HoldStatesConstant, tdrive, tstat, tproc);
    } catch (Exception& e) {
        AddContext(e, time);
        throw;
    }
}

// Builds a ModelEquations for each call, so parameters and hold flags are read every time; t
// serves only the context of a fault.
void Derivs(double t, double /*drt*/, const drivearray& tdrive, const paramarray& tpar,
            const statearray& stat, bool HoldStatesConstant, const YValueArray& StateValue,
            YValueArray& dydt) {
    DriverRow d;
    ReadDrivers(tdrive, d.data());
    ModelEquations(tpar, stat, HoldStatesConstant)
        .Derivs(d.data(), StateValue.data(), dydt.data(), t);
}

// ---------------------------------------------------------------------------
// Equations bound to one run.

ModelEquations::ModelEquations(const paramarray& tpar, const statearray& tstat,
                               bool HoldStatesConstant)
    : HoldStatesConstant_(HoldStatesConstant) {
    // Parameters and hold flags are read once; later changes to tpar or to the hold flags in tstat
    // are not seen by this object.
    ReadParams(tpar, params_);
    for (int i = 1; i <= NumState; ++i) hold_[i - 1] = tstat[i].HoldConstant;
}

// As the free Processes, with the parameters and hold flags read at construction.
void ModelEquations::Processes(const drivearray& tdrive, statearray& tstat, processarray& tproc,
                               double time) const {
    try {
        ProcessesOn(params_, hold_, HoldStatesConstant_, tdrive, tstat, tproc);
    } catch (Exception& e) {
        AddContext(e, time);
        throw;
    }
}

namespace {

// Evaluate, a fault getting its context line.
void EvaluateAt(const Inputs& in, Results& out, double* dy, double time) {
    // Evaluate adds no context itself; every public entry point that reports a time wraps it like
    // this.
    try {
        Evaluate(in, out, dy);
    } catch (Exception& e) {
        AddContext(e, time);
        throw;
    }
}

}  // namespace

// The processes are computed but only the derivatives are kept.
void ModelEquations::Derivs(const double* d, const double* y, double* dydt, double time) const {
    Results out;
    EvaluateAt({d, &params_, y, hold_, HoldStatesConstant_}, out, dydt, time);
}

void ModelEquations::Derivs(const double* d, const double* y, double* dydt, double* processes,
                            double time) const {
    Results out;
    EvaluateAt({d, &params_, y, hold_, HoldStatesConstant_}, out, dydt, time);
    // The caller's buffer must hold NumModelProcess doubles; they arrive in kProcesses order.
    std::memcpy(processes, &out.r, sizeof out.r);
}

// The evaluation itself, called at every stage of every step: the processes
// and corrected states stay local, so the compiler keeps what it can in
// registers and stores none of them. Without the hold-constant option no
// state is held, and that body tests no flag.
void ModelEquations::DerivsUnchecked(const double* d, const double* y, double* dydt) const {
    // Neither clears nor reads the flags and adds no context; any fault check is left to the
    // caller. Picking the template here keeps the hold test out of the body when holding is off.
    if (HoldStatesConstant_) {
        Results local;
        EvaluateBody<false, true>({d, &params_, y, hold_, true}, local, dydt);
    } else {
        Results local;
        EvaluateBody<false, false>({d, &params_, y, hold_, false}, local, dydt);
    }
}

// States are preset to NaN and Force writes only the states it overrides, so a state no longer NaN
// was forced; forcing CWD C also marks CWD N and P, and forcing SOM2 C marks SOM2 N and P.
void ModelEquations::ForcedStates(const double* d, bool* forced) const {
    DriverValues drivers;
    std::memcpy(&drivers, d, sizeof drivers);
    StateValues x;
    for (int i = 1; i <= NumState; ++i) x.*kStates[i - 1].field = std::nan("");
    Force(drivers, params_, x);
    for (int i = 1; i <= NumState; ++i) forced[i - 1] = !std::isnan(x.*kStates[i - 1].field);
}

// Runs a full checked evaluation only for the states after forcing, effort scaling and clamping; a
// fault propagates without the time context.
void ModelEquations::Corrected(const double* d, const double* y, double* x) const {
    Results out;
    double dydt[NumState];
    Evaluate({d, &params_, y, hold_, HoldStatesConstant_}, out, dydt);
    std::memcpy(x, &out.x, sizeof out.x);
}

}  // namespace simvane
