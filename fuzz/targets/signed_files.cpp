// TLV records, and the scripts and XML files that carry one as their signature.
#include <algorithm>

#include "fuzz/Harness.h"
#include "fuzz/KeptSigner.h"
#include "tests/support/SignedFiles.h"
#include "tests/support/TestRoot.h"
#include "vpn/Common/Logging/ResultCodes.h"
#include "vpn/Common/SignFile.h"
#include "vpn/Common/TLV/CertificateInfoTlv.h"
#include "vpn/CommonCrypt/VerifyFileSignatureCollective.h"
#include "vpn/include/SizeQuery.h"

namespace zp::fuzz {
namespace {

constexpr char kName[] = "setup";
constexpr uint64_t kSigningTime = settings::kDefaultKillDate;

std::string WireForm(const CTLV& record) {
    test::Bytes bytes;
    FetchSized(bytes, TLV_ERROR_INSUFFICIENT_BUFFER,
               [&](uint8_t* buffer, uint32_t& length) { return record.GetTLV(buffer, length); });
    return test::ToText(bytes);
}

void FeedRecord(std::string_view input) {
    CTLV record;
    if (record.SetTLV(BytesOf(input), input.size()) != 0) {
        Expect(record.GetAttributeCount() == 0, "a failure leaves the record empty");
        return;
    }
    CTLV copy;
    Expect(copy.SetTLV(record) == 0 && WireForm(copy) == input, "a record survives copying and writing");

    CCertificateInfoTlv info;
    info.Deserialize(test::ToBytes(input));
#define ATTRIBUTE(id, Name, Type, Parameter)      \
    if (Type value{}; info.Get##Name(value) == 0) \
        Expect(info.Has##Name(), "an attribute that can be read is there");
#include "vpn/Common/TLV/CertificateInfoTlv.def"
}

Seeds Records() {
    CCertificateInfoTlv info;
    info.SetThumbprint("0123456789ABCDEF");
    info.SetCertStore(4);
    info.SetCertPKCS7({});
    info.SetProviderType(1);
    info.SetFromSmartcard(true);
    info.AddAttribute(8, 0xABCD);
    return {WireForm(info)};
}

std::string Write(std::string_view contents) {
    return WriteInput(test::RootPath(kName), contents);
}

std::string BodyOf(const CSignFile& file) {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    Expect(file.GetBinary(data, length) == 0, "an open file has a body");
    return {data, data + length};
}

bool Accepts(const std::string& path) {
    return CVerifyFileSignatureCollective().IsValid(path.c_str(), settings::kTeamId, kSigningTime, kName,
                                                    nullptr) == 0;
}

// All that the trusted signer has ever signed.
struct Genuine {
    Genuine() {
        test::Signing signing = test::SigningBy(KeptSigner().Certificate(), kName);
        signing.timestamp = kSigningTime;
        Add(test::SignableScript("echo hello"), signing);
        signing.intermediate = KeptSigner().Issuer().Der();
        Add(test::SignableXml("<profile/>"), signing);
    }

    void Add(const std::string& text, const test::Signing& signing) {
        const std::string path = test::WriteSignedFile(test::RootPath("genuine"), text, signing);
        Expect(Accepts(path), "a genuine file is accepted");
        files.push_back(test::ReadFile(path));
        bodies.push_back(files.back().substr(0, text.size()));
    }

    Seeds files;
    std::vector<std::string> bodies;
};

const Genuine& TheGenuine() {
    static const Genuine genuine;
    return genuine;
}

size_t SizeFieldOf(const std::string& body) {
    constexpr std::string_view kKey = "_BASE_SIZE=";
    return body.find(kKey) + kKey.size();
}

// The size field alone is not signed as it stands on disk: its number may be spelt in another way.
bool BeginsWithBody(std::string_view contents, const std::string& body) {
    constexpr size_t kWidth = sizeof CSignFile::m_szBashSizeVariableDefault - 1;
    if (contents.size() < body.size())
        return false;
    const size_t field = SizeFieldOf(body);
    const std::string_view spelling = contents.substr(field, kWidth);
    return spelling.find_first_not_of("0123456789abcdefABCDEFxX ") == std::string_view::npos &&
           contents.substr(0, body.size()) == std::string(body).replace(field, kWidth, spelling);
}

void FeedVerifier(std::string_view contents) {
    const std::vector<std::string>& bodies = TheGenuine().bodies;
    if (Accepts(Write(contents)))
        Expect(std::any_of(bodies.begin(), bodies.end(),
                           [&](const std::string& body) { return BeginsWithBody(contents, body); }),
               "only what was signed is accepted");
}

Seeds SignedFiles() {
    Seeds files = TheGenuine().files;
    // The script once more, with its size spelt so that the field has room to spare.
    std::string script = files.front();
    const std::string zeros = "0x00000";
    script.erase(SizeFieldOf(script), zeros.size());
    files.push_back(script.insert(script.find('\n', SizeFieldOf(script)), zeros.size(), ' '));
    return files;
}

// What a signing tool does with a file.
void FeedSigner(std::string_view contents) {
    const std::string path = Write(contents);
    CSignFile file;
    if (file.Open(path.c_str()) != 0)
        return;
    unsigned long long time = 0;
    std::string name;
    file.GetTimestamp(time);
    file.GetObjname(name);

    CSignFile reread;
    Expect(file.Write(path.c_str()) == 0, "a file that was opened can be written");
    Expect(reread.Open(path.c_str()) == 0 && BodyOf(reread) == BodyOf(file),
           "a body survives writing and reading");
}

Seeds SignableFiles() {
    Seeds files = SignedFiles();
    files.push_back(test::SignableScript(""));
    files.push_back(test::SignableXml("<a/>"));
    return files;
}

}  // namespace

std::vector<Entrance> Entrances() {
    return {{FeedRecord, Records}, {FeedVerifier, SignedFiles}, {FeedSigner, SignableFiles}};
}

}  // namespace zp::fuzz
