#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zp {

// A compiled message catalog: the .mo format, revision 0, in either byte order. Plural rules and the
// hash table are not read.
class MoFile {
public:
    static constexpr size_t kLargestSize = 1048576;

    // Reads a regular file into memory. Null if it is missing, too large or damaged, or if memory runs
    // out. What becomes of the file afterwards, a rewrite in place too, does not touch the object.
    static std::unique_ptr<MoFile> Open(const char* path);

    // The same for bytes in memory, which must outlive the object.
    static std::unique_ptr<MoFile> Parse(std::string_view bytes);

    // The translation, which lives as long as this object, or null. If the ids are not sorted, some of
    // them are not found.
    const char* lookup(const char* id) const;

    // What the catalog's header names; empty if it names none. Texts are never converted.
    const std::string& charset() const { return m_charset; }

private:
    bool Index(std::string_view bytes);
    static bool IsStrictlySorted(const std::vector<const char*>& ids);
    // Where the ids are sorted a binary search would find each of them, and a table of hashes finds the
    // same, sooner. Where they are not, the search itself decides which of them are found.
    void IndexByHash();
    const char* search(const char* id) const;

    std::string m_contents;  // the file's bytes, if Open read them
    // Every entry points into the catalog's bytes, and is terminated within them.
    std::vector<const char*> m_ids;
    std::vector<const char*> m_translations;
    // Open addressing: each slot holds an id's index plus one, or 0 where none lies.
    std::vector<uint32_t> m_slots;
    std::vector<size_t> m_idLengths;  // up to the first zero byte, as the search compares them
    std::string m_charset;
};

}  // namespace zp
