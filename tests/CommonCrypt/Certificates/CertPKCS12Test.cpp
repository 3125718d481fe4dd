#include <gmock/gmock.h>
#include <openssl/err.h>

#include <zp/Der.h>

#include "tests/support/CertBuilder.h"
#include "tests/support/Keychains.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ObfuscationManager.h"
#include "tests/support/SmallStack.h"
#include "tests/support/TestRoot.h"
#include "tests/support/Timing.h"
#include "vpn/CommonCrypt/Certificates/CertPKCS12OpenSSL.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertUtils.h"

namespace zp::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

constexpr char kPassword[] = "open sesame";

struct Pieces {
    Bytes leaf;
    Bytes key;
    std::list<Bytes> certificates;
    std::list<Bytes> roots;
};

long Crack(CCertPKCS12Base& container, Pieces& pieces) {
    return container.GetPKCS12Cracked(pieces.leaf, pieces.key, pieces.certificates, pieces.roots);
}

class CertPKCS12 : public testing::Test {
protected:
    // Made by the openssl command, with the root between the two intermediates.
    Bytes exported(const std::string& password = kPassword) const {
        const std::string pem = m_leaf.KeyPem() + m_leaf.Pem() + m_lower.Pem() + m_root.Pem() + m_upper.Pem();
        return ToBytes(RunCommand("openssl pkcs12 -export -passout 'pass:" + password + "' -in " +
                                  WriteFile(RootPath("all.pem"), pem)));
    }

    LogCapture m_log;
    ObfuscationManager m_manager;
    const TestCert m_root = CertBuilder("CN=Root").Authority().SelfSigned();
    const TestCert m_upper = CertBuilder("CN=Upper").Authority().SignedBy(m_root);
    const TestCert m_lower = CertBuilder("CN=Lower").Authority().SignedBy(m_upper);
    const TestCert m_leaf = CertBuilder("CN=Bob").SignedBy(m_lower);
    long m_result = -1;
    Pieces m_pieces;
};

// Each of these would take minutes with the right password, or with a wrong one.
TEST_F(CertPKCS12, RefusesAtOnceAContainerThatWouldTakeMinutesToOpen) {
    for (const CostlyPart part : {CostlyPart::Mac, CostlyPart::Safe, CostlyPart::Key}) {
        const Bytes bundle = MakeCostlyPkcs12(kPassword, m_leaf, part);
        for (const char* password : {kPassword, "wrong"}) {
            m_log.Clear();
            long cracked = 0;
            long rebuilt = 0;
            int64_t taken = 0;
            OnSmallStack([&] {
                taken = ProcessorMillisecondsTakenBy([&] {
                    CCertPKCS12OpenSSL container(m_result, bundle, password);
                    cracked = Crack(container, m_pieces);
                    Bytes changed;
                    rebuilt = COpenSSLCertUtils::ChangeCSPName(static_cast<uint32_t>(bundle.size()),
                                                               bundle.data(), password, "New", changed);
                });
            });
            EXPECT_LT(taken, 2000);
            // A wrong password cannot decrypt the part that holds the key, which so stays unopened.
            if (part == CostlyPart::Key && password != kPassword) {
                EXPECT_EQ(cracked, 0xFEB3000A);
                continue;
            }
            EXPECT_EQ(cracked, 0xFEB30002);
            EXPECT_EQ(rebuilt, 0xFE210002);
            EXPECT_TRUE(m_log.Has('E', "PKCS12 asks for more than 10000000 iterations of key derivation"));
        }
    }
}

TEST_F(CertPKCS12, TakesAContainerApart) {
    CCertPKCS12OpenSSL container(m_result, exported(), kPassword);
    ASSERT_EQ(m_result, 0);
    ASSERT_EQ(Crack(container, m_pieces), 0);
    EXPECT_EQ(m_pieces.leaf, m_leaf.Der());
    EXPECT_EQ(m_pieces.key, EncodeDer(i2d_PrivateKey, m_leaf.key.get()));
    EXPECT_THAT(m_pieces.certificates, ElementsAre(m_lower.Der(), m_upper.Der()));
    EXPECT_THAT(m_pieces.roots, ElementsAre(m_root.Der()));
}

TEST_F(CertPKCS12, TheOpensslCommandReadsTheContainerWithoutItsRoot) {
    for (const std::string password : {kPassword, "", "p\xC3\xA4ss"}) {
        CCertPKCS12OpenSSL container(m_result, exported(password), password.c_str());
        ASSERT_EQ(container.StripRoot(), 0);
        Bytes der;
        ASSERT_EQ(container.GetPKCS12Der(der), 0);
        EXPECT_EQ(ERR_peek_error(), 0U);

        const std::string command = "openssl pkcs12 -passin 'pass:" + password + "' -in " +
                                    WriteFile(RootPath("stripped.p12"), ToText(der));
        EXPECT_EQ(RunCommand(command + " -noenc | sed -n '/^-----BEGIN/,/^-----END/p'"),
                  m_leaf.Pem() + m_lower.Pem() + m_upper.Pem() + m_leaf.KeyPem());
        const std::string algorithms = RunCommand(command + " -info -noout 2>&1");
        EXPECT_THAT(algorithms, HasSubstr("MAC: sha1, Iteration 1\n"));
        EXPECT_THAT(algorithms, HasSubstr("Encrypted data: pbeWithSHA1And3-KeyTripleDES-CBC"));
        EXPECT_THAT(algorithms, HasSubstr("Shrouded Keybag: pbeWithSHA1And3-KeyTripleDES-CBC"));

        ASSERT_EQ(Crack(container, m_pieces), 0);
        EXPECT_THAT(m_pieces.roots, IsEmpty());
    }
}

TEST_F(CertPKCS12, AWrongPasswordShowsLateAndLosesNothing) {
    const Bytes original = exported();
    CCertPKCS12OpenSSL container(m_result, original, "not the password");
    ASSERT_EQ(m_result, 0);
    EXPECT_EQ(container.StripRoot(), 0xFEB3000A);
    EXPECT_TRUE(m_log.Has('E', "PKCS12_parse error:"));
    EXPECT_THAT(m_log.Text(), testing::Not(HasSubstr("not the password")));
    EXPECT_EQ(ERR_peek_error(), 0U);

    Bytes der;
    EXPECT_EQ(container.GetPKCS12Der(der), 0);
    EXPECT_EQ(der, original);
    ASSERT_EQ(container.SetPassword(kPassword), 0);
    EXPECT_EQ(container.StripRoot(), 0);
}

TEST_F(CertPKCS12, AFailedBuildLeavesNoContainer) {
    const Bytes original = exported();
    const Bytes key = EncodeDer(i2d_PrivateKey, m_leaf.key.get());
    const Bytes junk = {1, 2, 3};
    const std::tuple<Bytes, Bytes, long> cases[] = {
        {{}, key, 0xFEB30002},           {m_leaf.Der(), {}, 0xFEB30002},
        {junk, key, 0xFEB30005},         {m_leaf.Der(), junk, 0xFEB30005},
        {m_root.Der(), key, 0xFEB3000A},
    };
    for (const auto& [leaf, leafKey, expected] : cases) {
        CCertPKCS12OpenSSL container(m_result, original, kPassword);
        EXPECT_EQ(container.OpenPKCS12(kPassword, leaf, leafKey, {}, {}), expected);
        Bytes der;
        EXPECT_EQ(container.GetPKCS12Der(der), 0xFEB30007);
        EXPECT_EQ(Crack(container, m_pieces), 0xFEB3000A);
        EXPECT_EQ(ERR_peek_error(), 0U);
    }
}

TEST_F(CertPKCS12, CreateHandsOutOnlyAWorkingObject) {
    const Bytes good = exported();
    CCertPKCS12Base* container = nullptr;
    ASSERT_EQ(CCertPKCS12OpenSSL::Create(container, good, kPassword), 0);
    EXPECT_EQ(CCertPKCS12OpenSSL::Create(container, {}, kPassword), 0xFEB30002);
    EXPECT_EQ(CCertPKCS12OpenSSL::Create(container, {good.begin(), good.end() - 1}, kPassword), 0xFEB3000A);
    m_manager->DeleteSymmetricKeys();
    EXPECT_EQ(CCertPKCS12OpenSSL::Create(container, good, kPassword), 0xFE73000C);
    m_manager.reset(nullptr);
    EXPECT_EQ(CCertPKCS12OpenSSL::Create(container, good, kPassword), 0xFE730005);
    EXPECT_EQ(container, nullptr);
}

TEST_F(CertPKCS12, ThePasswordIsKeptUnderTheManagersKey) {
    const CCertPKCS12OpenSSL container(m_result, exported(), kPassword);
    std::string password = "earlier";
    EXPECT_EQ(container.GetPassword(password), 0);
    EXPECT_EQ(password, kPassword);

    m_manager->DeleteSymmetricKeys();
    EXPECT_EQ(container.GetPassword(password), 0xFE73000C);
    EXPECT_EQ(password, "");
}

TEST_F(CertPKCS12, WhatCannotBeReadCountsAsARoot) {
    const CCertPKCS12OpenSSL container(m_result, exported(), kPassword);
    for (const auto& [der, expected] : {std::pair<Bytes, long>{{}, 0xFEB30002}, {{1, 2, 3}, 0xFE21000A}}) {
        bool isRoot = false;
        EXPECT_EQ(container.IsRootCert(der, isRoot), expected);
        EXPECT_TRUE(isRoot);
    }
}

}  // namespace
}  // namespace zp::test
