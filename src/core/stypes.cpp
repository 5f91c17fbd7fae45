#include "stypes.h"

namespace simvane {

void FpRaise(unsigned faults) {
    FpClear();
    // Checked after each formula, so normally one fault is pending. When several
    // are, the infinity of a division by zero or an overflow is what made the
    // later invalid operation, so those two come first.
    if (faults & fpdetail::DivZero) throw EZeroDivide();
    if (faults & fpdetail::Overflow) throw EOverflow();
    throw EInvalidOp();
}

}  // namespace simvane
