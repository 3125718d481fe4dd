#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include <gmock/gmock.h>

#include <zp/Accounts.h>
#include <zp/CertificateFiles.h>
#include <zp/Files.h>

#include "tests/support/CertBuilder.h"
#include "tests/support/TestRoot.h"
#include "tests/support/Timing.h"

namespace zp::test {
namespace {

namespace fs = std::filesystem;
using testing::IsEmpty;

// Files hold letters, each of which stands for a certificate, so that a change of contents can keep the
// size. A "!" anywhere makes the decoder refuse them.
const TestCert& CertificateFor(char letter) {
    static const TestCert a = CertBuilder("CN=a").SelfSigned();
    static const TestCert b = CertBuilder("CN=b").SelfSigned();
    return letter == 'a' ? a : b;
}

std::atomic<int> g_decodings{0};

std::optional<Certificates> Decode(std::string_view contents) {
    ++g_decodings;
    if (contents.find('!') != std::string_view::npos)
        return std::nullopt;
    Certificates certificates;
    for (const char letter : contents)
        certificates.push_back(Share(CertificateFor(letter).x509.get()));
    return certificates;
}

// The certificates as the letters that they stand for.
std::string Letters(const Certificates& certificates) {
    std::string letters;
    for (const X509Ptr& certificate : certificates)
        letters += certificate.get() == CertificateFor('a').x509.get() ? 'a' : 'b';
    return letters;
}

class CertificateFilesTest : public testing::Test {
protected:
    void SetUp() override { g_decodings = 0; }

    // Each read opens the file afresh, as the places that keep certificates do.
    static int Read(CertificateFiles& files, const std::string& path, Certificates& certificates) {
        UniqueFd file;
        if (const int error = OpenRegularFile(path, file))
            return error;
        return files.Read(file.get(), certificates);
    }

    int Read(Certificates& certificates) { return Read(m_files, m_path, certificates); }

    // How often reading the files in this order decodes one.
    static int DecodingsOf(CertificateFiles& files, const std::vector<std::string>& order) {
        g_decodings = 0;
        for (const std::string& path : order) {
            Certificates certificates;
            EXPECT_EQ(Read(files, path, certificates), 0) << path;
        }
        return g_decodings;
    }

    std::string ReadLetters() {
        Certificates certificates;
        EXPECT_EQ(Read(certificates), 0);
        return Letters(certificates);
    }

    const std::string m_path = RootPath("certificates");
    CertificateFiles m_files{Decode, 64, 1 << 20, 1 << 20};
};

TEST_F(CertificateFilesTest, DecodesAFileOnceWhileItStaysAsItWas) {
    WriteFile(m_path, "ab");
    Certificates first;
    Certificates second;
    ASSERT_EQ(Read(first), 0);
    ASSERT_EQ(Read(second), 0);
    EXPECT_EQ(Letters(second), "ab");
    EXPECT_EQ(first[0].get(), second[0].get());
    EXPECT_EQ(g_decodings, 1);
}

TEST_F(CertificateFilesTest, SeesAChangeAtTheNextRead) {
    // The same size, and the times put back to the nanosecond.
    const auto inPlaceOfA = [&] {
        struct stat before {};
        ASSERT_EQ(stat(m_path.c_str(), &before), 0);
        WriteFile(m_path, "b");
        const timespec times[] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, m_path.c_str(), times, 0), 0);
    };
    struct Change {
        const char* name;
        std::function<void()> make;
        const char* letters;
    };
    const Change changes[] = {
        {"the same size", [&] { WriteFile(m_path, "b"); }, "b"},
        {"another size", [&] { WriteFile(m_path, "bb"); }, "bb"},
        {"a new file", [&] { fs::rename(WriteFile(m_path + ".new", "b"), m_path); }, "b"},
        {"the times put back", inPlaceOfA, "b"},
    };
    for (const Change& change : changes) {
        WriteFile(m_path, "a");
        ASSERT_EQ(ReadLetters(), "a") << change.name;
        change.make();
        EXPECT_EQ(ReadLetters(), change.letters) << change.name;
    }
    EXPECT_EQ(g_decodings, 3);  // "a", "b" and "bb", each once
}

TEST_F(CertificateFilesTest, SeesEveryWriteThroughASharedMapping) {
    WriteFile(m_path, "aa");
    const UniqueFd file = OpenAt(AT_FDCWD, m_path.c_str(), O_RDWR);
    void* const mapped = mmap(nullptr, 2, PROT_READ | PROT_WRITE, MAP_SHARED, file.get(), 0);
    ASSERT_NE(mapped, MAP_FAILED);
    char* const bytes = static_cast<char*>(mapped);
    ASSERT_EQ(ReadLetters(), "aa");
    std::memcpy(bytes, "ba", 2);
    ASSERT_EQ(ReadLetters(), "ba");

    // The page stays writable after the first write, and later writes leave the times as they are. Once
    // those lie a few seconds back, only the bytes tell.
    ASSERT_TRUE(Eventually([&] {
        struct stat status {};
        return fstat(file.get(), &status) == 0 &&
               std::max(status.st_mtim.tv_sec, status.st_ctim.tv_sec) + 3 < time(nullptr);
    }));
    for (const char* contents : {"bb", "ab", "aa"}) {
        std::memcpy(bytes, contents, 2);
        EXPECT_EQ(ReadLetters(), contents);
    }
    munmap(mapped, 2);
}

TEST_F(CertificateFilesTest, KeepsNothingThatItCouldNotUse) {
    WriteFile(m_path, "a!");
    Certificates certificates;
    EXPECT_EQ(Read(certificates), EBADMSG);
    EXPECT_EQ(Read(certificates), EBADMSG);
    EXPECT_THAT(certificates, IsEmpty());
    EXPECT_EQ(g_decodings, 2);

    WriteFile(m_path, std::string(65, 'a'));
    EXPECT_EQ(Read(certificates), EFBIG);
    ASSERT_EQ(mkfifo((m_path + ".pipe").c_str(), 0600), 0);
    const UniqueFd pipe = OpenAt(AT_FDCWD, (m_path + ".pipe").c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_EQ(m_files.Read(pipe.get(), certificates), EINVAL);
    EXPECT_EQ(g_decodings, 2);
}

// Room for two files of one byte, each counted a kilobyte larger.
constexpr size_t kRoomForTwo = 2 * (1 + 1024);

TEST_F(CertificateFilesTest, KeepsWhatWasReadLastWithinItsBound) {
    const std::string a = WriteFile(RootPath("a"), "a");
    const std::string b = WriteFile(RootPath("b"), "b");
    const std::string c = WriteFile(RootPath("c"), "c");
    CertificateFiles files(Decode, 64, kRoomForTwo, 0, /*inUse=*/{});
    EXPECT_EQ(DecodingsOf(files, {a, b, a}), 2);
    EXPECT_EQ(DecodingsOf(files, {c}), 1);  // b goes, having been read less recently than a
    EXPECT_EQ(DecodingsOf(files, {a, c}), 0);
    EXPECT_EQ(DecodingsOf(files, {b}), 1);
}

TEST_F(CertificateFilesTest, AFileBeyondTheBoundLeavesWhatIsInUse) {
    const std::string a = WriteFile(RootPath("a"), "a");
    const std::string b = WriteFile(RootPath("b"), "b");
    const std::string c = WriteFile(RootPath("c"), "c");
    CertificateFiles files(Decode, 64, kRoomForTwo, 0);
    EXPECT_EQ(DecodingsOf(files, {a, b, c}), 3);
    EXPECT_EQ(DecodingsOf(files, {a, b, c, a, b, c}), 2);  // only c, at each read
}

// A file of one byte that belongs to another user than root and this process's.
std::optional<std::string> UsersFile(const std::string& name, const char* contents) {
    const std::optional<Account> user = FindAccount("nobody");
    if (geteuid() != 0 || !user)
        return std::nullopt;
    const std::string path = WriteFile(RootPath(name), contents);
    EXPECT_EQ(chown(path.c_str(), user->uid, user->gid), 0);
    return path;
}

TEST_F(CertificateFilesTest, AUsersFilesLeaveTheMachinesRoomAndTheReverse) {
    const std::string machines[] = {WriteFile(RootPath("m1"), "a"), WriteFile(RootPath("m2"), "b"),
                                    WriteFile(RootPath("m3"), "c")};
    const std::optional<std::string> users[] = {UsersFile("u1", "d"), UsersFile("u2", "e"),
                                                UsersFile("u3", "f")};
    if (!users[0])
        GTEST_SKIP() << "needs root and the user nobody";
    const std::string usersFiles[] = {*users[0], *users[1], *users[2]};

    struct Case {
        const char* name;
        const std::string* filling;  // read at every verification, so never pushed out of its own room
        const std::string* reading;
    };
    for (const Case& side :
         {Case{"the user's fill", usersFiles, machines}, Case{"the machine's fill", machines, usersFiles}}) {
        CertificateFiles files(Decode, 64, kRoomForTwo, kRoomForTwo);
        const std::string* const fill = side.filling;
        const std::string* const read = side.reading;
        EXPECT_EQ(DecodingsOf(files, {fill[0], fill[1], fill[0], fill[1]}), 2) << side.name;
        EXPECT_EQ(DecodingsOf(files, {read[0], read[1], read[0], read[1], fill[0], fill[1]}), 2) << side.name;
        EXPECT_EQ(DecodingsOf(files, {fill[2], fill[2]}), 2) << side.name;  // its own room stays bounded
    }
}

TEST_F(CertificateFilesTest, TheSameBytesInAUsersFileAreDecodedOnceButKeptApart) {
    const std::optional<std::string> users[] = {UsersFile("u1", "a"), UsersFile("u2", "b"),
                                                UsersFile("u3", "c")};
    if (!users[0])
        GTEST_SKIP() << "needs root and the user nobody";
    const std::string machines = WriteFile(RootPath("m"), "a");
    CertificateFiles files(Decode, 64, kRoomForTwo, kRoomForTwo, /*inUse=*/{});
    Certificates usersCopy;
    Certificates machinesCopy;
    ASSERT_EQ(Read(files, *users[0], usersCopy), 0);
    ASSERT_EQ(Read(files, machines, machinesCopy), 0);
    EXPECT_EQ(usersCopy[0].get(), machinesCopy[0].get());
    EXPECT_EQ(g_decodings, 1);

    // The user's other files push out the user's copy, and the machine's stays.
    EXPECT_EQ(DecodingsOf(files, {*users[1], *users[2], machines}), 2);
    EXPECT_EQ(DecodingsOf(files, {*users[0]}), 0);  // taken from the machine's room, pushing out u2
    EXPECT_EQ(DecodingsOf(files, {*users[2], *users[0], machines}), 0);
}

TEST_F(CertificateFilesTest, ThreadsMayReadWhileTheFileChanges) {
    WriteFile(m_path, "a");
    std::atomic<bool> changing{true};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (changing) {
                Certificates certificates;
                // Between truncating and writing, the file is empty for a moment.
                if (Read(certificates) == 0) {
                    EXPECT_THAT(Letters(certificates), testing::AnyOf("", "a", "b"));
                }
            }
        });
    }
    for (int i = 0; i < 200; ++i)
        WriteFile(m_path, i % 2 == 0 ? "b" : "a");
    changing = false;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(ReadLetters(), "a");
}

}  // namespace
}  // namespace zp::test
