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

    // Maps a regular file. Null if it is missing, too large or damaged, or if memory runs out. While it is
    // mapped the file may be removed or replaced by a rename, but not rewritten in place.
    static std::unique_ptr<MoFile> Open(const char* path);

    // The same for bytes in memory, which must outlive the object.
    static std::unique_ptr<MoFile> Parse(std::string_view bytes);

    // The translation, which lives as long as this object, or null. If the ids are not sorted, some of
    // them are not found.
    const char* lookup(const char* id) const;

    // What the catalog's header names; empty if it names none. Texts are never converted.
    const std::string& charset() const { return m_charset; }

private:
    struct Unmap {
        size_t length;
        void operator()(char* address) const;
    };
    using Mapping = std::unique_ptr<char, Unmap>;

    bool Index(std::string_view bytes);

    Mapping m_mapping;
    // Every entry points into the catalog's bytes, and is terminated within them.
    std::vector<const char*> m_ids;
    std::vector<const char*> m_translations;
    std::string m_charset;
};

}  // namespace zp
