// Certificates read from files, and decoded once for as long as the bytes stay the same. Decoding a
// certificate costs more than checking a signature, and the same anchors are read for every verification.
//
// Every read reads the whole file, so that no change goes unseen, however it was made: through a shared
// memory mapping, by a writer who put the times back, or within one step of a coarse clock. What was decoded
// is kept under the SHA-256 digest of the very bytes it was decoded from, and given out again only for a file
// that holds those bytes now.
//
// What is kept is bounded by the bytes of the files it came from; the certificates take about four times as
// much memory, and up to ten times for elliptic-curve keys or long names. The machine's files, owned by root
// or by the user this process runs as, have room of their own, and the files of every other owner share a
// second; a user's files can therefore neither push out nor keep out the machine's, however large or often
// read. Bytes found in both kinds of file are decoded once, and take room in each. Once a room is full, a
// new file takes the place of those of its kind not read for a while, least recently read first. While all
// that is kept there is still in use, the new file is decoded again at each read instead, so that a folder
// too large to keep cannot push out what is read at every verification.
//
// The caller opens the file, with whatever checks its place calls for, and hands over the descriptor. A
// file that is refused now is therefore never answered from memory: the checks decide at each look.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <zp/Export.h>
#include <zp/OpenSSLOwners.h>

namespace zp {

using Certificates = std::vector<X509Ptr>;

class ZP_EXPORT CertificateFiles {
public:
    // What a file holds, or nothing if its contents are refused. Called on any thread, without a lock.
    using Decoder = std::optional<Certificates> (*)(std::string_view contents);

    // Files of more than `largestFile` bytes are refused. What is kept comes from at most `mostKept` bytes
    // of the machine's files and `mostKeptOfOthers` bytes of other owners' files, each file counted a
    // kilobyte larger for the keeping; a file counts as in use for `inUse` after it was last read.
    CertificateFiles(Decoder decoder, size_t largestFile, size_t mostKept, size_t mostKeptOfOthers,
                     std::chrono::steady_clock::duration inUse = std::chrono::minutes(1));
    ~CertificateFiles();
    CertificateFiles(const CertificateFiles&) = delete;
    CertificateFiles& operator=(const CertificateFiles&) = delete;

    // The certificates of the regular file open at `descriptor`, which must be at its start. Each is a
    // further reference to one that other callers share, and that nobody may change. Returns 0, an errno
    // value from reading (EFBIG above the limit), or EBADMSG if the decoder refused the contents; then
    // `certificates` is empty. Any thread may call.
    int Read(int descriptor, Certificates& certificates);

    // The same for a descriptor whose status the caller has just taken.
    int Read(int descriptor, const struct stat& status, Certificates& certificates);

private:
    class Kept;

    const Decoder m_decoder;
    const size_t m_largestFile;
    const std::unique_ptr<Kept> m_kept;
};

}  // namespace zp
