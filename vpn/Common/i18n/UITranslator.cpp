/*
 * Defines one constant for each entry of UITexts.def and translates through MsgCatalog, where the
 * English text itself serves as the message id.
 */
#include "vpn/Common/i18n/UITranslator.h"

#include "vpn/Common/i18n/MsgCatalog.h"

#define UI_TEXT(Key, text) const std::string UITranslator::Key = text;
#include "vpn/Common/i18n/UITexts.def"
#undef UI_TEXT

std::string UITranslator::Translate(const std::string& text) {
    std::string translation;
    MsgCatalog::getMessage(text.c_str(), translation);
    return translation;
}

std::string UITranslator::translate(const std::string& text) {
    m_result = Translate(text);
    return m_result;
}
