/*
 * Collects a message and its arguments without formatting anything; MsgCatalog::getMessage reads
 * both later and puts them together.
 */
#include "vpn/Common/i18n/MsgWithArg.h"

MsgWithArg::MsgWithArg() = default;

MsgWithArg::MsgWithArg(const char* text) : m_message(text) {}

MsgWithArg::~MsgWithArg() = default;

void MsgWithArg::setMessage(const char* text) {
    m_message = SecureString<std::string>(text);
}

bool MsgWithArg::isMessageEmpty() const {
    return m_message.length() == 0;
}

const char* MsgWithArg::getMessage() const {
    return m_message.c_str();
}

void MsgWithArg::addArgument(const char* argument) {
    // Order counts: the second argument added is the one that "%2$s" names.
    m_arguments.emplace_back(argument);
}

void MsgWithArg::addArgument(const std::string& argument) {
    m_arguments.emplace_back(argument);
}
