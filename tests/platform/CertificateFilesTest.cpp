#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include <gmock/gmock.h>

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
    int Read(Certificates& certificates) {
        UniqueFd file;
        if (const int error = OpenRegularFile(m_path, file))
            return error;
        return m_files.Read(file.get(), certificates);
    }

    std::string ReadLetters() {
        Certificates certificates;
        EXPECT_EQ(Read(certificates), 0);
        return Letters(certificates);
    }

    const std::string m_path = RootPath("certificates");
    CertificateFiles m_files{Decode, 64};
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
    struct Change {
        const char* name;
        std::function<void()> make;
        const char* letters;
    };
    const Change changes[] = {
        {"the same size", [&] { WriteFile(m_path, "b"); }, "b"},
        {"another size", [&] { WriteFile(m_path, "bb"); }, "bb"},
        {"a new file", [&] { fs::rename(WriteFile(m_path + ".new", "b"), m_path); }, "b"},
    };
    for (const Change& change : changes) {
        WriteFile(m_path, "a");
        ASSERT_EQ(ReadLetters(), "a") << change.name;
        change.make();
        EXPECT_EQ(ReadLetters(), change.letters) << change.name;
    }
}

TEST_F(CertificateFilesTest, SeesAChangeToAFileThatHasNotChangedForLong) {
    WriteFile(m_path, "a");
    // Once the file has settled, it is not read again: a descriptor that cannot read still gives what it
    // held.
    const auto unreadable = [&](Certificates& certificates) {
        const UniqueFd path = OpenAt(AT_FDCWD, m_path.c_str(), O_PATH);
        return m_files.Read(path.get(), certificates);
    };
    ASSERT_TRUE(Eventually([&] {
        Certificates certificates;
        return ReadLetters() == "a" && unreadable(certificates) == 0 && Letters(certificates) == "a";
    }));

    // The same size, and the modification time put back to the nanosecond: the status change time,
    // which only the kernel sets, still tells.
    struct stat before {};
    ASSERT_EQ(stat(m_path.c_str(), &before), 0);
    WriteFile(m_path, "b");
    const timespec times[] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, m_path.c_str(), times, 0), 0);
    EXPECT_EQ(ReadLetters(), "b");
    EXPECT_EQ(g_decodings, 2);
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
