// What a program would do without the library: the plainest calls that get the job done. A failure throws.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <zp/OpenSSLOwners.h>

#include "examples/Channel.h"

namespace zp::bench {

// In lower-case hex.
std::string Sha256OfFile(const std::string& path);

// Returns once none of the files has changed for longer than a reader that trusts a file only when it
// is a little old would wait, so that such a reader's first look is no different from the next.
void LetSettle(const std::vector<std::string>& paths);

// What tells a file's new content from its old without reading it.
struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static std::optional<Stamp> Of(const std::string& path);
    bool operator==(const Stamp& other) const;
};

// The certificates of one file, read again only when its stamp changes.
class AnchorsFile {
public:
    explicit AnchorsFile(std::string path) : m_path(std::move(path)) {}

    // Looks at the file's stamp, and returns the store for what it holds now.
    X509_STORE* Current();

private:
    std::string m_path;
    std::optional<Stamp> m_stamp;
    X509StorePtr m_store;
};

// The certificates of every file in a folder, read again only when the folder's names or a file's
// stamp change; and, where `withSystemFolder`, the distribution's folder of anchors, searched by the hash of
// a name as OpenSSL searches it.
class AnchorsFolder {
public:
    explicit AnchorsFolder(std::string path, bool withSystemFolder = false)
        : m_path(std::move(path)), m_withSystemFolder(withSystemFolder) {}

    // Lists the folder and looks at each file's stamp, and returns the store for what they hold now.
    X509_STORE* Current();

private:
    std::string m_path;
    bool m_withSystemFolder;
    std::map<std::string, Stamp> m_stamps;
    X509StorePtr m_store;
};

// Checks that the signature beside `path` is this file's, and that the product's team made it for the
// browser helper, after the kill date and under one of the anchors.
void CheckCodeSignature(const std::string& path, X509_STORE* anchors);

// A helper at the other end of a bare, blocking socket.
class BareHelper {
public:
    // `farewell` is the frame that asks the helper to end.
    BareHelper(std::string path, std::string farewell);
    ~BareHelper() { Close(); }

    // Returns when the helper has said that it is ready.
    void Spawn();
    // Sends a whole frame, and returns the payload of the answer.
    std::string Exchange(const std::string& frame);
    // Sends the farewell and waits for the helper's exit, or ends it with SIGTERM if it never connected.
    void Close();

private:
    std::string receive();

    std::string m_path;
    std::string m_farewell;
    uint16_t m_port = 0;
    UniqueFd m_listener;
    pid_t m_pid = 0;
    std::optional<example::Channel> m_channel;
};

}  // namespace zp::bench
