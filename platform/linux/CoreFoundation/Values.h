// The CoreFoundation types from the inside, for the rest of the platform layer.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/linux/CoreFoundation/Object.h"

namespace zp::cf {

// Constructed directly, a string is a constant. ZP_DEFINE_CF_STRING does that; MakeString makes the others.
struct String : Typed<String> {
    constexpr explicit String(std::string_view literal = "") : text(literal) {}

    std::string_view text;  // UTF-8 without a NUL, and followed by one
};

// Defines a string constant that a public header declares, at global scope.
#define ZP_DEFINE_CF_STRING(name, literal)               \
    static constexpr zp::cf::String s_##name{(literal)}; \
    const CFStringRef name = &s_##name

// Null unless `text` is UTF-8 without a NUL.
Ref<const String> MakeString(std::string_view text);

struct Bool final : Typed<Bool> {};

struct Number final : Counted<Number> {
    explicit Number(std::variant<long, double> number) : value(number) {}

    const std::variant<long, double> value;
};

struct Data final : Counted<Data> {
    explicit Data(std::string contents) : bytes(std::move(contents)) {}
    ~Data() override;

    std::string bytes;
};

struct Date final : Counted<Date> {
    explicit Date(CFAbsoluteTime absoluteTime) : time(absoluteTime) {}

    const CFAbsoluteTime time;
};

struct Url final : Counted<Url> {
    explicit Url(std::string_view filePath) : path(filePath) {}

    const std::string path;
};

// Gives `*error`, unless `error` is null, a new error. `domain` is a constant.
void ReportError(CFErrorRef* error, CFStringRef domain, CFIndex code, std::string_view description);

struct Array final : Counted<Array> {
    explicit Array(const CallBacks* valueCallBacks = &kCFTypeArrayCallBacks);
    ~Array() override;

    const CallBacks callBacks;
    std::vector<const void*> values;  // changed through CFArrayAppendValue and its like
};

struct Dictionary final : Counted<Dictionary> {
    explicit Dictionary(const CallBacks* keyCallBacks = &kCFTypeDictionaryKeyCallBacks,
                        const CallBacks* valueCallBacks = &kCFTypeDictionaryValueCallBacks)
        : keys(keyCallBacks), values(valueCallBacks) {}

    // Of equal keys, the first one added is found.
    void Add(const void* key, const void* value);

    Array keys;
    Array values;
};

}  // namespace zp::cf
