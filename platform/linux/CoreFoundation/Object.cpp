/*
 * Forwards the untyped reference functions to the object's virtual methods, so constants ignore
 * retain and release while counted objects obey them. Apart from CFEqual, these functions need a
 * reference that is not null.
 */
#include "platform/linux/CoreFoundation/Values.h"

using namespace zp::cf;

CFTypeRef CFRetain(CFTypeRef object) {
    static_cast<const Object*>(object)->Retain();
    return object;
}

void CFRelease(CFTypeRef object) {
    static_cast<const Object*>(object)->Release();
}

CFIndex CFGetRetainCount(CFTypeRef object) {
    return static_cast<const Object*>(object)->RetainCount();
}

CFTypeID CFGetTypeID(CFTypeRef object) {
    return static_cast<const Object*>(object)->TypeId();
}

Boolean CFEqual(CFTypeRef first, CFTypeRef second) {
    const String* firstString = Cast<String>(first);
    const String* secondString = Cast<String>(second);
    // Strings are equal by text, everything else by identity; two nulls are equal.
    return firstString && secondString ? firstString->text == secondString->text : first == second;
}
