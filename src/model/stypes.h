// Shared model records, table limits, enumerations and exception classes.
#pragma once

#include <array>
#include <cfenv>
#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>

namespace simvane {

// ---------------------------------------------------------------------------
// Exceptions. Every failure is an exception carrying the user-facing message.

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const noexcept { return message_; }

    // Where the failure arose, shown as a line after the message, which stays
    // as it is (for example "at model time 189.5, computing UN (plant N
    // uptake)"); empty when nothing is known.
    const std::string& Context() const noexcept { return context_; }
    void SetContext(std::string context) { context_ = std::move(context); }
    // The symbol of the model's formula whose arithmetic faulted, or null.
    const char* Formula() const noexcept { return formula_; }
    void SetFormula(const char* symbol) noexcept { formula_ = symbol; }

private:
    std::string message_;
    std::string context_;
    const char* formula_ = nullptr;
};

// The context line of any exception: empty for one that carries none.
inline std::string ErrorContext(const std::exception& e) {
    const auto* own = dynamic_cast<const Exception*>(&e);
    return own ? own->Context() : std::string();
}

// Messages of the run-time library that several units raise.
namespace msg {
inline constexpr const char* RangeCheck = "Range check error";
inline constexpr const char* DivisionByZero = "Division by zero";
inline constexpr const char* InvalidOperation = "Invalid floating point operation";
inline constexpr const char* Overflow = "Floating point overflow";
inline constexpr const char* InvalidArgument = "Invalid argument";
inline constexpr const char* FileNotFound = "File not found";
inline constexpr const char* InvalidInput = "Invalid input";
}  // namespace msg

// A table index outside its bounds.
class ERangeError : public Exception {
public:
    ERangeError() : Exception(msg::RangeCheck) {}
};

// Arithmetic faults: each its own class so that callers (the integrator) can tell them apart.
class EMathError : public Exception {
    using Exception::Exception;
};
class EZeroDivide : public EMathError {
public:
    EZeroDivide() : EMathError(msg::DivisionByZero) {}
};
class EInvalidOp : public EMathError {
public:
    EInvalidOp() : EMathError(msg::InvalidOperation) {}
};
class EOverflow : public EMathError {
public:
    EOverflow() : EMathError(msg::Overflow) {}
};
class EInvalidArgument : public EMathError {
public:
    EInvalidArgument() : EMathError(msg::InvalidArgument) {}
};

// A text that is not a number (or not a whole number).
class EConvertError : public Exception {
    using Exception::Exception;
};

// Input/output failures of the file layer ("File not found", "Invalid input", ...).
class EInOutError : public Exception {
    using Exception::Exception;
};

// Failures of the model file formats; derives directly from the general class.
class EFileError : public Exception {
    using Exception::Exception;
};

class ERunTimeError : public Exception {
    using Exception::Exception;
};
class EIntegratorError : public ERunTimeError {
    using ERunTimeError::ERunTimeError;
};
class ETooManySteps : public EIntegratorError {
    using EIntegratorError::EIntegratorError;
};
class EIntStepTooSmall : public EIntegratorError {
    using EIntegratorError::EIntegratorError;
};

class EStepError : public Exception {
    using Exception::Exception;
};
class EStepTooSmall : public EStepError {
    using EStepError::EStepError;
};
class EStepTooLarge : public EStepError {
    using EStepError::EStepError;
};
class EStepNotMultiple : public EStepError {
    using EStepError::EStepError;
};

// ---------------------------------------------------------------------------
// Floating-point fault detection. The model and the integrator compute with
// ordinary IEEE arithmetic and then ask whether a sticky status flag was
// raised: division by zero (log(0) included), invalid operation and overflow
// are faults; underflow and inexact results are not.
//
// Arithmetic has no side effects in the language, so an optimiser may move it
// across a plain call that clears or reads the flags. The order of clearing,
// computing and testing is therefore tied to the data, which every compiler
// must respect:
// - FpClear(operands...) clears the flags and then hands each operand to an
//   empty asm statement that may have changed it, so no arithmetic on an
//   operand can start before the clearing. Pass every local value the checked
//   arithmetic reads; what it reads through references or pointers needs no
//   operand, since the clearing clobbers memory and so orders those loads.
// - FpOrderAfter(operands...) is FpClear without the clearing, for checked
//   arithmetic that starts where a read has just found the flags clear.
// - FpCheckAfter(result) and FpFaults(result) read the flags in an asm
//   statement that takes the result as an operand, so the arithmetic behind
//   it comes first. They clobber memory too, so later arithmetic on loaded
//   values cannot be moved ahead of the read.
// - FpKeep(value) hands a value to an empty asm statement that cannot be
//   left out, so the arithmetic behind it happens even where nothing else
//   reads it (a quotient that a shortcut turns out not to need, a result
//   nobody uses): its faults reach the flags that a later read finds.

namespace fpdetail {

template <class T>
inline void Consumed(const T& operand) noexcept {
    asm volatile("" : : "m"(operand) : "memory");
}

template <class T>
inline void Produced(T& operand) noexcept {
    static_assert(!std::is_const_v<T>, "a const operand could be read before the clearing");
    asm volatile("" : "+m"(operand) : : "memory");
}

// Where the value already is: in a floating-point register, or (GCC) in
// the memory a value spilled to, so that keeping it costs no instruction.
// Clang takes the memory alternative whenever it is offered, which would
// store every value kept.
inline void Kept(double value) noexcept {
#if (defined(__x86_64__) || defined(__i386__)) && defined(__clang__)
    asm volatile("" : : "x"(value));
#elif defined(__x86_64__) || defined(__i386__)
    asm volatile("" : : "xm"(value));
#elif defined(__aarch64__)
    asm volatile("" : : "w"(value));
#else
    asm volatile("" : : "m"(value));
#endif
}

#if defined(__x86_64__) || defined(__i386__)
// On x86-64 every double operation (libm's included) goes through SSE, so the
// MXCSR register holds the flags and reading it is cheap enough for the hot path.
inline constexpr unsigned Invalid = 0x01;
inline constexpr unsigned DivZero = 0x04;
inline constexpr unsigned Overflow = 0x08;
inline constexpr unsigned AllFlags = 0x3F;

// Only the fault flags are ever read, so the register is written only when
// one of them is set: the other flags (inexact above all) are raised by nearly
// every operation, and writing the register costs several times reading it.
inline void ClearFlags() noexcept {
    unsigned csr;
    asm volatile("stmxcsr %0" : "=m"(csr) : : "memory");
    if (csr & (Invalid | DivZero | Overflow)) {
        csr &= ~AllFlags;
        asm volatile("ldmxcsr %0" : : "m"(csr) : "memory");
    }
}

template <class T>
inline unsigned FaultsAfter(const T& result) noexcept {
    unsigned csr;
    asm volatile("stmxcsr %0" : "=m"(csr) : "m"(result) : "memory");
    return csr & (Invalid | DivZero | Overflow);
}
#else
inline constexpr unsigned Invalid = FE_INVALID;
inline constexpr unsigned DivZero = FE_DIVBYZERO;
inline constexpr unsigned Overflow = FE_OVERFLOW;

inline void ClearFlags() noexcept {
    std::feclearexcept(FE_ALL_EXCEPT);
    asm volatile("" : : : "memory");
}

template <class T>
inline unsigned FaultsAfter(const T& result) noexcept {
    asm volatile("" : : "m"(result) : "memory");
    return static_cast<unsigned>(std::fetestexcept(FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW));
}
#endif

}  // namespace fpdetail

// Clears the fault flags before the arithmetic on the operands.
template <class... Operands>
inline void FpClear(Operands&... operands) noexcept {
    fpdetail::ClearFlags();
    (fpdetail::Produced(operands), ...);
}

// Makes the arithmetic behind value happen here, whether or not anything reads it.
inline void FpKeep(double value) noexcept {
    fpdetail::Kept(value);
}

// Orders the arithmetic on the operands after this point, leaving the flags as they are.
template <class... Operands>
inline void FpOrderAfter(Operands&... operands) noexcept {
    asm volatile("" : : : "memory");
    (fpdetail::Produced(operands), ...);
}

// The fault flags (division by zero, invalid operation, overflow) raised since
// FpClear by the arithmetic that produced result, as a platform bit set; 0
// when there is none.
// Further results are made before the read too.
template <class T, class... More>
inline unsigned FpFaults(const T& result, const More&... more) noexcept {
    (fpdetail::Consumed(more), ...);
    return fpdetail::FaultsAfter(result);
}

// Raises the exception for a non-zero result of FpFaults and clears the flags.
[[noreturn]] void FpRaise(unsigned faults);

// Raises the exception of the fault flag set since FpClear, if any.
template <class T>
inline void FpCheckAfter(const T& result) {
    if (const unsigned faults = FpFaults(result)) FpRaise(faults);
}

// ---------------------------------------------------------------------------
// Limits and the 1-based checked table.

inline constexpr int MaxState = 150;
inline constexpr int MaxDrive = 75;
inline constexpr int MaxProcess = 500;
inline constexpr int MaxParam = 500;

// A value-type table indexed from 1 to N; every access checks its index.
template <class T, int N>
class Table1 {
public:
    static constexpr int Size = N;

    T& operator[](int i) {
        if (i < 1 || i > N) throw ERangeError();
        return items_[static_cast<std::size_t>(i - 1)];
    }
    const T& operator[](int i) const {
        if (i < 1 || i > N) throw ERangeError();
        return items_[static_cast<std::size_t>(i - 1)];
    }
    // The entries as a plain array from index 0, for loops that check their own bounds.
    T* data() noexcept { return items_.data(); }
    const T* data() const noexcept { return items_.data(); }
    friend bool operator==(const Table1&, const Table1&) = default;

private:
    std::array<T, N> items_{};
};

enum class ProcessType : std::uint8_t { ptGroup1, ptGroup2, ptGroup3, ptGroup4, ptGroup5 };
enum class TAction : std::uint8_t { flRead, flWrite };
enum class TVarType : std::uint8_t { vtDriver, vtState, vtParameter, vtProcess };
enum class TDataType : std::uint8_t { dtState, dtProcess, dtParameter };
enum class TDisplayStyle : std::uint8_t { dsChart, dsTable };
enum class TAxis : std::uint8_t { axLeft, axBottom };
enum class TAxisType : std::uint8_t { tyLinear, tyLog };

struct TModelDef {
    std::string ModelName;
    std::string VersionNumber;
    std::string ContactPerson;
    std::string ContactAddress1;
    std::string ContactAddress2;
    std::string ContactAddress3;
    std::string TimeUnit;
    std::int32_t numdrive = 0;
    std::int32_t numstate = 0;
    std::int32_t numprocess = 0;
    std::int32_t numparam = 0;
    friend bool operator==(const TModelDef&, const TModelDef&) = default;
};

// One parameter, or one driver.
struct Tparamvariable {
    std::string name;
    double value = 0;
    std::string units;
    std::string symbol;
    friend bool operator==(const Tparamvariable&, const Tparamvariable&) = default;
};

struct Tstatevariable {
    std::string name;
    double value = 0;
    std::string units;
    std::string symbol;
    bool HoldConstant = false;
    bool Reset = false;
    friend bool operator==(const Tstatevariable&, const Tstatevariable&) = default;
};

struct Tprocessvariable {
    std::string name;
    double value = 0;
    std::string units;
    std::string symbol;
    std::int32_t parameters = 0;
    ProcessType ptype = ProcessType::ptGroup1;
    friend bool operator==(const Tprocessvariable&, const Tprocessvariable&) = default;
};

using statearray = Table1<Tstatevariable, MaxState>;
using drivearray = Table1<Tparamvariable, MaxDrive>;
using paramarray = Table1<Tparamvariable, MaxParam>;
using processarray = Table1<Tprocessvariable, MaxProcess>;
using YValueArray = Table1<double, MaxState>;

// The driver values of one driver time without the rest of the driver table,
// catalogue order from index 0: what the integrator hands to the equations.
using DriverRow = std::array<double, MaxDrive>;

}  // namespace simvane
