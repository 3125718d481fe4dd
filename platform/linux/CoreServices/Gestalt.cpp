/*
 * Answers version queries with a fixed 11.0.0, and refuses any other selector without touching
 * `*response`.
 */
#include <CoreServices/CoreServices.h>

OSErr Gestalt(OSType selector, SInt32* response) {
    constexpr SInt32 kOldestSupportedMajor = 11;

    switch (selector) {
    case gestaltSystemVersionMajor:
        *response = kOldestSupportedMajor;
        return noErr;
    case gestaltSystemVersionMinor:
    case gestaltSystemVersionBugFix:
        *response = 0;
        return noErr;
    default:
        return gestaltUndefSelectorErr;
    }
}
