/*
 * Implements the booleans, numbers, data and errors of CoreFoundation. CFNumberCreate stores
 * integers as long, and CFNumberGetValue gives a number back only if the requested type holds it
 * exactly. ReportError passes a new Error to the caller, who reads it through the CFError
 * functions and owns it.
 */
#include "platform/linux/CoreFoundation/Values.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include <zp/Wipe.h>

namespace zp::cf {

// `domain` is a bare pointer because domains are constants that outlive the error; the description
// is held by reference.
struct Error final : Counted<Error> {
    CFStringRef domain = nullptr;
    CFIndex code = 0;
    Ref<const String> description;
};

namespace {

// Bool has no field: which of these two objects a reference points to is its truth value, so they
// are compared by address.
constexpr Bool kTrue{};
constexpr Bool kFalse{};

template <typename Integer>
CFNumberRef CreateNumber(const void* source) {
    Integer value = 0;
    std::memcpy(&value, source, sizeof value);
    return Make<Number>(long{value}).release();
}

std::optional<long> WholeValue(const Number& number) {
    if (const long* whole = std::get_if<long>(&number.value))
        return *whole;
    constexpr auto kLowest = static_cast<double>(std::numeric_limits<long>::min());
    const double real = std::get<double>(number.value);
    // The lowest long is -2^63, exact as a double, but the highest would round up to 2^63; hence
    // the strict comparison with `-kLowest`. NaN fails it too. 3.0 gives 3, and 3.5 gives nothing.
    if (real >= kLowest && real < -kLowest && real == std::trunc(real))
        return static_cast<long>(real);
    return std::nullopt;
}

template <typename Integer>
bool StoreExactly(long value, void* target) {
    // 5000000000 narrowed to a 32-bit int is 705032704, which differs, so the call fails and
    // `target` stays unwritten.
    const auto narrowed = static_cast<Integer>(value);
    if (narrowed != value)
        return false;
    std::memcpy(target, &narrowed, sizeof narrowed);
    return true;
}

}  // namespace

Data::~Data() {
    Wipe(bytes);
}

// NOLINTNEXTLINE(clang-analyzer-osx.coreFoundation.CFError): it makes an error, and cannot have one
void ReportError(CFErrorRef* error, CFStringRef domain, CFIndex code, std::string_view description) {
    if (!error)
        return;
    Ref<Error> made = Make<Error>();
    made->domain = domain;
    made->code = code;
    // Null if the description is not valid UTF-8; CFErrorCopyDescription then gives an empty
    // string.
    made->description = MakeString(description);
    *error = made.release();
}

}  // namespace zp::cf

using namespace zp::cf;

const CFBooleanRef kCFBooleanTrue = &kTrue;
const CFBooleanRef kCFBooleanFalse = &kFalse;

ZP_DEFINE_CF_STRING(kCFErrorDomainPOSIX, "NSPOSIXErrorDomain");
ZP_DEFINE_CF_STRING(kCFErrorDomainOSStatus, "NSOSStatusErrorDomain");

CFNumberRef CFNumberCreate(CFAllocatorRef /*unused*/, CFNumberType type, const void* value) {
    // Types other than kCFNumberIntType are read as a long, so `value` must point to that many
    // bytes.
    return type == kCFNumberIntType ? CreateNumber<int>(value) : CreateNumber<long>(value);
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value) {
    const std::optional<long> whole = Cast<Number>(number) ? WholeValue(*number) : std::nullopt;
    if (!whole)
        return false;
    return type == kCFNumberIntType ? StoreExactly<int>(*whole, value) : StoreExactly<long>(*whole, value);
}

CFDataRef CFDataCreate(CFAllocatorRef /*unused*/, const UInt8* bytes, CFIndex length) {
    // Null bytes with a length of zero are allowed and make empty data.
    if (length < 0 || (!bytes && length > 0))
        return nullptr;
    return Make<Data>(std::string(bytes, bytes + length)).release();
}

CFIndex CFDataGetLength(CFDataRef data) {
    return static_cast<CFIndex>(data->bytes.size());
}

const UInt8* CFDataGetBytePtr(CFDataRef data) {
    return reinterpret_cast<const UInt8*>(data->bytes.data());
}

CFStringRef CFErrorGetDomain(CFErrorRef error) {
    return error->domain;
}

CFIndex CFErrorGetCode(CFErrorRef error) {
    return error->code;
}

CFStringRef CFErrorCopyDescription(CFErrorRef error) {
    return Share(error->description ? error->description.get() : CFSTR("")).release();
}
