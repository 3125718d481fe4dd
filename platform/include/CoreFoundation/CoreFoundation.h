// The part of CoreFoundation that the library uses. CFBase.h has the rules of ownership.
#pragma once

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFCollections.h>
#include <CoreFoundation/CFDate.h>
#include <CoreFoundation/CFLocale.h>
#include <CoreFoundation/CFPropertyList.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFURL.h>
#include <CoreFoundation/CFValues.h>
