#pragma once

#include <map>
#include <utility>

#include "vpn/Common/Logging/Log.h"

// Looks keys up in a table. A key that is not in it gives GLOBAL_ERROR_BAD_PARAMETER.
template <typename Key, typename Value>
class CTranslateFromMap {
public:
    explicit CTranslateFromMap(std::map<Key, Value> table) : m_table(std::move(table)) {}
    virtual ~CTranslateFromMap() = default;

    long Translate(const Key& key, Value& value) const {
        const auto found = m_table.find(key);
        if (found == m_table.end())
            return GLOBAL_ERROR_BAD_PARAMETER;
        value = found->second;
        return 0;
    }

    // Ends at the first key that is missing. The values before it stay in the output.
    template <typename Input, typename Output>
    long Translate(Input first, Input last, Output output) const {
        for (; first != last; ++first) {
            Value value{};
            RETURN_IF_FAILED("CTranslateFromMap::Translate", Translate(*first, value));
            *output++ = std::move(value);
        }
        return 0;
    }

private:
    std::map<Key, Value> m_table;
};
