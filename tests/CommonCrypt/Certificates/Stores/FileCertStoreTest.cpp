/*
 * Runs CFileCertStore against real folders: the tests write certificates, keys, links and pipes
 * below MachineStorePath and UserStorePath, then have a store list, verify, build chains or sign,
 * and compare codes, names and log lines. Each test starts with a new machine store and a new user
 * store, which report their construction through one shared m_result. The certificates come from
 * the fixture's small authority, which runs from root to issuer to server. Several tests change a
 * file between two calls to the same store, since the answer has to follow what is on the disk.
 */
#include <sys/stat.h>

#include <filesystem>

#include "tests/CommonCrypt/Certificates/Stores/StoreFixture.h"
#include "vpn/CommonCrypt/Certificates/FileCertStore.h"

namespace zp::test {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;

// The whole answer expected wherever a store cannot reach a root that it accepts. Code and reasons
// are compared together, so a refusal on other grounds does not pass for this one.
constexpr Verdict kUntrusted{0xFE210012, 0x10};

class FileCertStore : public StoreFixture {
protected:
    // Stays declared before the two stores, because members are initialised in the order of
    // declaration and both constructors receive it. A later construction overwrites it, so a test
    // reads it right after building its own store.
    long m_result = -1;
    CFileCertStore m_machine{m_result, "", CERT_STORE_FILE_MACHINE};
    CFileCertStore m_user{m_result, OwnName(), CERT_STORE_FILE_USER};
};

// Returns the code of the first step that fails, or 0. The hash is just 32 zero bytes, the length
// of a SHA-256. If Enumerate succeeds, the list must hold a certificate, as front() on an empty
// list is undefined.
long SignWithFirst(CCertStore& store) {
    OwnedCertificates listed;
    if (const long result = store.Enumerate(CERT_TYPE_CLIENT, listed.list))
        return result;
    // Leaves room for the signature of an RSA key of up to 4096 bits.
    Bytes signature(512);
    uint32_t length = signature.size();
    const Bytes hash(32);
    return listed.list.front()->SignHash(hash.data(), hash.size(), signature.data(), length, HASH_ALG_SHA256,
                                         RSA_PADDING_PKCS1);
}

// A client certificate is listed when client/private holds a .key file with the same stem. The
// contents of the key do not matter yet, as the empty key files show. dave.der has a key but is
// left out for its ending, while .PEM in capitals is accepted.
TEST_F(FileCertStore, ListsTheClientCertificatesThatHaveAKey) {
    std::list<CCertificate*> none;
    // Before any client file exists the call fails with a code, instead of succeeding with an
    // empty list.
    EXPECT_EQ(m_user.Enumerate(CERT_TYPE_CLIENT, none), 0xFE20000E);
    for (const char* file : {"alice.PEM", "bob.crt", "carol.pem", "dave.der"})
        WriteFile(UserStorePath("client/") + file, CertBuilder(std::string("CN=") + file).SelfSigned().Pem());
    WriteFile(UserStorePath("client/broken.pem"), "no certificate");
    for (const char* key : {"alice.key", "bob.key", "broken.key", "dave.key"})
        WriteFile(UserStorePath("client/private/") + key, "");
    // Holds two certificates, the server's and then its issuer's; the listing below names only the
    // first.
    WriteFile(UserStorePath("server/gateway.pem"), m_server.Pem() + m_issuer.Pem());
    WriteFile(UserStorePath("ca/root.pem"), m_root.Pem());

    EXPECT_THAT(Listed(m_user), ElementsAre("alice.PEM", "bob.crt"));
    EXPECT_TRUE(
        m_log.Has('W', "missing private key for client cert file: " + UserStorePath("client/carol.pem")));
    EXPECT_TRUE(
        m_log.Has('E', "PEM_read_X509 Could not convert file: " + UserStorePath("client/broken.pem")));
    EXPECT_THAT(Listed(m_user, CERT_TYPE_SERVER), ElementsAre("Gateway"));
    EXPECT_THAT(Listed(m_machine), IsEmpty());

    // Asking for authorities succeeds but adds nothing to the list. Authorities() below gets them
    // through the stack argument of enumerateCert.
    EXPECT_EQ(m_user.Enumerate(CERT_TYPE_CA, none), 0);
    EXPECT_EQ(m_user.Enumerate(CERT_TYPE_SELF_SIGNED, none), 0xFE210002);
    EXPECT_EQ(m_user.Enumerate(CERT_TYPE_UNKNOWN, none), 0xFE200002);
    EXPECT_THAT(none, IsEmpty());
}

// A root in the user's folder serves the user's store alone, while one in the machine's folder
// serves both. The issuer is presented to each store first, because the files hold only the root
// and the chain from the server certificate needs the link between them.
TEST_F(FileCertStore, AUserTrustsTheMachinesAuthoritiesButNotTheReverse) {
    Present(m_user, m_issuer);
    Present(m_machine, m_issuer);
    const std::string usersRoot = WriteFile(UserStorePath("ca/root.pem"), m_root.Pem());
    EXPECT_EQ(Verify(m_user, m_server), kTrusted);
    EXPECT_EQ(Verify(m_machine, m_server), kUntrusted);

    fs::remove(usersRoot);
    EXPECT_EQ(Verify(m_user, m_server), kUntrusted);
    WriteFile(MachineStorePath("ca/root.crt"), m_root.Pem());
    EXPECT_EQ(Verify(m_user, m_server), kTrusted);
    // The root is still on the disk here. What goes is the remembered issuer, so the chain breaks
    // right after the server certificate.
    m_user.ClearVerificationCertificates();
    EXPECT_EQ(Verify(m_user, m_server), kUntrusted);
}

TEST_F(FileCertStore, AnAuthorityFileIsReadAgainOnceItChanges) {
    Present(m_machine, m_issuer);
    const std::string file = WriteFile(MachineStorePath("ca/roots.pem"), m_root.Pem());
    EXPECT_EQ(Verify(m_machine, m_server), kTrusted);
    WriteFile(file, CertBuilder("CN=Other").Authority().SelfSigned().Pem());
    EXPECT_EQ(Verify(m_machine, m_server), kUntrusted);
    // The first 100 characters contain the opening PEM line but not the closing one, so decoding
    // fails. The root that was read from this path earlier must not live on in its place.
    WriteFile(file, m_root.Pem().substr(0, 100));
    EXPECT_EQ(Verify(m_machine, m_server), kUntrusted);
    EXPECT_TRUE(m_log.Has('E', "PEM_X509_INFO_read_bio failed to convert file: " + file));
    WriteFile(file, m_root.Pem());
    EXPECT_EQ(Verify(m_machine, m_server), kTrusted);
}

// The certificates that one look at the store's authorities finds.
std::vector<const X509*> Authorities(const CFileCertStore& store) {
    std::list<CCertificate*> none;
    const X509StackPtr authorities(sk_X509_new_null());
    EXPECT_EQ(store.enumerateCert(none, authorities.get(), CERT_TYPE_CA), 0);
    // Good for comparing addresses only, as the stack that held the certificates is gone once this
    // returns.
    std::vector<const X509*> found;
    for (int i = 0; i < sk_X509_num(authorities.get()); ++i)
        found.push_back(sk_X509_value(authorities.get(), i));
    return found;
}

// One bundle of 5000 and 2500 files with one each make 7500 authorities. Duplicates count: the
// bundle repeats a single issuer 5000 times, and each copy is expected in the result.
TEST_F(FileCertStore, ManyAuthoritiesAreDecodedOnceWhileTheirFilesStayTheSame) {
    // Each more than a few thousand, as a bound on their number would keep.
    constexpr int kInOneFile = 5000;
    constexpr int kFiles = 2500;
    std::string bundle;
    for (int i = 0; i < kInOneFile; ++i)
        bundle += m_issuer.Pem();
    WriteFile(MachineStorePath("ca/bundle.pem"), bundle);
    // The number after the closing PEM line makes every file different in its bytes, though all of
    // them hold the same root.
    for (int i = 0; i < kFiles; ++i)
        WriteFile(MachineStorePath("ca/" + std::to_string(i) + ".pem"), m_root.Pem() + std::to_string(i));

    // The same objects again, so decoded once.
    const std::vector<const X509*> first = Authorities(m_machine);
    // Comes before the comparison, because two lists that are equally short, or both empty, would
    // be equal as well.
    ASSERT_EQ(first.size(), size_t{kInOneFile + kFiles});
    EXPECT_EQ(Authorities(m_machine), first);
    EXPECT_EQ(Verify(m_machine, m_server), kTrusted);
}

// For a name without an account, the store reads a folder of that name directly below the test
// root. A name that could lead out of there is refused when the store is built.
TEST_F(FileCertStore, AnUnknownUsersNameCannotChooseTheFolder) {
    WriteFile(RootPath("stranger/.pellandra/certificates/ca/root.pem"), m_root.Pem() + m_issuer.Pem());
    CFileCertStore stranger(m_result, "stranger", CERT_STORE_FILE_USER);
    EXPECT_EQ(Verify(stranger, m_server), kTrusted);

    // The last name is the eight letters of the accepted one and a zero byte. The explicit length
    // of 9 keeps that byte; without it the string would end early and simply be "stranger".
    for (const std::string& name :
         Names{"opt/../stranger", "/stranger", "..", std::string("stranger\0", 9)}) {
        CFileCertStore steered(m_result, name, CERT_STORE_FILE_USER);
        EXPECT_EQ(m_result, 0xFE200002) << name;
        // A store whose construction failed can still be asked, and it trusts nothing, although
        // the stranger's authorities lie on the disk.
        EXPECT_EQ(Verify(steered, m_server), kUntrusted) << name;
    }
    const CFileCertStore keychain(m_result, "", CERT_STORE_MAC);
    EXPECT_EQ(m_result, 0xFE21000A);
}

// Surrounds a good bundle and a good client with entries that could stall or confuse a reader.
// Opening a pipe to read blocks until somebody writes, and /dev/zero never ends, so a store that
// plainly opened and read each entry would not return.
TEST_F(FileCertStore, PlantedFilesNeitherHangItNorHideTheOthers) {
    InstallClient("alice", CertBuilder("CN=alice").SelfSigned());
    WriteFile(MachineStorePath("ca/z.pem"), m_root.KeyPem() + m_root.Pem() + m_issuer.Pem());
    // These headers make OpenSSL treat the block as encrypted. Without a callback for the pass
    // phrase, its PEM reader would prompt on the terminal and wait.
    WriteFile(MachineStorePath("ca/encrypted.pem"),
              "-----BEGIN CERTIFICATE-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC," +
                  std::string(32, '0') + "\n\n" + std::string(64, 'A') + "\n-----END CERTIFICATE-----\n");
    fs::create_directory(MachineStorePath("ca/folder.pem"));
    fs::create_symlink("/dev/zero", MachineStorePath("ca/endless.pem"));
    // The key makes way for a pipe of the same name, as mkfifo fails on an existing path. alice is
    // still listed afterwards, and only signing finds that her key cannot be read.
    fs::remove(MachineStorePath("client/private/alice.key"));
    // The last entry puts a pipe where the whole server folder would be.
    for (const char* pipe :
         {"ca/pipe.pem", "client/pipe.pem", "client/private/pipe.key", "client/private/alice.key", "server"})
        ASSERT_EQ(mkfifo(MachineStorePath(pipe).c_str(), 0600), 0);

    EXPECT_EQ(Verify(m_machine, m_server), kTrusted);
    EXPECT_THAT(Listed(m_machine), ElementsAre("alice"));
    EXPECT_THAT(Listed(m_machine, CERT_TYPE_SERVER), IsEmpty());
    EXPECT_EQ(SignWithFirst(m_machine), 0xFE21000A);
}

// The secret belongs to whoever runs the test, not to the store's user. A plain copy of it works
// as a key, but a linked folder, a second hard link and a symbolic link are refused, until the
// target of the symbolic link belongs to nobody itself.
TEST_F(FileCertStore, AUserCannotLinkToSomebodyElsesKey) {
    const auto nobody = FindAccount("nobody");
    // Run as nobody, the secret would be the store user's own file and there would be nothing to
    // refuse.
    if (!nobody || nobody->uid == geteuid())
        GTEST_SKIP() << "needs a second account";
    CFileCertStore store(m_result, "nobody", CERT_STORE_FILE_USER);
    const std::string secret = WriteFile(RootPath("victim/borrowed.key"), m_server.KeyPem(), 0600);
    const std::string keys = UserStorePath("client/private", "nobody");
    const std::string key = keys + "/borrowed.key";
    WriteFile(UserStorePath("client/borrowed.pem", "nobody"), m_server.Pem());

    fs::create_directory_symlink(RootPath("victim"), keys);
    EXPECT_EQ(SignWithFirst(store), 0xFE21000A);
    fs::remove(keys);
    fs::create_directory(keys);
    fs::create_hard_link(secret, key);
    EXPECT_EQ(SignWithFirst(store), 0xFE21000A);
    fs::remove(key);
    fs::copy_file(secret, key);  // as an administrator would put it there
    EXPECT_EQ(SignWithFirst(store), 0);
    fs::remove(key);
    fs::create_symlink(secret, key);
    EXPECT_EQ(SignWithFirst(store), 0xFE21000A);
    // Giving a file away usually takes root's rights, so the last check runs only where chown
    // succeeds. The link is the one refused just before; only the owner of its target has changed.
    if (chown(secret.c_str(), nobody->uid, nobody->gid) == 0) {
        EXPECT_EQ(SignWithFirst(store), 0);
    }
}

// The store is built while nobody is the effective user and used after the process is root again.
// The linked folder must still be refused, although root could read the key in it.
TEST_F(FileCertStore, OpeningItAsTheUserDoesNotLendThemRootsRights) {
    const auto nobody = FindAccount("nobody");
    if (!nobody || geteuid() != 0)
        GTEST_SKIP() << "needs root";
    WriteFile(UserStorePath("client/borrowed.pem", "nobody"), m_server.Pem());
    WriteFile(RootPath("victim/borrowed.key"), m_server.KeyPem(), 0600);
    fs::create_directory_symlink(RootPath("victim"), UserStorePath("client/private", "nobody"));

    // Changes the effective id only, which is what lets the process return to root after the store
    // is built.
    ASSERT_EQ(seteuid(nobody->uid), 0);
    CFileCertStore store(m_result, "nobody", CERT_STORE_FILE_USER);
    ASSERT_EQ(seteuid(0), 0);
    EXPECT_EQ(SignWithFirst(store), 0xFE21000A);
}

// A chain starts with the leaf and goes up to the root. When the issuer is unknown the call still
// returns 0 and gives the leaf alone, so success does not mean that the chain is complete.
TEST_F(FileCertStore, BuildsChainsFromItsFolderAndTheRememberedCertificates) {
    const auto leaf = Opened(m_server);
    std::list<CCertificate*> chain;
    WriteFile(MachineStorePath("ca/root.pem"), m_root.Pem());
    EXPECT_EQ(m_machine.GetCertChain(leaf.get(), chain), 0);
    // The list still holds Gateway from the call above. A list that is not empty is refused and
    // left as it was, and TakeNames then empties it for the next call.
    EXPECT_EQ(m_machine.GetCertChain(leaf.get(), chain), 0xFE200002);
    EXPECT_THAT(TakeNames(chain), ElementsAre("Gateway"));

    const Bytes rubbish = ToBytes("rubbish");
    // Bytes that are no certificate are accepted without an error here and must not disturb the
    // chains built later. OpenCertificate, below, does report the same bytes.
    EXPECT_EQ(m_machine.AddVerificationCertificate(rubbish.size(), rubbish.data()), 0);
    Present(m_machine, m_issuer);
    EXPECT_EQ(m_machine.GetCertChain(leaf.get(), chain), 0);
    EXPECT_THAT(TakeNames(chain), ElementsAre("Gateway", "Issuer", "Root"));
    EXPECT_EQ(Verify(m_machine, m_server), kTrusted);

    CCertificate* opened = nullptr;
    EXPECT_EQ(m_machine.OpenCertificate(rubbish.size(), rubbish.data(), opened), 0xFE21000A);
    EXPECT_EQ(opened, nullptr);
}

}  // namespace
}  // namespace zp::test
