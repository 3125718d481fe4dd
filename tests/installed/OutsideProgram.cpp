// Another component of the client: it knows only the installed tree, and uses each exported subsystem.
// It runs before anything is put under the product's folders, so it writes nothing and expects nothing
// to be there.

#include <algorithm>
#include <iostream>

#include <boost/make_shared.hpp>

#include "vpn/Common/IPC-JSON/BrowserDataModel.h"
#include "vpn/Common/IPC-JSON/JSONIPCServer.h"
#include "vpn/Common/IPC/Event.h"
#include "vpn/Common/IPC/ProcessApi.h"
#include "vpn/Common/Logging/AppLog.h"
#include "vpn/Common/Logging/ResultCodes.h"
#include "vpn/Common/TLV/CodeSignTlv.h"
#include "vpn/Common/Utility/StoragePath.h"
#include "vpn/Common/Utility/ipaddr.h"
#include "vpn/Common/Xml/XmlLocalZPPolMgr.h"
#include "vpn/Common/Xml/XmlParser.h"
#include "vpn/Common/i18n/MsgCatalog.h"
#include "vpn/Common/i18n/MsgWithArg.h"
#include "vpn/Common/i18n/UITranslator.h"
#include "vpn/CommonCrypt/Certificates/CollectiveCertStore.h"
#include "vpn/CommonCrypt/Hash.h"
#include "vpn/CommonCrypt/VerifyFileSignatureCollective.h"
#include "vpn/WebHelper/Plugin/WebHelperPlugin.h"
#include "vpn/include/InstanceSmartPtr.h"

namespace {

// Takes each subsystem through a short round trip and folds the outcome into one bool, so a
// failure tells which subsystem broke but not at which step. The log and the storage-path
// singleton are set up first in main and held until it returns, because the checks run in between.
// Within a check, the && and || chains also fix the order of calls: a later operand may use what
// an earlier one filled in, as WaitForProcess uses the process ID from Launch. The exit status is
// 0 only if all checks passed.
bool CoreServices() {
    CProcessApi processes;
    CProcessApi::ProcessAttributes attributes;
    uint32_t exitCode = 0;
    long result = 0;
    const CIPAddr address(result, "2001:db8::1");
    return result == 0 && CAppLog::HasLogger() &&
           processes.Launch(attributes, {"/bin/sh", "-c", "exit 7"}) == 0 &&
           processes.WaitForProcess(attributes.processId, exitCode, nullptr, true, 10000) == 0 &&
           exitCode == 7;
}

// Ignores its events except a failed send, which it turns into a signal that PluginAndIpc can wait
// for.
struct Server : CJsonIpcServer {
    explicit Server(long& result)
        : CJsonIpcServer(result), sendFailed(result, 0, CCEvent::EVENT_HANDLE_NONE, "") {}

    void OnReceiveMsg(JSON_IPC_FROM_CLIENT_MSG, const unsigned char*, unsigned long) override {}
    void OnIpcSendComplete(JSON_IPC_TO_CLIENT_MSG) override {}
    void OnIpcSendError(JSON_IPC_TO_CLIENT_MSG) override { sendFailed.Signal(); }
    void OnConnectionClose() override {}

    CCEvent sendFailed;
};

bool PluginAndIpc() {
    // Asks for the name that the library itself offers first, so no interface name is repeated
    // here.
    Plugin* plugin = CreatePlugin(GetAvailableInterfaces().interfaces[0].name);
    std::string json;
    long result = 0;
    const auto server = boost::make_shared<Server>(result);
    // The null test precedes DisposePlugin, and start comes last, so this early return leaves no
    // started server behind.
    if (!plugin || !DisposePlugin(plugin) || !CBrowserOperation().Serialize(json) || server->start() != 0)
        return false;
    // No client has connected, so the send has to fail: the error callback is the passing outcome
    // here.
    server->SendMsg(JSON_IPC_TO_CLIENT_MSG::BrowserOperation, json);
    const bool nobodyListened = server->sendFailed.WaitEvent(10000, false, false) == 0;
    // stop is the left operand so that it runs even when the wait failed; the other way round, &&
    // would skip it.
    return server->stop() == 0 && nobodyListened;
}

bool DataFormatsAndPolicy() {
    XmlLocalZPPolMgr* created = nullptr;
    XmlLocalZPPolMgr::createSingletonInstance(created);
    const CInstanceSmartPtr<XmlLocalZPPolMgr> policy(created);
    const char* document =
        "<ZephyraneLocalPolicy><BypassDownloader>true</BypassDownloader></ZephyraneLocalPolicy>";
    // Parsing hands what it reads to the policy object, so BypassDownloader has to be asked after
    // parseXml. The pointer is tested before either uses it.
    return CCodeSignTlv().IsValid() == 0 && policy &&
           XmlParser(policy.get(), true).parseXml(document, false) == 0 &&
           policy->GetLocalPolicyInfo().BypassDownloader();
}

bool Localisation() {
    MsgWithArg message("Hello, %s");
    message.addArgument("world");
    std::string text;
    MsgCatalog::getMessage(message, text, true);
    // The first text is known exactly, with %s replaced by the argument. The translated one may
    // depend on the language, so it only has to be non-empty.
    return text == "Hello, world" && !UITranslator::Translate(UITranslator::Encryption).empty();
}

bool CertificatesAndCryptography() {
    const uint8_t abc[] = {'a', 'b', 'c'};
    std::string digest;
    CInstanceSmartPtr<CCollectiveCertStore> stores;
    uint32_t reasons = 0;
    // The SHA-256 digest of "abc" is a published test value, expected in upper-case hex. Two later
    // steps pass by being refused: the system shell does not carry the expected team's signature,
    // and three letters are no certificate. AcquireStore must succeed before stores is
    // dereferenced.
    return CHash::GetHash(CHash::HASH_PROVIDER_OPENSSL, "sha256", abc, sizeof abc, digest) == 0 &&
           digest.substr(0, 8) == "BA7816BF" &&
           CVerifyFileSignatureCollective().IsValid("/bin/sh", zp::settings::kTeamId, 1, nullptr, nullptr) !=
               0 &&
           CCollectiveCertStore::AcquireStore(stores, CERT_STORE_MAC_SYSTEM, "", CERT_CONTEXT_ANY) == 0 &&
           stores->VerifyServerCertificate(sizeof abc, abc, CERT_CONTEXT_TLS_SERVER, "vpn.example", reasons,
                                           CERT_REVOCATION_FOR_CODE_SIGNING, false) != 0;
}

}  // namespace

int main() {
    long result = 0;
    // Must exist before CoreServices runs, which checks that there is a logger.
    const CAppLog log(result, "outside_program");
    CStoragePath* created = nullptr;
    CStoragePath::CreateSingletonInstance(created);
    const CInstanceSmartPtr<CStoragePath> paths(created);

    // Braced initialisers are evaluated from left to right, so the checks run in this order, and
    // all of them finish before the first line is printed.
    const std::pair<const char*, bool> subsystems[] = {
        {"core services", CoreServices()},
        {"plug-in and IPC", PluginAndIpc()},
        {"data formats and local policy", DataFormatsAndPolicy()},
        {"localisation", Localisation()},
        {"certificates and cryptography", CertificatesAndCryptography()},
    };
    for (const auto& [name, works] : subsystems)
        std::cout << name << (works ? ": ok\n" : ": FAILED\n");
    // Any single failure makes the exit status 1, although the loop above has still reported every
    // subsystem.
    return std::all_of(std::begin(subsystems), std::end(subsystems), [](auto entry) { return entry.second; })
               ? 0
               : 1;
}
