#include "stypes.h"

namespace simvane {

void FpRaise(unsigned faults) {
    FpClear();
    // Checked after each formula, so normally one fault is pending. When one
    // formula raised several, the first is the one its later faults follow
    // from: an overflow's infinity can become 0 (1/inf, exp(-inf)) and then a
    // division by zero or log(0), and either infinity can make an invalid
    // operation (inf - inf, 0 * inf); nothing turns an infinity into a new
    // overflow, and a NaN raises nothing further. So overflow, then division
    // by zero, then invalid operation.
    if (faults & fpdetail::Overflow) throw EOverflow();
    if (faults & fpdetail::DivZero) throw EZeroDivide();
    throw EInvalidOp();
}

}  // namespace simvane
