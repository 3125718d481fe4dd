#pragma once

#include <cstddef>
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

    std::string m_contents;  // the file's bytes, if Open read them
    // Every entry points into the catalog's bytes, and is terminated within them.
    std::vector<const char*> m_ids;
    std::vector<const char*> m_translations;
    std::string m_charset;
};

}  // namespace zp
