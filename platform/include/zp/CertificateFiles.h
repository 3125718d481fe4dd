// Certificates read from files, and kept for as long as each file stays as it was. Decoding a certificate
// costs more than checking a signature, and the same anchors are read for every verification.
//
// A file is known by its device and inode. It counts as changed once its size, its modification time or
// its status change time is not what it was when it was read. A change may leave the times as they were if
// it comes within one step of the file system's clock, so a file that had changed shortly before it was
// read is read again at each look, and decoded again only if its bytes differ.
//
// Some changes leave all three as they were, and go unseen until the file changes again: writes through a
// shared memory mapping after the first, and, on file systems that let a writer set the status change
// time (FAT; network and FUSE ones as their servers say), a writer who puts the times back. Each needs the
// right to write the file, which is all that guards it anyway.
//
// The caller opens the file, with whatever checks its place calls for, and hands over the descriptor. A
// file that is refused now is therefore never answered from memory: the checks decide at each look.
#pragma once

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

    // Files of more than `largestFile` bytes are refused.
    CertificateFiles(Decoder decoder, size_t largestFile);
    ~CertificateFiles();
    CertificateFiles(const CertificateFiles&) = delete;
    CertificateFiles& operator=(const CertificateFiles&) = delete;

    // The certificates of the regular file open at `descriptor`, which must be at its start. Each is a
    // further reference to one that other callers share, and that nobody may change. Returns 0, an errno
    // value from reading (EFBIG above the limit), or EBADMSG if the decoder refused the contents; then
    // `certificates` is empty. Any thread may call.
    int Read(int descriptor, Certificates& certificates);

private:
    struct Kept;

    const Decoder m_decoder;
    const size_t m_largestFile;
    const std::unique_ptr<Kept> m_kept;
};

}  // namespace zp
