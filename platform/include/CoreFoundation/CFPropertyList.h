// Property lists in XML: strings, numbers, booleans, dates, data, arrays, and dictionaries whose keys are
// strings. They nest at most 256 deep, and one that is read has at most 16,384 arrays and dictionaries.
#pragma once

#include <CoreFoundation/CFBase.h>

inline constexpr CFOptionFlags kCFPropertyListImmutable = 0;

// After a null result `errorString`, if given, holds a string that the caller releases.
ZP_EXPORT CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef allocator, CFDataRef xml,
                                                            CFOptionFlags mutability,
                                                            CFStringRef* errorString);
// Null when `list` holds anything that a property list cannot.
ZP_EXPORT CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef allocator, CFPropertyListRef list);
