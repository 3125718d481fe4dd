// The user's locale. On Linux the first of LC_ALL, LC_MESSAGES and LANG that is set names it; a name
// that holds no language, such as "C", stands for English without a country.
#pragma once

#include <CoreFoundation/CFBase.h>

extern ZP_EXPORT const CFStringRef kCFLocaleLanguageCode;
extern ZP_EXPORT const CFStringRef kCFLocaleCountryCode;

ZP_EXPORT CFLocaleRef CFLocaleCopyCurrent();
// A string for each of the two keys; the country may be empty.
ZP_EXPORT CFTypeRef CFLocaleGetValue(CFLocaleRef locale, CFStringRef key);

// Strings such as "pt-BR", the most wanted first.
ZP_EXPORT CFArrayRef CFLocaleCopyPreferredLanguages();
