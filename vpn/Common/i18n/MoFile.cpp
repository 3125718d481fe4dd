/*
 * Turns the bytes of a compiled message catalog into two parallel arrays, ids and translations,
 * and answers lookups from them. Loading checks the header and both tables first, so that a lookup
 * can follow the stored pointers without testing bounds again. Ids in strict order get a hash
 * table; for others the slots stay empty, which sends the lookup to a binary search.
 */
#include "vpn/Common/i18n/MoFile.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <new>

#include <zp/Files.h>

namespace zp {
namespace {

constexpr uint32_t kMagic = 0x950412de;
constexpr uint32_t kSwappedMagic = 0xde120495;

constexpr size_t kRevisionOffset = 4;
constexpr size_t kCountOffset = 8;
constexpr size_t kIdTableOffset = 12;
constexpr size_t kTranslationTableOffset = 16;
constexpr size_t kHeaderSize = 20;

// A table entry is a string's length and then its offset.
constexpr size_t kEntrySize = 2 * sizeof(uint32_t);

// A catalog's bytes, and the order in which its words are stored.
struct Image {
    std::string_view bytes;
    bool swapped;

    // The word must lie inside the bytes. It need not be aligned.
    uint32_t WordAt(size_t offset) const {
        uint32_t word = 0;
        std::memcpy(&word, bytes.data() + offset, sizeof word);
        return swapped ? __builtin_bswap32(word) : word;
    }
};

// Positions are summed in 64 bits, where no two words of the file can overflow.
bool ReadTable(const Image& image, uint64_t start, uint64_t count, std::vector<const char*>& strings) {
    const uint64_t end = start + count * kEntrySize;
    if (end > image.bytes.size())
        return false;

    // Reserving has to follow the check above: a damaged count could otherwise ask for gigabytes,
    // while a checked one is at most an eighth of the size.
    strings.reserve(count);
    for (uint64_t entry = start; entry < end; entry += kEntrySize) {
        const uint64_t length = image.WordAt(entry);
        const uint64_t offset = image.WordAt(entry + sizeof(uint32_t));
        // The terminator must lie inside as well. In 100 bytes, offset 95 with length 4 puts it at
        // 99 and passes; length 5 puts it at 100 and fails before that byte is read.
        if (offset + length >= image.bytes.size() || image.bytes[offset + length] != '\0')
            return false;
        strings.push_back(image.bytes.data() + offset);
    }
    return true;
}

// Takes what follows the field up to the line's end, or up to the header's end if no newline
// comes: "charset=utf-8\n" gives "utf-8".
std::string_view CharsetOf(std::string_view header) {
    constexpr std::string_view kField = "charset=";
    const size_t field = header.find(kField);
    if (field == std::string_view::npos)
        return {};
    header.remove_prefix(field + kField.size());
    return header.substr(0, header.find('\n'));
}

}  // namespace

// The bytes are copied, not mapped: a file shortened under a shared mapping would fault at the next lookup.
std::unique_ptr<MoFile> MoFile::Open(const char* path) {
    try {
        std::string contents;
        if (ReadRegularFile(path, contents, kLargestSize) != 0)
            return nullptr;
        auto catalog = std::make_unique<MoFile>();
        // The move comes before the indexing because a short string keeps its bytes inside the
        // object, and pointers taken earlier would not follow them.
        catalog->m_contents = std::move(contents);
        return catalog->Index(catalog->m_contents) ? std::move(catalog) : nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::unique_ptr<MoFile> MoFile::Parse(std::string_view bytes) {
    try {
        auto catalog = std::make_unique<MoFile>();
        return catalog->Index(bytes) ? std::move(catalog) : nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool MoFile::Index(std::string_view bytes) {
    if (bytes.size() < kHeaderSize)
        return false;
    const Image image{bytes, Image{bytes, false}.WordAt(0) == kSwappedMagic};
    if (image.WordAt(0) != kMagic || image.WordAt(kRevisionOffset) != 0)
        return false;

    const uint32_t count = image.WordAt(kCountOffset);
    if (!ReadTable(image, image.WordAt(kIdTableOffset), count, m_ids) ||
        !ReadTable(image, image.WordAt(kTranslationTableOffset), count, m_translations))
        return false;

    if (IsStrictlySorted(m_ids))
        IndexByHash();
    // This lookup needs both tables and the choice of search method, so it comes last.
    if (const char* header = lookup(""))
        m_charset = CharsetOf(header);
    return true;
}

bool MoFile::IsStrictlySorted(const std::vector<const char*>& ids) {
    for (size_t index = 1; index < ids.size(); ++index) {
        if (std::strcmp(ids[index - 1], ids[index]) >= 0)
            return false;
    }
    return true;
}

// The number of slots is a power of two, so that a mask can wrap the index, and at least twice
// that of the ids: 3 ids get 8 slots. An empty slot therefore remains, which ends the probing in
// lookup. No ids still give one slot.
void MoFile::IndexByHash() {
    size_t slots = 1;
    while (slots < 2 * m_ids.size())
        slots *= 2;
    m_slots.assign(slots, 0);
    m_idLengths.reserve(m_ids.size());
    for (size_t index = 0; index < m_ids.size(); ++index) {
        const std::string_view id = m_ids[index];
        m_idLengths.push_back(id.size());
        size_t slot = std::hash<std::string_view>()(id) & (slots - 1);
        while (m_slots[slot] != 0)
            slot = (slot + 1) & (slots - 1);
        m_slots[slot] = index + 1;
    }
}

const char* MoFile::lookup(const char* id) const {
    if (m_slots.empty())
        return search(id);
    const std::string_view wanted = id;
    const size_t last = m_slots.size() - 1;
    for (size_t slot = std::hash<std::string_view>()(wanted) & last;; slot = (slot + 1) & last) {
        const size_t entry = m_slots[slot];
        if (entry == 0)
            return nullptr;
        // Comparing the lengths first keeps memcmp within the stored id.
        if (m_idLengths[entry - 1] == wanted.size() &&
            std::memcmp(m_ids[entry - 1], wanted.data(), wanted.size()) == 0)
            return m_translations[entry - 1];
    }
}

// Written out because the standard searches require a sorted range, and the file may hold any order.
const char* MoFile::search(const char* id) const {
    // The range excludes high. Among equal ids the first one hit wins: in a, b, b, c a search for
    // b starts at index 2 and returns that entry, not the one at 1.
    size_t low = 0;
    size_t high = m_ids.size();
    while (low < high) {
        const size_t middle = (low + high) / 2;
        const int order = std::strcmp(id, m_ids[middle]);
        if (order == 0)
            return m_translations[middle];
        if (order < 0)
            high = middle;
        else
            low = middle + 1;
    }
    return nullptr;
}

}  // namespace zp
