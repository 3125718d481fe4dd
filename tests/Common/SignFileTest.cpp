/*
 * Checks how a signed file is read, changed and written back. A script or XML body declares its
 * own size in a field, and the signature block follows it, raw after a script and as base64 in a
 * comment after XML. The tests write contents to a path under the test root, open it with the
 * fixture's file object and compare body, fields and block with what went in. A failed opening
 * must leave nothing of the file opened before, and the kinds of damage are told apart by error
 * code and log line.
 */
#include <sys/stat.h>

#include <filesystem>

#include <gmock/gmock.h>

#include "tests/support/LogCapture.h"
#include "tests/support/SignedFiles.h"
#include "tests/support/TestRoot.h"
#include "vpn/Common/SignFile.h"
#include "vpn/Common/Utility/StringUtils.h"
#include "vpn/include/SizeQuery.h"

namespace zp::test {
namespace {

using testing::HasSubstr;
using testing::MatchesRegex;

constexpr long kBadHandle = 0xFE000003;
constexpr long kUnknown = 0xFE00000E;

// Fills in the size field of `body`.
std::string Sized(std::string body) {
    // The ten characters replaced give way to ten others, "0x" and eight digits, so the size taken
    // beforehand stays right: a body of 37 bytes gets 0x00000025. A body without the placeholder
    // makes replace throw.
    return body.replace(body.find("0x00000000"), 10, CStringUtils::formatString("0x%08zx", body.size()));
}

// A well-formed trailer for a script: one attribute that holds `text`.
std::string TrailerWith(const std::string& text) {
    // The braces make a list of characters, so the leading zero byte is kept. The last two of the
    // four bytes are the length, high byte first: 300 characters give 1 and 44. Longer text than
    // 65535 would not fit.
    return std::string{0, 77, static_cast<char>(text.size() >> 8), static_cast<char>(text.size())} + text;
}

class SignFile : public testing::Test {
protected:
    long Open(const std::string& contents) { return m_file.Open(WriteFile(m_path, contents).c_str()); }

    std::string Body() const {
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(m_file.GetBinary(data, length), 0);
        return {data, data + length};
    }

    // Takes a getter of the block or a lambda of the same shape; std::invoke calls either. The
    // block is read and checked anew for every call.
    template <typename Get>
    Bytes FromBlock(Get get) const {
        CCodeSignTlv block;
        EXPECT_EQ(m_file.GetTlv(block), 0);
        EXPECT_EQ(block.IsValid(), 0);
        Bytes bytes;
        const auto call = [&](uint8_t* buffer, uint32_t& length) {
            return std::invoke(get, block, buffer, length);
        };
        EXPECT_EQ(FetchSized(bytes, 0xFE110006, call), 0);
        return bytes;
    }

    LogCapture m_log;
    const std::string m_path = RootPath("signed");
    CSignFile m_file;
    unsigned long long m_timestamp = 0;
    std::string m_name;
};

TEST_F(SignFile, OneReadingGivesAllThatWasSigned) {
    const TestCert issuer = CertBuilder("CN=Issuer").Authority().SelfSigned();
    const TestCert signer = CertBuilder("CN=Signer").SignedBy(issuer);
    Signing signing = SigningBy(signer, "setup.sh");
    // Needs more than 32 bits, so a timestamp cut to that width would come back as 0xAB.
    signing.timestamp = 0x1000000AB;
    signing.intermediate = issuer.Der();

    for (const std::string& body : {SignableScript("echo hello"), SignableXml("<a/>")}) {
        ASSERT_EQ(m_file.Open(WriteSignedFile(m_path, body, signing).c_str()), 0);
        EXPECT_EQ(Body(), ReadFile(m_path).substr(0, body.size()));
        // With the file gone, everything checked from here on must come from the one reading.
        std::filesystem::remove(m_path);

        // The name field is 256 characters wide: the 8 of "setup.sh" and 248 spaces.
        EXPECT_THAT(Body(), HasSubstr("=0x00000001000000ab\nPELLANDRA_ZP_OBJNAME=setup.sh" +
                                      std::string(248, ' ') + "\n"));
        EXPECT_EQ(m_file.GetTimestamp(m_timestamp), 0);
        EXPECT_EQ(m_timestamp, signing.timestamp);
        EXPECT_EQ(m_file.GetObjname(m_name), 0);
        EXPECT_EQ(m_name, "setup.sh");
        EXPECT_EQ(FromBlock(&CCodeSignTlv::GetCert), signer.Der());
        EXPECT_EQ(FromBlock(&CCodeSignTlv::GetImCert), issuer.Der());

        // GetSignature takes more arguments than the helper passes, so the lambda fills in the
        // others.
        const Bytes signature = FromBlock([](const CCodeSignTlv& block, uint8_t* buffer, uint32_t& length) {
            return block.GetSignature(nullptr, buffer, length, CCodeSignTlv::TLV_TYPE_SIGNATURE);
        });
        const EvpMdCtxPtr context(EVP_MD_CTX_new());
        ASSERT_EQ(EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, signer.key.get()), 1);
        // The signature covers the body with its fields filled in, and not the block that follows
        // it.
        EXPECT_EQ(EVP_DigestVerify(context.get(), signature.data(), signature.size(), ToBytes(Body()).data(),
                                   body.size()),
                  1);
    }
}

TEST_F(SignFile, AScriptHasTheRawBlockAfterItsBodyAndStillRuns) {
    const std::string body = SignableScript("echo hello");
    const Signing signing = SigningBy(CertBuilder("CN=Signer").SelfSigned(), "a");
    ASSERT_EQ(m_file.Open(WriteSignedFile(m_path, body, signing).c_str()), 0);
    const std::string written = ReadFile(m_path);
    EXPECT_EQ(written.substr(body.size()), ToText(FromBlock(&CCodeSignTlv::GetCodeSignTlv)));
    EXPECT_EQ(RunCommand(m_path), "hello\n");

    // Writing back what was read must reproduce the file byte for byte.
    EXPECT_EQ(m_file.Write(m_path.c_str()), 0);
    EXPECT_EQ(ReadFile(m_path), written);
    EXPECT_EQ(m_file.Write(RootPath("no/folder").c_str()), kBadHandle);
}

TEST_F(SignFile, XmlHasTheBlockInAComment) {
    const std::string body = SignableXml("<a/>");
    WriteSignedFile(m_path, body, SigningBy(CertBuilder("CN=Signer").SelfSigned(), "a"));
    // A full line of 76 characters carries 57 bytes, and at least one such line must come before
    // the last, which may be shorter and padded.
    EXPECT_THAT(
        ReadFile(m_path).substr(body.size()),
        MatchesRegex("<!--PELLANDRA_ZP_BASE64_SIGNATURE=([A-Za-z0-9+/]{76}\n)+[A-Za-z0-9+/=]{0,76}-->"));
}

TEST_F(SignFile, AnUnsignedFileIsAllBodyAndKeepsTheBlock) {
    CCodeSignTlv block;
    block.SetCert(ToBytes("c").data(), 1);
    // The block is set before the opening, because a file without a trailer must not clear it.
    ASSERT_EQ(m_file.SetTlv(block), 0);
    ASSERT_EQ(Open(SignableScript("")), 0);
    EXPECT_EQ(Body(), Sized(SignableScript("")));
    EXPECT_EQ(FromBlock(&CCodeSignTlv::GetCert), ToBytes("c"));
}

TEST_F(SignFile, AMalformedFileLeavesNothingOpen) {
    // This is 27 characters long, so with the ten of the size field a file has 37, or 0x25.
    // Declaring 0x26 claims one byte too many, 0x24 cuts off the field's last digit, and 0x0c ends
    // the body before the field starts.
    const std::string head = "#!/bin/bash\nBASH_BASE_SIZE=";
    const std::string xml = Sized(SignableXml("<a/>"));
    const std::string tag = "<!--PELLANDRA_ZP_BASE64_SIGNATURE=";
    const std::tuple<std::string, long, const char*> cases[] = {
        {"", kUnknown, "CSignFile::getBinaryLength"},
        {"#!/bin/s", kUnknown, "CSignFile::getBinaryLength"},
        {"\177ELF BASH_BASE_SIZE=0x00000000", kUnknown, "CSignFile::getBinaryLength"},
        {"#!/bin/sh\n", kBadHandle, "Unable to find BASH_BASE_SIZE="},
        {head + "0x0000000", kUnknown, "Insufficient data"},
        {head + "0x0000002g", kUnknown, "Unable to extract value from string"},
        {head + "0100000025", kUnknown, "Unable to extract value from string"},
        {head + "\n000000025", kUnknown, "Unable to extract value from string"},
        {head + "          ", kUnknown, "Unable to extract value from string"},
        {head + "0x00000026", kUnknown, "Binary length: [38], File buffer length: [37]"},
        // The size field lies outside the body that it declares, wholly or in part.
        {head + "0x0000000c", kBadHandle, "CSignFile::setBinaryLength"},
        {head + "0x00000024", kUnknown, "CSignFile::setBinaryLength"},
        {head + "0x00000025cut", 0xFE11000A, "CSignFile::setSignatureBuffer"},
        {xml + "\n", 0xFE000009, "Xml Comment prefix (\"<!--\")"},
        {xml + "<!---->", 0xFE000009, "Unable to find signature tag"},
        {xml + tag + "AAEAAA==", 0xFE000009, "Xml Comment postfix (\"-->\")"},
        {xml + tag + "AAEA-->", 0xFE11000A, "CSignFile::setSignatureBuffer"},
    };
    for (const auto& [contents, code, line] : cases) {
        // A valid file is opened first, so that anything left over from it would show in the calls
        // after the failure. Clearing the log ties the line to the failed opening.
        ASSERT_EQ(Open(xml), 0);
        m_log.Clear();
        EXPECT_EQ(Open(contents), code) << contents;
        EXPECT_TRUE(m_log.Has('E', line)) << m_log.Text();

        const uint8_t* data = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(m_file.GetBinary(data, length), 0xFE000007);
        EXPECT_EQ(m_file.GetTimestamp(m_timestamp), kUnknown);
        EXPECT_EQ(m_file.Write(m_path.c_str()), 0xFE000002);
    }
}

TEST_F(SignFile, TheTrailerCannotSupplyAField) {
    const std::string head = "#!/bin/sh\nBASH_BASE_SIZE=0x00000000\n";
    // The trailer holds a complete script with all the fields. A search that ran past the declared
    // end of the body would find them there and take unsigned text for signed.
    const std::string trailer = TrailerWith(SignableScript(""));
    ASSERT_EQ(Open(Sized(head) + trailer), 0);
    EXPECT_EQ(m_file.GetTimestamp(m_timestamp), kBadHandle);
    EXPECT_EQ(m_file.GetObjname(m_name), kBadHandle);
    EXPECT_EQ(m_file.SetTimestamp(1), kBadHandle);

    // Here the body does have the name field, but ends after one character of it, hence a
    // different code from that for a missing field.
    ASSERT_EQ(Open(Sized(head + "PELLANDRA_ZP_OBJNAME=a") + trailer), 0);
    EXPECT_EQ(m_file.GetObjname(m_name), kUnknown);
    EXPECT_EQ(m_file.SetObjname("b"), kUnknown);
}

TEST_F(SignFile, TheSizeFieldCannotHideACommand) {
    const std::string head = "#!/bin/sh\nBASH_BASE_SIZE=";
    // The size is read as hexadecimal even without "0x", and spaces may fill the rest of the
    // field: 25 characters, the ten of the field and a newline make 36, or 0x24. The body then
    // shows it in the full form.
    ASSERT_EQ(Open(head + "24        \n" + TrailerWith("")), 0);
    EXPECT_EQ(Body(), head + "0x00000024\n");
    // The field is just as wide, but the shell would run /tmp/xy with the variable set for it, so
    // nothing except spaces may follow the digits.
    EXPECT_EQ(Open(head + "24 /tmp/xy\n" + TrailerWith("")), kUnknown);
}

TEST_F(SignFile, ANameFillsItsFieldAtMostAndEndsAtASpace) {
    ASSERT_EQ(Open(SignableScript("")), 0);
    const std::string longest(256, 'n');
    EXPECT_EQ(m_file.SetObjname(longest), 0);
    // One character too many is refused, and the name set before stays.
    EXPECT_EQ(m_file.SetObjname(std::string(257, 'x')), kUnknown);
    EXPECT_EQ(m_file.GetObjname(m_name), 0);
    EXPECT_EQ(m_name, longest);

    // Spaces also pad the field, so reading stops at the first one and the second word is lost.
    EXPECT_EQ(m_file.SetObjname("two words"), 0);
    EXPECT_EQ(m_file.GetObjname(m_name), 0);
    EXPECT_EQ(m_name, "two");
}

TEST_F(SignFile, TellsTheKindOfAFileOnDisk) {
    // A script is recognised from 12 bytes on: "#!/bin/sh" and its newline make only 10, and the
    // ":" line adds the missing two. For XML the opening quote of the version is needed as well.
    const std::tuple<const char*, bool, bool> cases[] = {
        {"#!/bin/bash\n", true, false},   {"#!/bin/sh\n:\n", true, false},
        {"#!/bin/sh\n", false, false},    {"<?xml version=\"", false, true},
        {"<?xml version=", false, false}, {"#!/usr/bin/env sh", false, false},
    };
    for (const auto& [contents, script, xml] : cases) {
        WriteFile(m_path, contents);
        EXPECT_EQ(CSignFile::IsBashFile(m_path.c_str()), script) << contents;
        EXPECT_EQ(CSignFile::IsXmlFile(m_path.c_str()), xml) << contents;
    }
}

TEST_F(SignFile, NeverWaitsForAPipe) {
    const std::string pipe = RootPath("planted");
    // Nothing ever writes to this pipe, so an ordinary blocking open for reading would hang the
    // test here instead of failing.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(m_file.Open(pipe.c_str()), kBadHandle);
    EXPECT_FALSE(CSignFile::IsBashFile(pipe.c_str()));
    EXPECT_FALSE(CSignFile::IsXmlFile(pipe.c_str()));
}

}  // namespace
}  // namespace zp::test
