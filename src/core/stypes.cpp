#include "stypes.h"

#include <cfenv>

namespace simvane {

#if defined(__x86_64__) || defined(__i386__)

namespace {
constexpr unsigned SseInvalid = 0x01;
constexpr unsigned SseDivZero = 0x04;
constexpr unsigned SseOverflow = 0x08;
constexpr unsigned SseAllFlags = 0x3F;
}  // namespace

void FpClear() noexcept {
    unsigned csr;
    asm volatile("stmxcsr %0" : "=m"(csr));
    csr &= ~SseAllFlags;
    asm volatile("ldmxcsr %0" : : "m"(csr));
}

void FpRaise(unsigned faults) {
    FpClear();
    // Checked after each formula, so normally one fault is pending. When several
    // are, the infinity of a division by zero or an overflow is what made the
    // later invalid operation, so those two come first.
    if (faults & SseDivZero) throw EZeroDivide();
    if (faults & SseOverflow) throw EOverflow();
    (void)SseInvalid;
    throw EInvalidOp();
}

#else

void FpClear() noexcept { std::feclearexcept(FE_ALL_EXCEPT); }

unsigned FpFaults(double value) noexcept {
    asm volatile("" : : "g"(value));
    return static_cast<unsigned>(std::fetestexcept(FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW));
}

void FpRaise(unsigned faults) {
    FpClear();
    if (faults & FE_DIVBYZERO) throw EZeroDivide();
    if (faults & FE_OVERFLOW) throw EOverflow();
    throw EInvalidOp();
}

#endif

}  // namespace simvane
