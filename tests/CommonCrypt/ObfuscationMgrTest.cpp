#include <cstring>

#include <gmock/gmock.h>
#include <openssl/err.h>

#include "tests/support/BrokenRandom.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ObfuscationManager.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestRoot.h"
#include "vpn/CommonCrypt/ObfuscationMgr.h"
#include "vpn/include/SizeQuery.h"

namespace zp::test {
namespace {

using RecordPtr = Owner<ObfuscatedData, CObfuscationMgr::FreeObfuscatedData>;

constexpr long kTooSmall = 0xFE730006;
constexpr uint32_t kRsaSize = 256;

RecordPtr Encrypt(CObfuscationMgr& manager, const std::string& text) {
    ObfuscatedData* record = nullptr;
    const long result = manager.SymmetricEncrypt(ToBytes(text).data(), text.size(), record);
    Require(result == 0, "SymmetricEncrypt");
    return RecordPtr(record);
}

long Decrypt(CObfuscationMgr& manager, const RecordPtr& record, Bytes& plain) {
    return FetchSized(plain, kTooSmall, [&](uint8_t* out, uint32_t& length) {
        return manager.SymmetricDecrypt(record.get(), out, length);
    });
}

class ObfuscationMgr : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(m_result, 0);
        ASSERT_EQ(m_manager.GenerateSymmetricKey(m_firstKey), 0);
    }

    // `payload` as a key blob for the manager.
    Bytes wrap(const Bytes& payload) {
        Bytes blob(kRsaSize);
        uint32_t length = kRsaSize;
        EXPECT_EQ(m_manager.PublicEncrypt(payload.data(), payload.size(), blob.data(), length), 0);
        return blob;
    }

    LogCapture m_log;
    long m_result = -1;
    CObfuscationMgr m_manager{m_result};
    uint32_t m_firstKey = 0;
};

TEST_F(ObfuscationMgr, ASerialisedRecordIsItsHeaderAndAesEcb) {
    Bytes key = {0x04, 0x03, 0x02, 0x01};
    key.resize(36, 0x77);
    uint32_t reference = 0;
    ASSERT_EQ(m_manager.AddEncrSymmetricKey(wrap(key).data(), kRsaSize, reference), 0);
    EXPECT_EQ(reference, 0x01020304U);

    for (const auto& [length, cipherLength] : {std::pair<uint8_t, uint8_t>{15, 16}, {16, 32}}) {
        const std::string text(length, 's');
        const RecordPtr record = Encrypt(m_manager, text);
        Bytes serialised;
        ASSERT_EQ(FetchSized(serialised, kTooSmall,
                             [&](uint8_t* out, uint32_t& size) {
                                 return CObfuscationMgr::SerializeObfuscatedData(record.get(), size, out);
                             }),
                  0);

        const auto capacity = static_cast<uint8_t>(length + 16);
        std::string expected =
            ToText({4, 3, 2, 1, capacity, 0, 0, 0, cipherLength, 0, 0, 0}) + std::string(16, '\0');
        expected += RunCommand("openssl enc -aes-256-ecb -K " + std::string(64, '7') + " -in " +
                               WriteFile(RootPath("plain"), text));
        expected.resize(28 + capacity);
        EXPECT_EQ(ToText(serialised), expected);
    }
}

TEST_F(ObfuscationMgr, UsesTheNewestKeyUnlessOneIsChosen) {
    uint32_t secondKey = 0;
    ASSERT_EQ(m_manager.GenerateSymmetricKey(secondKey), 0);
    const RecordPtr underSecond = Encrypt(m_manager, "two");
    EXPECT_EQ(underSecond->keyReference, secondKey);
    ASSERT_EQ(m_manager.SetActiveSymmetricKey(m_firstKey), 0);
    const RecordPtr underFirst = Encrypt(m_manager, "one");
    EXPECT_EQ(underFirst->keyReference, m_firstKey);

    ASSERT_EQ(m_manager.RemoveSymmetricKey(m_firstKey), 0);
    EXPECT_EQ(m_manager.RemoveSymmetricKey(m_firstKey), 0xFE73000C);
    EXPECT_EQ(m_manager.SetActiveSymmetricKey(m_firstKey), 0xFE73000C);
    EXPECT_EQ(Encrypt(m_manager, "three")->keyReference, secondKey);
    Bytes plain;
    EXPECT_EQ(Decrypt(m_manager, underFirst, plain), 0xFE73000C);
    EXPECT_EQ(Decrypt(m_manager, underSecond, plain), 0);
    EXPECT_EQ(ToText(plain), "two");

    m_manager.DeleteSymmetricKeys();
    ObfuscatedData* record = nullptr;
    EXPECT_EQ(m_manager.SymmetricEncrypt(plain.data(), 3, record), 0xFE73000C);
}

TEST_F(ObfuscationMgr, APeerWithThePublicKeyHandsItsKeyOver) {
    Bytes publicKey;
    ASSERT_EQ(FetchSized(publicKey, kTooSmall,
                         [&](uint8_t* out, uint32_t& length) { return m_manager.GetPublicKey(out, length); }),
              0);
    EXPECT_THAT(RunCommand("openssl rsa -RSAPublicKey_in -inform DER -noout -text -in " +
                           WriteFile(RootPath("public"), ToText(publicKey))),
                testing::ContainsRegex("2048 bit.*65537"));

    long result = -1;
    CObfuscationMgr peer(result, publicKey.data(), publicKey.size());
    ASSERT_EQ(result, 0);
    uint32_t peerKey = 0;
    ASSERT_EQ(peer.GenerateSymmetricKey(peerKey), 0);
    uint8_t blob[kRsaSize + 1];
    uint32_t length = 0;
    for (const uint32_t wrongLength : {kRsaSize - 1, kRsaSize + 1}) {
        length = wrongLength;
        EXPECT_EQ(peer.GetEncrKeyData(blob, length, peerKey), kTooSmall);
        EXPECT_EQ(length, kRsaSize);
    }
    ASSERT_EQ(peer.GetEncrKeyData(blob, length, peerKey), 0);

    uint32_t imported = 0;
    ASSERT_EQ(m_manager.AddEncrSymmetricKey(blob, length, imported), 0);
    EXPECT_EQ(imported, peerKey);
    Bytes plain;
    EXPECT_EQ(Decrypt(m_manager, Encrypt(peer, "shared"), plain), 0);
    EXPECT_EQ(ToText(plain), "shared");

    EXPECT_EQ(m_manager.AddEncrSymmetricKey(blob, length, imported), 0xFE73000D);
    EXPECT_EQ(peer.AddEncrSymmetricKey(blob, length, imported), 0xFE73000A);
    EXPECT_EQ(ERR_peek_error(), 0U);
}

TEST_F(ObfuscationMgr, AShortKeyIsNotImported) {
    uint32_t reference = 0;
    EXPECT_EQ(m_manager.AddEncrSymmetricKey(wrap(Bytes(35, 1)).data(), kRsaSize, reference), 0xFE730002);
    EXPECT_EQ(reference, 0xFFFFFFFF);
    EXPECT_EQ(Encrypt(m_manager, "x")->keyReference, m_firstKey);
}

TEST_F(ObfuscationMgr, ABadPublicKeyLeavesNoKey) {
    uint8_t bytes[kRsaSize] = {};
    uint32_t length = kRsaSize;
    EXPECT_EQ(m_manager.SetPublicKey(bytes, length), 0xFE73000A);
    EXPECT_EQ(m_manager.GetPublicKey(bytes, length), 0xFE730007);
    EXPECT_EQ(m_manager.GetEncrKeyData(bytes, length, m_firstKey), 0xFE730007);
    EXPECT_EQ(m_manager.AddEncrSymmetricKey(bytes, kRsaSize, length), 0xFE73000B);
}

TEST_F(ObfuscationMgr, MakesNoKeyWithoutRandomBytes) {
    uint32_t reference = 0;
    WithBrokenRandom([&] { EXPECT_EQ(m_manager.GenerateSymmetricKey(reference), 0xFE73000A); });
    EXPECT_TRUE(m_log.Has('E', "RAND_pseudo_bytes"));
    EXPECT_EQ(Encrypt(m_manager, "x")->keyReference, m_firstKey);
}

TEST_F(ObfuscationMgr, RefusesSizesThatWouldWrap) {
    Bytes input(44);
    ObfuscatedData* record = nullptr;
    for (const uint32_t length : {0U, 0x7FFFFFFFU, 0xFFFFFFD4U, 0xFFFFFFFFU})
        EXPECT_EQ(m_manager.SymmetricEncrypt(input.data(), length, record), 0xFE730002) << length;

    EXPECT_EQ(CObfuscationMgr::DeserializeToObfuscatedData(input.data(), 27, record), kTooSmall);
    for (const uint32_t capacity : {17U, 0xFFFFFFE4U, 0xFFFFFFFFU}) {
        std::memcpy(&input[4], &capacity, sizeof capacity);
        EXPECT_EQ(CObfuscationMgr::DeserializeToObfuscatedData(input.data(), 44, record), kTooSmall)
            << capacity;
    }
    EXPECT_EQ(record, nullptr);
}

TEST_F(ObfuscationMgr, ADamagedRecordGivesNoPlaintext) {
    const RecordPtr record = Encrypt(m_manager, std::string(40, 's'));
    Bytes output(64);
    uint32_t length = 63;
    EXPECT_EQ(m_manager.SymmetricDecrypt(record.get(), output.data(), length), kTooSmall);
    EXPECT_EQ(length, 64U);

    record->cipherLength = 32;  // now it ends in a block without padding
    EXPECT_EQ(m_manager.SymmetricDecrypt(record.get(), output.data(), length), 0xFE73000A);
    EXPECT_THAT(output, testing::Each(0));
    record->cipherLength = record->capacity + 1;
    EXPECT_EQ(m_manager.SymmetricDecrypt(record.get(), output.data(), length), 0xFE730002);
}

TEST(SingletonObfuscationMgr, ExistsOnceAndOnlyAfterAGoodCreation) {
    CSingletonObfuscationMgr* instance = nullptr;
    const uint8_t notAKey[] = {1, 2, 3};
    EXPECT_EQ(CSingletonObfuscationMgr::createSingletonInstance(instance, notAKey, 3), 0xFE73000A);
    EXPECT_EQ(CSingletonObfuscationMgr::acquireInstance(), nullptr);
    ASSERT_NE(instance, nullptr);
    instance->releaseInstance();
    {
        const ObfuscationManager manager;
        EXPECT_EQ(CSingletonObfuscationMgr::createSingletonInstance(instance, nullptr, 0), 0xFE730008);
        EXPECT_EQ(instance, nullptr);
        EXPECT_EQ(CSingletonObfuscationMgr::GetAcquisitionCount(), 1U);
    }
    EXPECT_EQ(CSingletonObfuscationMgr::acquireInstance(), nullptr);
}

}  // namespace
}  // namespace zp::test
