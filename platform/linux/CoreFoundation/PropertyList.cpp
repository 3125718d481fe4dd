#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include <plist/plist.h>

#include "platform/linux/CoreFoundation/Values.h"

namespace zp::cf {
namespace {

using Node = Owner<void, plist_free>;
using Value = Ref<const void>;

// Bounds the recursion, also for a collection that holds itself.
constexpr int kDeepestNesting = 256;
// libplist frees a tree by recursion, with about 44 bytes of stack for each level, so that a list this
// deep still leaves most of a host thread's 512 KiB to its caller. It bounds the depth where the text
// does not show it for certain.
constexpr size_t kMostCollections = 4096;
// libplist takes time that grows with the square of a string's entities and of the keys of a dictionary
// that share a slot of its hash table: below this it needs less than a second even then.
constexpr size_t kLargestXml = size_t{160} << 10;
constexpr double kMicrosecondsPerSecond = 1e6;

template <typename T>
T Get(void (*getter)(plist_t, T*), plist_t node) {
    T value{};
    getter(node, &value);
    return value;
}

std::string_view GetBytes(const char* (*getter)(plist_t, uint64_t*), plist_t node) {
    uint64_t length = 0;
    const char* bytes = getter(node, &length);
    return bytes ? std::string_view(bytes, length) : "";
}

Value ToValue(plist_t node, int depth);

// libplist keeps the date that it read whole, but hands it out in 32 bits of seconds, which saturate:
// 9999 and 1800 would both come out as 1932. A date that does not come back the same was beyond them,
// and is refused, as it is when written.
Value ToDate(plist_t node) {
    int32_t seconds = 0;
    int32_t microseconds = 0;
    plist_get_date_val(node, &seconds, &microseconds);
    const Node given(plist_new_date(seconds, microseconds));
    if (!given || !plist_compare_node_value(node, given.get()))
        return nullptr;
    return Make<Date>(seconds + microseconds / kMicrosecondsPerSecond);
}

Value ToArray(plist_t node, int depth) {
    Ref<Array> array = Make<Array>();
    const uint32_t count = plist_array_get_size(node);
    for (uint32_t index = 0; index < count; ++index) {
        const Value value = ToValue(plist_array_get_item(node, index), depth + 1);
        if (!value)
            return nullptr;
        CFArrayAppendValue(array.get(), value.get());
    }
    return array;
}

Value ToDictionary(plist_t node, int depth) {
    Ref<Dictionary> dictionary = Make<Dictionary>();
    const MallocPtr<void> iterator(Get(plist_dict_new_iter, node));
    for (;;) {
        char* rawName = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, iterator.get(), &rawName, &item);
        const MallocPtr<char> name(rawName);
        if (!item)
            return dictionary;
        const Value key = name ? MakeString(name.get()) : nullptr;
        const Value value = ToValue(item, depth + 1);
        if (!key || !value)
            return nullptr;
        dictionary->Add(key.get(), value.get());
    }
}

Value ToValue(plist_t node, int depth) {
    if (depth > kDeepestNesting)
        return nullptr;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN:
        return Share(Get(plist_get_bool_val, node) ? kCFBooleanTrue : kCFBooleanFalse);
    case PLIST_UINT:
        return Make<Number>(static_cast<long>(Get(plist_get_uint_val, node)));
    case PLIST_REAL:
        return Make<Number>(Get(plist_get_real_val, node));
    case PLIST_STRING:
        return MakeString(GetBytes(plist_get_string_ptr, node));
    case PLIST_DATA:
        return Make<Data>(std::string(GetBytes(plist_get_data_ptr, node)));
    case PLIST_DATE:
        return ToDate(node);
    case PLIST_ARRAY:
        return ToArray(node, depth);
    case PLIST_DICT:
        return ToDictionary(node, depth);
    default:
        return nullptr;
    }
}

Node ToNode(CFTypeRef value, int depth);

Node FromNumber(const Number& number) {
    const long* whole = std::get_if<long>(&number.value);
    return Node(whole ? plist_new_uint(*whole) : plist_new_real(std::get<double>(number.value)));
}

// The format has whole seconds, and libplist 32 bits for them.
Node FromDate(const Date& date) {
    const double seconds = std::floor(date.time);
    const bool fits = seconds >= INT32_MIN && seconds <= INT32_MAX;
    return Node(fits ? plist_new_date(static_cast<int32_t>(seconds), 0) : nullptr);
}

Node FromArray(const Array& array, int depth) {
    Node node(plist_new_array());
    for (const void* value : array.values) {
        Node item = ToNode(value, depth + 1);
        if (!item)
            return nullptr;
        plist_array_append_item(node.get(), item.release());
    }
    return node;
}

Node FromDictionary(const Dictionary& dictionary, int depth) {
    Node node(plist_new_dict());
    for (size_t index = 0; index < dictionary.keys.values.size(); ++index) {
        const String* key = Cast<String>(dictionary.keys.values[index]);
        Node item = ToNode(dictionary.values.values[index], depth + 1);
        if (!key || !item)
            return nullptr;
        if (!plist_dict_get_item(node.get(), key->text.data()))
            plist_dict_set_item(node.get(), key->text.data(), item.release());
    }
    return node;
}

Node ToNode(CFTypeRef value, int depth) {
    if (depth > kDeepestNesting)
        return nullptr;
    if (Cast<Bool>(value))
        return Node(plist_new_bool(value == kCFBooleanTrue));
    if (const Number* number = Cast<Number>(value))
        return FromNumber(*number);
    if (const String* string = Cast<String>(value))
        return Node(plist_new_string(string->text.data()));
    if (const Data* data = Cast<Data>(value))
        return Node(plist_new_data(data->bytes.data(), data->bytes.size()));
    if (const Date* date = Cast<Date>(value))
        return FromDate(*date);
    if (const Array* array = Cast<Array>(value))
        return FromArray(*array, depth);
    if (const Dictionary* dictionary = Cast<Dictionary>(value))
        return FromDictionary(*dictionary, depth);
    return nullptr;
}

size_t CountOf(std::string_view tag, std::string_view xml) {
    size_t count = 0;
    for (size_t at = xml.find(tag); at != std::string_view::npos; at = xml.find(tag, at + 1))
        ++count;
    return count;
}

bool IsCollection(std::string_view name) {
    return name == "array" || name == "dict";
}

// The depth of the tree that libplist makes of `xml`, if the text shows it for certain: where there are
// no comments, sections or quotes in the tags after the root's, every tag is what it seems. libplist also
// reads collections before the root, or around one, so none may stand there; what else comes before can
// only close what has not been opened.
std::optional<size_t> DepthOf(std::string_view xml) {
    size_t depth = 0;
    size_t deepest = 0;
    const size_t root = xml.find("<plist");
    if (root == std::string_view::npos ||
        CountOf("<array", xml.substr(0, root)) + CountOf("<dict", xml.substr(0, root)) > 0)
        return std::nullopt;
    for (size_t at = xml.find('<', xml.find('>', root)); at != std::string_view::npos;
         at = xml.find('<', at)) {
        const size_t end = xml.find('>', at);
        if (end == std::string_view::npos)
            break;
        const std::string_view tag = xml.substr(at + 1, end - at - 1);
        if (tag.empty() || tag.front() == '!' || tag.front() == '?' ||
            tag.find_first_of("\"'<") != std::string_view::npos)
            return std::nullopt;
        const bool isClosing = tag.front() == '/';
        const std::string_view name =
            tag.substr(isClosing, tag.find_first_of(" \t\r\n/", isClosing) - isClosing);
        if (IsCollection(name) && isClosing) {
            depth -= depth > 0;
        } else if (IsCollection(name) && tag.back() != '/') {
            deepest = std::max(deepest, ++depth);
        }
        at = end;
    }
    return deepest;
}

// libplist would need more time or stack than a host can give for what this refuses.
bool IsWithinBounds(std::string_view xml) {
    if (xml.size() > kLargestXml)
        return false;
    const std::optional<size_t> depth = DepthOf(xml);
    return depth ? *depth <= static_cast<size_t>(kDeepestNesting)
                 : CountOf("<array", xml) + CountOf("<dict", xml) <= kMostCollections;
}

Node ParseXml(const std::string& xml) {
    plist_t root = nullptr;
    if (IsWithinBounds(xml))
        plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
    return Node(root);
}

}  // namespace
}  // namespace zp::cf

using namespace zp::cf;

CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef /*unused*/, CFDataRef xml,
                                                  CFOptionFlags /*unused*/, CFStringRef* errorString) {
    const Node root = xml ? ParseXml(xml->bytes) : nullptr;
    Value list = root ? ToValue(root.get(), 0) : nullptr;
    if (errorString && !list) {
        *errorString = xml && xml->bytes.size() > kLargestXml
                           ? CFSTR("The property list is larger than 160 KiB.")
                           : CFSTR("The data is not a property list.");
    } else if (errorString) {
        *errorString = nullptr;
    }
    return list.release();
}  // NOLINT(clang-analyzer-cplusplus.NewDeleteLeaks): the caller's CFRelease deletes the list

CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef allocator, CFPropertyListRef list) {
    const Node root = ToNode(list, 0);
    if (!root)
        return nullptr;
    char* written = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &written, &length);
    const zp::MallocPtr<char> xml(written);
    return xml ? CFDataCreate(allocator, reinterpret_cast<const UInt8*>(xml.get()), length) : nullptr;
}
