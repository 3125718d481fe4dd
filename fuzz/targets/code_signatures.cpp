// The signature beside a program, what a trusted signer may put into it, and requirement texts.
#include "fuzz/Harness.h"
#include "fuzz/KeptSigner.h"
#include "tests/support/TestRoot.h"
#include "vpn/CommonCrypt/VerifyFileSignatureMac.h"

namespace zp::fuzz {
namespace {

using settings::kBrowserSigningId;
using settings::kTeamId;

// Used for signing as well as for checking, so that a difference in time is never why a seed is
// refused.
constexpr time_t kSigningTime = settings::kDefaultKillDate;

// Only the first is ever signed.
struct Programs {
    // Members are initialized in this order, and it matters: the content is made from the genuine
    // file, and the signature from the content.
    std::string genuine = test::WriteFile(test::RootPath("genuine"), "the genuine program");
    std::string forged = test::WriteFile(test::RootPath("forged"), "a forged program");
    std::string content = test::SignedContentOf(genuine, kBrowserSigningId);
    std::string signature = KeptSigner().SignContent(content, kSigningTime);
};

// The files are written and signed once per process. The entrances replace only the ".codesig"
// beside a program, so the programs themselves must stay as they are.
const Programs& ThePrograms() {
    static const Programs programs;
    return programs;
}

bool Accepts(const std::string& program, std::string_view signature) {
    // The signature file is replaced at each call and stays afterwards, so a later reader of the
    // same program finds the last signature tried.
    WriteInput(program + ".codesig", signature);
    return CVerifyFileSignatureMac().IsValid(program.c_str(), kTeamId, kSigningTime, kBrowserSigningId,
                                             nullptr) == 0;
}

void FeedSignature(std::string_view signature) {
    const Programs& programs = ThePrograms();
    // Most changed signatures end here. One that is accepted may differ in its bytes from the
    // genuine one, but not in its time or in the program it stands for.
    if (!Accepts(programs.genuine, signature))
        return;
    uint64_t time = 0;
    // Relies on the signature that Accepts has just left beside the genuine program.
    CVerifyFileSignatureMac().GetTimestamp(programs.genuine.c_str(), time);
    Expect(time == kSigningTime, "the signing time cannot be changed");
    Expect(!Accepts(programs.forged, signature), "no signature passes for two programs");
}

void FeedForgery(std::string_view signature) {
    // Holds for all inputs, even for the genuine program's valid signature, which is the first
    // seed.
    Expect(!Accepts(ThePrograms().forged, signature), "a program that was never signed is refused");
}

Seeds Signatures() {
    const Programs& programs = ThePrograms();
    // If the genuine signature were refused, FeedSignature would return early on such inputs and
    // its checks would prove nothing.
    Expect(Accepts(programs.genuine, programs.signature), "the genuine program is accepted");
    return {programs.signature, KeptSigner().SignContent(programs.content, std::nullopt)};
}

// The right content under the wrong signature, and under that of a stranger who claims to be of the team.
Seeds Forgeries() {
    const Programs& programs = ThePrograms();
    const std::string content = test::SignedContentOf(programs.forged, kBrowserSigningId);
    std::string edited = programs.signature;
    // Puts the forged program's content where the genuine one stood and leaves the signature
    // around it alone. This relies on the content standing verbatim in the signature and on both
    // contents having the same length.
    edited.replace(edited.find(programs.content), content.size(), content);
    return {programs.signature, edited, test::CodeSigner().SignContent(content, kSigningTime)};
}

void FeedContent(std::string_view content) {
    const Programs& programs = ThePrograms();
    // The fuzzer's content is signed by the kept signer, so the signature is genuine and only the
    // reading of the content is tested. If the true content is "X\n", then "X\n" and "X" may pass,
    // but no other spelling.
    if (!content.empty() && Accepts(programs.genuine, KeptSigner().SignContent(std::string(content))))
        Expect(content == programs.content || std::string(content) + '\n' == programs.content,
               "the content has one spelling, but for its last line feed");
}

Seeds Contents() {
    return {ThePrograms().content};
}

auto_cfref<CFStringRef> StringOf(const std::string& text) {
    return auto_cfref<CFStringRef>(CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8));
}

auto_cfref<SecStaticCodeRef> OpenGenuineCopy() {
    // A copy is used because FeedSignature and FeedContent keep overwriting the signature beside
    // the genuine program.
    const std::string path = test::WriteFile(test::RootPath("copy"), test::ReadFile(ThePrograms().genuine));
    test::WriteFile(path + ".codesig", ThePrograms().signature);
    const auto_cfref<CFURLRef> url(
        CFURLCreateWithFileSystemPath(nullptr, StringOf(path).get(), kCFURLPOSIXPathStyle, false));
    auto_cfref<SecStaticCodeRef> code;
    Expect(SecStaticCodeCreateWithPath(url.get(), kSecCSDefaultFlags, code.receive()) == errSecSuccess,
           "the genuine program opens");
    return code;
}

void FeedRequirement(std::string_view input) {
    static const auto_cfref<SecStaticCodeRef> code = OpenGenuineCopy();
    const std::string text = TakeField(input);
    auto_cfref<SecRequirementRef> requirement;
    // Text that does not compile and a requirement that the program does not meet both end here;
    // the check below is about requirements that are met.
    if (SecRequirementCreateWithString(StringOf(text).get(), kSecCSDefaultFlags, requirement.receive()) !=
            errSecSuccess ||
        SecStaticCodeCheckValidity(code.get(), kSecCSDefaultFlags, requirement.get()) != errSecSuccess)
        return;

    // Each pair must be both present or both absent. "anchor apple generic" has none of the four
    // and passes, while a met requirement that speaks of an identifier without naming the right
    // one breaks the rule.
    const auto has = [&](const char* part) { return text.find(part) != std::string::npos; };
    Expect(has("identifier") == has(kBrowserSigningId) && has("certificate") == has(kTeamId),
           "a requirement that is met names the right identifier and team");
}

Seeds Requirements() {
    const std::string team = kTeamId;
    const std::string identifier = kBrowserSigningId;
    // The same requirement in two spellings, which differ in their quotes and spaces and in the
    // anchor clause.
    return {"anchor apple generic and certificate leaf[subject.OU] = " + team + " and identifier \"" +
                identifier + '"',
            "identifier " + identifier + " and certificate leaf [ subject.OU ]=\"" + team + '"'};
}

}  // namespace

std::vector<Entrance> Entrances() {
    // The position is the byte that leads an input, so a new order would change what stored inputs
    // mean.
    return {
        {FeedSignature, Signatures},
        {FeedForgery, Forgeries},
        {FeedContent, Contents},
        {FeedRequirement, Requirements},
    };
}

}  // namespace zp::fuzz
