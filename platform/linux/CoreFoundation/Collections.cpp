/*
 * Implements arrays and dictionaries whose callbacks decide how elements are held and compared.
 * Values enter an array through CFArrayInsertValueAtIndex, which retains them, and the array's
 * destructor releases them, so the two stay balanced. A dictionary is a pair of parallel arrays,
 * searched from the front.
 */
#include <algorithm>

#include "platform/linux/CoreFoundation/Values.h"

namespace zp::cf {
namespace {

constexpr CallBacks kRetaining{CFRetain, CFRelease, CFEqual};
// Used where the caller passes no callbacks: elements are neither retained nor released, so they
// must outlive the collection, and they are equal only at the same address.
constexpr CallBacks kBorrowing{[](CFTypeRef value) { return value; }, [](CFTypeRef /*unused*/) {},
                               [](CFTypeRef first, CFTypeRef second) { return first == second; }};

}  // namespace

Array::Array(const CallBacks* valueCallBacks) : callBacks(valueCallBacks ? *valueCallBacks : kBorrowing) {}

Array::~Array() {
    std::for_each(values.begin(), values.end(), callBacks.release);
}

// Appends to both arrays, so that a key and its value share an index. A key that is present
// already is not replaced, and lookups go on finding the earlier entry.
void Dictionary::Add(const void* key, const void* value) {
    CFArrayAppendValue(&keys, key);
    CFArrayAppendValue(&values, value);
}

}  // namespace zp::cf

using namespace zp::cf;

const CFArrayCallBacks kCFTypeArrayCallBacks = kRetaining;
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = kRetaining;
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = kRetaining;

CFArrayRef CFArrayCreate(CFAllocatorRef /*unused*/, const void* const* values, CFIndex count,
                         const CFArrayCallBacks* callBacks) {
    // The Ref owns the array until release() hands it to the caller, so an exception while filling
    // it frees the array and releases what it holds.
    Ref<Array> array = Make<Array>(callBacks);
    for (CFIndex index = 0; index < count; ++index)
        CFArrayAppendValue(array.get(), values[index]);
    return array.release();
}

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef /*unused*/, CFIndex /*unused*/,
                                       const CFArrayCallBacks* callBacks) {
    return Make<Array>(callBacks).release();
}

CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef /*unused*/, CFIndex /*unused*/, CFArrayRef array) {
    // The copy is shallow: it takes the source's callbacks and retains the same elements once
    // more.
    Ref<Array> copy = Make<Array>(&array->callBacks);
    for (const void* value : array->values)
        CFArrayAppendValue(copy.get(), value);
    return copy.release();
}

CFIndex CFArrayGetCount(CFArrayRef array) {
    return static_cast<CFIndex>(array->values.size());
}

const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index) {
    return index >= 0 && index < CFArrayGetCount(array) ? array->values[index] : nullptr;
}

void CFArrayAppendValue(CFMutableArrayRef array, const void* value) {
    CFArrayInsertValueAtIndex(array, CFArrayGetCount(array), value);
}

void CFArrayInsertValueAtIndex(CFMutableArrayRef array, CFIndex index, const void* value) {
    // The index is not checked here and must lie between 0 and the count; the count itself
    // appends. Retaining comes second, so that a failed insertion leaves no reference behind.
    array->values.insert(array->values.begin() + index, value);
    array->callBacks.retain(value);
}

CFTypeID CFDictionaryGetTypeID() {
    return TypeIdOf<Dictionary>();
}

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef /*unused*/, const void* const* keys,
                                   const void* const* values, CFIndex count,
                                   const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks) {
    Ref<Dictionary> dictionary = Make<Dictionary>(keyCallBacks, valueCallBacks);
    for (CFIndex index = 0; index < count; ++index)
        dictionary->Add(keys[index], values[index]);
    return dictionary.release();
}

const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key) {
    const Array& keys = dictionary->keys;
    for (size_t index = 0; index < keys.values.size(); ++index) {
        // The key callbacks decide what matches: with kCFTypeDictionaryKeyCallBacks two separate
        // strings of equal text do, with none only the same pointer does. The value is returned
        // without a further reference.
        if (keys.callBacks.equal(keys.values[index], key))
            return dictionary->values.values[index];
    }
    return nullptr;
}
