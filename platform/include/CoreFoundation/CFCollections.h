// Arrays and dictionaries. With the standard callbacks a collection retains what it holds; with null
// it holds bare pointers, which the caller keeps alive, and compares keys by address.
#pragma once

#include <CoreFoundation/CFBase.h>

namespace zp::cf {
struct CallBacks {
    CFTypeRef (*retain)(CFTypeRef);
    void (*release)(CFTypeRef);
    Boolean (*equal)(CFTypeRef, CFTypeRef);
};
}  // namespace zp::cf

using CFArrayCallBacks = zp::cf::CallBacks;
using CFDictionaryKeyCallBacks = zp::cf::CallBacks;
using CFDictionaryValueCallBacks = zp::cf::CallBacks;

extern ZP_EXPORT const CFArrayCallBacks kCFTypeArrayCallBacks;
extern ZP_EXPORT const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern ZP_EXPORT const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

ZP_EXPORT CFArrayRef CFArrayCreate(CFAllocatorRef allocator, const void* const* values, CFIndex count,
                                   const CFArrayCallBacks* callBacks);
// `capacity` is no limit. A copy has the callbacks of its original.
ZP_EXPORT CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef allocator, CFIndex capacity,
                                                 const CFArrayCallBacks* callBacks);
ZP_EXPORT CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef allocator, CFIndex capacity,
                                                     CFArrayRef array);

ZP_EXPORT CFIndex CFArrayGetCount(CFArrayRef array);
// Null for an index outside the array.
ZP_EXPORT const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);
ZP_EXPORT void CFArrayAppendValue(CFMutableArrayRef array, const void* value);
// `index` is at most the count.
ZP_EXPORT void CFArrayInsertValueAtIndex(CFMutableArrayRef array, CFIndex index, const void* value);

ZP_EXPORT CFTypeID CFDictionaryGetTypeID();
ZP_EXPORT CFDictionaryRef CFDictionaryCreate(CFAllocatorRef allocator, const void* const* keys,
                                             const void* const* values, CFIndex count,
                                             const CFDictionaryKeyCallBacks* keyCallBacks,
                                             const CFDictionaryValueCallBacks* valueCallBacks);
// Null when there is no such key.
ZP_EXPORT const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key);
