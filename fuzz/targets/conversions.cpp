// Raw ECDSA signatures, Base64 and hexadecimal text.
#include <algorithm>
#include <sstream>

#include "fuzz/Harness.h"
#include "tests/support/Base64Text.h"
#include "vpn/Common/Conversion/BinHex.h"
#include "vpn/Common/Utility/AsciiCase.h"
#include "vpn/CommonCrypt/Certificates/Curves.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertUtils.h"

namespace zp::fuzz {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(std::string_view text) {
    return Bytes(BytesOf(text), BytesOf(text) + text.size());
}

// A number of the raw form, without its leading zeros, left-padded to `width`; empty if it is wider.
Bytes Padded(Bytes number, size_t width) {
    // For a width of 2, {0, 0, 5} becomes {5} and then {0, 5}, while {1, 2, 3} is too wide. Zero
    // loses all its bytes and comes back as `width` zeros, so an empty result cannot be mistaken
    // for it.
    number.erase(number.begin(),
                 std::find_if(number.begin(), number.end(), [](uint8_t b) { return b != 0; }));
    if (number.size() > width)
        return {};
    number.insert(number.begin(), width - number.size(), 0);
    return number;
}

void FeedRawSignature(std::string_view input) {
    const Bytes raw = ToBytes(input);
    Bytes der;
    if (COpenSSLCertUtils::GetECDSASigFromRawSig(raw, der) != 0)
        return;
    // The raw form is two numbers of equal length. For 64 bytes each has 32, so a curve with
    // 48-byte numbers must give each back with 16 zeros in front.
    const size_t half = raw.size() / 2;
    for (const Curve& curve : kCurves) {
        Bytes r = Padded(Bytes(raw.begin(), raw.begin() + half), curve.numberSize);
        const Bytes s = Padded(Bytes(raw.begin() + half, raw.begin() + 2 * half), curve.numberSize);
        Bytes back;
        const bool fits = !r.empty() && !s.empty();
        // Must succeed exactly when both numbers fit: refusing one that fits is as wrong as
        // cutting one that does not.
        Expect((COpenSSLCertUtils::GetRawSigFromECDSASig(curve.keyBits, der, back) == 0) == fits,
               "a signature converts for each curve whose numbers it can hold");
        r.insert(r.end(), s.begin(), s.end());
        Expect(!fits || back == r, "the numbers survive both conversions");
    }
}

Seeds RawSignatures() {
    // In the second seed each half has 66 bytes, but the first begins with a zero and so holds a
    // number of 65.
    return {std::string(64, '\x7F'), std::string(1, '\0') + std::string(131, '\xFF'), "\x01"};
}

void FeedDerSignature(std::string_view input) {
    const uint8_t choice = TakeByte(input);
    // A small byte picks a curve from the table, and a larger one is itself the key size, so that
    // sizes without a curve are tried too.
    const size_t keyBits = choice < std::size(kCurves) ? kCurves[choice].keyBits : choice;
    Bytes raw;
    if (COpenSSLCertUtils::GetRawSigFromECDSASig(keyBits, ToBytes(input), raw) != 0)
        return;
    const Curve* curve = FindCurve(keyBits);
    // Success for a key size that no curve has leaves `curve` null and breaks this rule.
    Expect(curve && raw.size() == 2 * curve->numberSize, "a raw signature has the curve's size");
    Bytes der;
    Bytes back;
    Expect(COpenSSLCertUtils::GetECDSASigFromRawSig(raw, der) == 0 &&
               COpenSSLCertUtils::GetRawSigFromECDSASig(keyBits, der, back) == 0 && back == raw,
           "a raw signature survives both conversions");
}

Seeds DerSignatures() {
    Seeds seeds;
    // The choices must match the order of kCurves: 64 bytes go with entry 0 and 132 with entry 2.
    // Numbers that begin with 0x80 need an extra zero byte in DER to stay positive; those with
    // 0x7F do not.
    for (const auto& [choice, raw] : {std::pair{0, std::string(64, '\x7F')}, {2, std::string(132, '\x80')}}) {
        Bytes der;
        COpenSSLCertUtils::GetECDSASigFromRawSig(ToBytes(raw), der);
        seeds.push_back(static_cast<char>(choice) + std::string(der.begin(), der.end()));
    }
    return seeds;
}

void FeedBytes(std::string_view input) {
    const int lineLength = TakeByte(input);
    const std::string bytes(input);
    const std::string text = test::Base64Encoded(bytes, lineLength);
    Expect(test::Base64Decoded(text) == bytes, "bytes survive encoding and decoding");
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        Expect(lineLength == 0 || line.size() <= static_cast<size_t>(lineLength) + 2,
               "lines keep to their length");
}

void FeedText(std::string_view input) {
    // The comparison starts from the decoded bytes and not from the text, because many texts
    // decode to the same bytes.
    const std::string bytes = test::Base64Decoded(std::string(input));
    Expect(test::Base64Decoded(test::Base64Encoded(bytes, 76)) == bytes,
           "decoded text survives encoding and decoding");
}

Seeds Texts() {
    // Both entrances share these. FeedBytes takes the first character as the line length, here 76,
    // while FeedText reads it as part of the text.
    return {std::string(1, '\x4C') + "hello, world", "aGVsbG8=\naGk\r\n==x="};
}

void FeedHex(std::string_view input) {
    const std::string text(input);
    const auto length = static_cast<uint32_t>(text.size());
    uint32_t size = 0;
    // The call without a buffer only asks for the size; the second one fills a buffer of that
    // size.
    if (CBinHex::hex2bin(text.c_str(), length, nullptr, size) != 0)
        return;
    Bytes bytes(size);
    if (bytes.empty() || CBinHex::hex2bin(text.c_str(), length, bytes.data(), size) != 0)
        return;
    // Two digits to a byte and one place for the closing NUL: "0aFf00" is 3 bytes and needs 7.
    std::string written(2 * bytes.size() + 1, '\0');
    auto room = static_cast<uint32_t>(written.size());
    Expect(CBinHex::bin2hex(bytes.data(), static_cast<uint32_t>(bytes.size()), written.data(), room) == 0,
           "bytes can be written as text");
    std::string upper = text;
    std::transform(upper.begin(), upper.end(), upper.begin(), ToAsciiUpper);
    // bin2hex is expected to write capitals, so the text is raised first: "0aFf00" must come back
    // as "0AFF00". Cutting to the text's length leaves out the NUL.
    Expect(written.substr(0, upper.size()) == upper, "hexadecimal text survives reading");
}

Seeds HexTexts() {
    return {"0aFf00", "0123456789abcdefABCDEF"};
}

}  // namespace

std::vector<Entrance> Entrances() {
    // The position is the byte that leads an input, so reordering the list would hand stored
    // inputs to other entrances.
    return {{FeedRawSignature, RawSignatures},
            {FeedDerSignature, DerSignatures},
            {FeedBytes, Texts},
            {FeedText, Texts},
            {FeedHex, HexTexts}};
}

}  // namespace zp::fuzz
