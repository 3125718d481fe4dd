// The local policy file, the arguments that generate it, and the XML reader beneath.
#include <algorithm>

#include "fuzz/Harness.h"
#include "tests/support/TestFiles.h"
#include "vpn/Common/Xml/LocalPolicySchema.h"
#include "vpn/Common/Xml/XmlLocalZPPolMgr.h"
#include "vpn/Common/Xml/XmlParser.h"

namespace zp::fuzz {
namespace {

std::string PolicyPath() {
    static const std::string path = XmlLocalZPPolMgr().getLocalSecurityPolicyDir() + policy::kFileName;
    return path;
}

void FeedFile(std::string_view document) {
    WriteInput(PolicyPath(), document);
    XmlLocalZPPolMgr manager;
    const long result = manager.LoadLocalZephyranePolicy();
    const LocalZPPolicyInfo record = manager.GetLocalPolicyInfo();
    Expect(result == 0 || !record.UseFIPSMode(), "a malformed file leaves FIPS mode off");
    record.RestrictPrefCachingStr();
}

// Follows the nesting of a document's events.
struct Nesting : XmlMgr {
    void addElement(const std::string& name) override { open.push_back(name); }
    void endElement(const std::string& /*name*/) override {
        Expect(!open.empty(), "only an open element ends");
        open.pop_back();
    }
    void setElementValue(const std::string& /*text*/) override {
        Expect(!open.empty(), "text belongs to an element");
    }
    void addAttribute(const std::string& /*name*/, const std::string& /*value*/) override {
        Expect(!open.empty(), "an attribute belongs to an element");
    }

    std::vector<std::string> open;
};

void FeedText(std::string_view document) {
    Nesting nesting;
    if (XmlParser(&nesting, /*trim=*/false).parseXml(std::string(document), false) == 0)
        Expect(nesting.open.empty(), "every element of a well-formed document ends");
}

Seeds Documents() {
    Seeds documents = {
        R"(<?xml version="1.0" encoding="UTF-8"?><ZephyraneLocalPolicy xmlns="urn:a" zpversion="5.1,19.0">)"
        R"(<RestrictPreferenceCaching>Credentials,All</RestrictPreferenceCaching><UpdatePolicy>)"
        R"(<AuthorizedServerList><ServerName> a&amp;&#98;<![CDATA[c]]><!--d--></ServerName>)"
        R"(</AuthorizedServerList></UpdatePolicy></ZephyraneLocalPolicy>)",
        R"(<?xml version="1.0" encoding="ISO-8859-2"?><!DOCTYPE a [<!ENTITY t "true"><!ENTITY % p "">%p;)"
        R"(<!ENTITY f "<FipsMode>&t;</FipsMode>"><!ENTITY x SYSTEM "x"><!ATTLIST a b CDATA "&t;">]>)"
        R"(<a xmlns:n="urn:n" n:c="&t;&#38;">&f;&x;<?p i?></a>)",
    };
    // What took libxml2 or the reader time that grew with the square of the input.
    std::string entities;
    std::string attributes;
    std::string encoded;
    for (int index = 0; index < 10000; ++index)
        entities += "&amp;";
    for (int index = 0; index < 200; ++index) {
        attributes += " a" + std::to_string(index) + "=''";
        encoded += " a" + std::to_string(index) + "+AD0AIgAi-";
    }
    documents.push_back("<ZephyraneLocalPolicy zpversion='" + entities + "'/>");
    documents.push_back("<ZephyraneLocalPolicy" + attributes + "/>");
    documents.push_back("<?xml version='1.0' encoding='UTF-7'?>+ADw-ZephyraneLocalPolicy" + encoded +
                        "/+AD4-");
    documents.push_back("<!DOCTYPE R [<!ENTITY e '&#60;A" + attributes.substr(0, 1000) + "/>'>]><R>&e;</R>");
    for (const auto& [abbreviation, setting] : policy::MakePolicyMap()) {
        const std::string value = setting.allowedValues.empty() ? "All" : setting.allowedValues.back();
        documents.push_back("<UpdatePolicy><" + setting.elementName + ">" + value + "</" +
                            setting.elementName + "></UpdatePolicy>");
    }
    return documents;
}

void FeedArguments(std::string_view input) {
    std::vector<std::string> texts;
    while (!input.empty())
        texts.push_back(TakeField(input));
    std::vector<char*> arguments;
    arguments.reserve(texts.size());
    for (std::string& text : texts)
        arguments.push_back(text.data());

    const std::string previous = "<a/>";
    WriteInput(PolicyPath(), previous);
    XmlLocalZPPolMgr manager;
    if (manager.GenerateLocalPolicy(arguments.data(), static_cast<int>(arguments.size()), /*overwrite=*/true))
        Expect(manager.LoadLocalZephyranePolicy() == 0, "a generated file loads");
    else
        Expect(test::ReadFile(PolicyPath()) == previous, "a failure leaves the old file");

    const bool wasAsked = std::any_of(texts.begin(), texts.end(),
                                      [](const std::string& text) { return text.rfind("bd=", 0) == 0; });
    Expect(wasAsked || !manager.GetLocalPolicyInfo().BypassDownloader(),
           "no value brings in another setting");
}

Seeds Arguments() {
    return {Fields({"fm=TRUE", "rtp=ipsec", "upsu=false", "upal=a.example;b.example,<&>"}),
            Fields({"rpc=</RestrictPreferenceCaching><BypassDownloader>true</BypassDownloader>"
                    "<RestrictPreferenceCaching>"})};
}

}  // namespace

std::vector<Entrance> Entrances() {
    return {{FeedFile, Documents}, {FeedText, Documents}, {FeedArguments, Arguments}};
}

}  // namespace zp::fuzz
