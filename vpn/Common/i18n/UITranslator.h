#pragma once

#include <string>

#include <zp/Export.h>

// The English texts of the user interface, and their translation. The texts are built when the library is
// loaded and never change. Translate one each time it is shown: the language may have changed.
class ZP_EXPORT UITranslator {
public:
    // The translation in the current catalogs, or the text itself. Any thread may call it.
    static std::string Translate(const std::string& text);

    // The same, but the object keeps the result, so it belongs to one thread at a time.
    std::string translate(const std::string& text);

#define UI_TEXT(Key, text) static const std::string Key;
#include "vpn/Common/i18n/UITexts.def"
#undef UI_TEXT

private:
    std::string m_result;
};
