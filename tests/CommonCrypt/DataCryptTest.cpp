#include <cstring>
#include <thread>

#include <gmock/gmock.h>

#include "tests/support/ObfuscationManager.h"
#include "tests/support/TestFiles.h"
#include "vpn/CommonCrypt/DataCrypt.h"
#include "vpn/include/SizeQuery.h"

namespace zp::test {
namespace {

Bytes Protect(IDataCrypt& crypt, const std::string& text) {
    Bytes bytes;
    EXPECT_EQ(FetchSized(bytes, 0xFE140006,
                         [&](uint8_t* out, uint32_t& length) {
                             return crypt.EncryptString(text.c_str(), out, length);
                         }),
              0);
    return bytes;
}

class DataCrypt : public testing::Test {
protected:
    ObfuscationManager m_manager;
    long m_result = -1;
    CDataCrypt m_crypt{m_result};
};

TEST(DataCryptWithoutAManager, CanBeNeitherMadeNorUsed) {
    IDataCrypt* made = nullptr;
    EXPECT_EQ(CDataCrypt::CreateDataCrypt(made), 0xFE730005);
    EXPECT_EQ(made, nullptr);

    long result = 0;
    CDataCrypt failed(result);
    uint8_t bytes[64] = {};
    uint32_t length = sizeof bytes;
    EXPECT_EQ(failed.DecryptData(bytes, 64, bytes, length), 0xFE730005);
    EXPECT_EQ(failed.EncryptString("abc", bytes, length), 0xFE730005);
    EXPECT_EQ(length, 0U);
}

TEST_F(DataCrypt, ProtectsATextWithItsTerminator) {
    const Bytes bytes = Protect(m_crypt, "abc");
    EXPECT_EQ(bytes.size(), 48U);
    EXPECT_EQ(bytes, Protect(m_crypt, "abc"));

    char text[32];
    uint32_t length = 4;
    EXPECT_EQ(m_crypt.DecryptString(bytes.data(), bytes.size(), text, length), 0xFE140006);
    ASSERT_EQ(length, 32U);
    ASSERT_EQ(m_crypt.DecryptString(bytes.data(), bytes.size(), text, length), 0);
    EXPECT_EQ(std::string(text, length), std::string("abc\0", 4));
}

TEST_F(DataCrypt, AllocBuffersCarryTheirLength) {
    const auto prefixOf = [](const void* payload) {
        uint32_t prefix = 0;
        std::memcpy(&prefix, static_cast<const uint8_t*>(payload) - sizeof prefix, sizeof prefix);
        return prefix;
    };
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(m_crypt.EncryptStringAlloc(L"p\u00E4ss", bytes, size), 0);
    EXPECT_EQ(prefixOf(bytes), size);

    wchar_t* text = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(m_crypt.DecryptStringAlloc(bytes, size, text, length), 0);
    EXPECT_STREQ(text, L"p\u00E4ss");
    EXPECT_EQ(length, 20U);
    EXPECT_EQ(prefixOf(text), 20U);

    EXPECT_EQ(m_crypt.CryptMemFree(text, true), 0);
    EXPECT_EQ(m_crypt.CryptMemFree(bytes, false), 0);
    EXPECT_EQ(m_crypt.CryptMemFree(nullptr, true), 0);
}

TEST_F(DataCrypt, RefusesWhatItCannotRead) {
    const Bytes bytes = Protect(m_crypt, "abc");
    uint8_t* out = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(m_crypt.EncryptStringAlloc(static_cast<const char*>(nullptr), out, length), 0xFE140002);
    EXPECT_EQ(m_crypt.EncryptDataAlloc(bytes.data(), 0, out, length), 0xFE140002);
    EXPECT_EQ(m_crypt.DecryptDataAlloc(nullptr, 48, out, length), 0xFE140002);
    EXPECT_EQ(m_crypt.DecryptDataAlloc(bytes.data(), 47, out, length), 0xFE730002);
    m_manager->DeleteSymmetricKeys();
    EXPECT_EQ(m_crypt.DecryptDataAlloc(bytes.data(), 48, out, length), 0xFE73000C);
    EXPECT_EQ(out, nullptr);
}

TEST_F(DataCrypt, ThreadsShareTheManagerWhileKeysAreAdded) {
    const auto work = [](const std::string& secret) {
        IDataCrypt* crypt = nullptr;
        ASSERT_EQ(CDataCrypt::CreateDataCrypt(crypt), 0);
        for (int round = 0; round < 200; ++round) {
            const Bytes bytes = Protect(*crypt, secret);
            char text[64] = {};
            uint32_t length = sizeof text;
            EXPECT_EQ(crypt->DecryptString(bytes.data(), bytes.size(), text, length), 0);
            EXPECT_EQ(text, secret);
        }
        crypt->DestroyDataCrypt();
    };
    std::thread first(work, "the first secret");
    std::thread second(work, "another");
    for (uint32_t count = 0, reference = 0; count < 100; ++count)
        EXPECT_EQ(m_manager->GenerateSymmetricKey(reference), 0);
    first.join();
    second.join();
    EXPECT_EQ(CSingletonObfuscationMgr::GetAcquisitionCount(), 2U);
}

}  // namespace
}  // namespace zp::test
