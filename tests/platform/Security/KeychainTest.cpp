/*
 * Drives the keychain functions against real folders and checks both the returned status and the
 * files left on disk. A keychain here is a folder in which an identity is a pair of files with one
 * stem, `.pem` for the certificate and `.key` for its private key. The helpers import PKCS#12
 * bundles, search, copy keys and delete, while the tests plant links, pipes, foreign owners or
 * failing system calls between those steps. The fault tests make one operation fail or die at a
 * chosen system call, then compare snapshots of the folder.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>

#include <gmock/gmock.h>
#include <openssl/err.h>

#include <Security/SecKeychain.h>
#include <zp/Accounts.h>
#include <zp/UniqueFd.h>

#include "tests/support/FailingCalls.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/Keychains.h"
#include "tests/support/SmallStack.h"
#include "tests/support/SystemLog.h"
#include "tests/support/TestRoot.h"
#include "tests/support/Timing.h"
#include "vpn/include/auto_cfref.h"

namespace zp::test {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// A failed open is recorded with EXPECT, since ASSERT returns void and cannot be used in a
// function with a result. The caller gets the reference either way.
auto_cfref<SecKeychainRef> Open(const std::string& path) {
    auto_cfref<SecKeychainRef> keychain;
    EXPECT_EQ(SecKeychainOpen(path.c_str(), keychain.receive()), errSecSuccess);
    return keychain;
}

// Gives the status of the import alone. A failure to open the keychain is recorded separately by
// `Open`.
OSStatus Import(const std::string& path, const Bytes& bundle, const char* password = "secret",
                CFStringEncoding encoding = kCFStringEncodingUTF8) {
    const auto_cfref<CFDataRef> data(
        CFDataCreate(nullptr, bundle.data(), static_cast<CFIndex>(bundle.size())));
    // The encoding decides how the bytes of `password` are read, so the same bytes can give two
    // different passphrases.
    const auto_cfref<CFStringRef> passphrase(CFStringCreateWithCString(nullptr, password, encoding));
    SecExternalFormat format = kSecFormatPKCS12;
    SecKeyImportExportParameters parameters{};
    parameters.passphrase = passphrase.get();
    // The reference from `Open` is a temporary that lives until the end of the whole expression,
    // so it is still held during the import.
    return SecKeychainItemImport(data.get(), nullptr, &format, nullptr, 0, &parameters, Open(path).get(),
                                 nullptr);
}

// The status of a search for every identity in the keychain, and what it found.
OSStatus FindIdentities(const std::string& path, std::vector<auto_cfref<SecIdentityRef>>& identities) {
    // Emptied first, so that a search that fails leaves no identities of an earlier one behind.
    identities.clear();
    const auto_cfref<SecKeychainRef> keychain = Open(path);
    const void* keychains[] = {keychain.get()};
    // Without callbacks neither this array nor the dictionary below retains its values. `keychain`
    // and `list` must therefore stay alive until the search is over, which their place in this
    // scope ensures.
    const auto_cfref<CFArrayRef> list(CFArrayCreate(nullptr, keychains, 1, nullptr));
    const void* keys[] = {kSecClass, kSecReturnRef, kSecMatchLimit, kSecMatchSearchList};
    const void* values[] = {kSecClassIdentity, kCFBooleanTrue, kSecMatchLimitAll, list.get()};
    const auto_cfref<CFDictionaryRef> query(CFDictionaryCreate(nullptr, keys, values, 4, nullptr, nullptr));

    auto_cfref<CFTypeRef> found;
    const OSStatus status = SecItemCopyMatching(query.get(), found.receive());
    const auto array = static_cast<CFArrayRef>(found.get());
    // `found` stays null when nothing was found, hence the test of `array`. The array only lends
    // its values and is released on return, so each identity is retained to give its `auto_cfref`
    // a reference of its own.
    for (CFIndex i = 0; array && i < CFArrayGetCount(array); ++i)
        identities.emplace_back(
            static_cast<SecIdentityRef>(const_cast<void*>(CFRetain(CFArrayGetValueAtIndex(array, i)))));
    return status;
}

// Checks the status as well: an empty result must come with errSecItemNotFound, any other with
// success. Tests that expect another status, such as errSecIO, call `FindIdentities` directly.
std::vector<auto_cfref<SecIdentityRef>> Identities(const std::string& path) {
    std::vector<auto_cfref<SecIdentityRef>> identities;
    const OSStatus status = FindIdentities(path, identities);
    EXPECT_EQ(status, identities.empty() ? errSecItemNotFound : errSecSuccess);
    return identities;
}

// How a search through the keychain's certificates ends, and how many it found before.
OSStatus EndOfSearch(const std::string& path, size_t& found) {
    found = 0;
    auto_cfref<SecKeychainSearchRef> search;
    EXPECT_EQ(SecKeychainSearchCreateFromAttributes(Open(path).get(), kSecCertificateItemClass, nullptr,
                                                    search.receive()),
              errSecSuccess);
    // The loop ends only on a status other than zero, so the ordinary end of the list is returned
    // as a status too. `found` goes up after each item that was handed out: one good certificate
    // followed by an error gives 1 and that error.
    for (;; ++found) {
        auto_cfref<SecKeychainItemRef> item;
        if (const OSStatus status = SecKeychainSearchCopyNext(search.get(), item.receive()))
            return status;
    }
}

// Deletes by way of the certificate only, so the `.key` file stays in the folder.
OSStatus Delete(const auto_cfref<SecIdentityRef>& identity) {
    auto_cfref<SecCertificateRef> certificate;
    SecIdentityCopyCertificate(identity.get(), certificate.receive());
    return SecKeychainItemDelete(certificate.get());
}

OSStatus CopyKey(const auto_cfref<SecIdentityRef>& identity) {
    auto_cfref<SecKeyRef> key;
    return SecIdentityCopyPrivateKey(identity.get(), key.receive());
}

// The order is whatever the folder yields, so exact comparisons suit only a single file. A folder
// that does not exist throws here, unlike in `Contents`.
std::vector<fs::path> FilesIn(const fs::path& folder) {
    return {fs::directory_iterator(folder), fs::directory_iterator()};
}

// Each file's name and contents.
std::map<std::string, std::string> Contents(const fs::path& folder) {
    std::map<std::string, std::string> files;
    // With an error code the iterator does not throw on a missing folder but starts at its end,
    // which gives an empty map. The map sorts by name, so two snapshots compare equal whatever
    // order the folder yields.
    std::error_code missing;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, missing))
        files[entry.path().filename()] = ReadFile(entry.path());
    return files;
}

// Searching backwards from position 0 can match only at the start: ".zp-a" is a sibling, "a.zp-"
// is not. The tests use this prefix to tell files that an import was still writing from finished
// ones.
bool IsSibling(const std::string& name) {
    return name.rfind(".zp-", 0) == 0;
}

// The position among the calls of `search` of the read of the keychain's file `name`.
template <typename Search>
size_t ReadOf(const std::string& name, Search search) {
    // Runs `search` once undisturbed to record its calls, finds the open of `name` and then looks
    // on from there for a read. The position is good only while `search` repeats the same calls,
    // so it has to be worked out again after the folder changes.
    const std::vector<MadeCall> calls = CallsOf(search);
    const size_t read = FindCall(calls, SystemCall::Read, {}, FindCall(calls, SystemCall::OpenAt, name));
    EXPECT_LT(read, calls.size()) << name;
    return read;
}

struct stat StatusOf(const fs::path& path) {
    struct stat status {};
    // Looks at a link itself, not at its target.
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status;
}

// Runs `import` in a child that waits until `gate` is closed, and gives the child's process id.
template <typename Import>
pid_t ImportBehind(const int (&gate)[2], Import import) {
    // The gate is a pipe to which nothing is written. A read from it returns 0 once every write
    // end is closed, so a single close in the parent releases all the waiting children together.
    const pid_t child = fork();
    if (child == 0) {
        // The child inherits a write end of its own. Left open, it would keep the read below from
        // ever seeing the end.
        close(gate[1]);
        char none = 0;
        const bool opened = read(gate[0], &none, 1) == 0;
        // Leaves without running the destructors and exit handlers inherited from the test
        // process. The exit code is all that the parent learns, as checks that fail in the child
        // are not recorded in the parent.
        _exit(opened && import() == errSecSuccess ? EXIT_SUCCESS : EXIT_FAILURE);
    }
    return child;
}

bool Succeeded(pid_t child) {
    int status = 0;
    // Waiting also reaps the child, so this can be asked once for each. A child ended by a signal
    // counts as failed.
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == EXIT_SUCCESS;
}

class Keychain : public testing::Test {
protected:
    // OpenSSL queues errors per thread, and one left behind could be mistaken for the failure of a
    // later call. Each test of this fixture must therefore end with an empty queue.
    void TearDown() override { EXPECT_EQ(ERR_peek_error(), 0U); }

    // Writes the pair straight to disk, past the import, so that tests can set up folders that no
    // import would leave. `stem` is the path without an extension.
    void PutIdentity(const std::string& stem) const {
        WriteFile(stem + ".pem", m_client.Pem());
        WriteFile(stem + ".key", m_client.KeyPem());
    }

    const std::string m_login = MakeHomeForKeychain();
    const TestCert m_client = CertBuilder("CN=Client").SelfSigned();
    // Needs `m_client`, so it has to be declared after it: members are initialised in the order of
    // their declaration.
    const Bytes m_bundle = MakePkcs12("secret", {&m_client});
};

TEST_F(Keychain, AnImportIsPrivateAndCanBeRepeated) {
    fs::create_directories(m_login);
    // Opens the folder to everybody first, so that the 0700 expected below has to come from the
    // import and not from the way the folder was made.
    fs::permissions(m_login, fs::perms::all);
    ASSERT_EQ(Import(m_login, m_bundle), errSecSuccess);
    ASSERT_EQ(Import(m_login, m_bundle), errSecSuccess);

    EXPECT_EQ(StatusOf(m_login).st_mode, S_IFDIR | 0700U);
    // Two files after two imports: the second one replaces the pair instead of adding another
    // under new names.
    ASSERT_EQ(FilesIn(m_login).size(), 2U);
    for (const fs::path& file : FilesIn(m_login)) {
        EXPECT_EQ(StatusOf(file).st_mode, S_IFREG | 0600U);
        EXPECT_EQ(ReadFile(file), file.extension() == ".key" ? m_client.KeyPem() : m_client.Pem());
    }
}

TEST_F(Keychain, ABundleThatCannotBeReadLeavesNothing) {
    Bytes damaged = m_bundle;
    // One flipped bit in the middle is enough for the bundle to fail its verification.
    damaged[damaged.size() / 2] ^= 1;
    EXPECT_EQ(Import(m_login, m_bundle, "guess"), errSecPkcs12VerifyFailure);
    EXPECT_EQ(Import(m_login, m_bundle, ""), errSecPkcs12VerifyFailure);
    EXPECT_EQ(Import(m_login, damaged), errSecPkcs12VerifyFailure);
    // A bare certificate is well-formed DER but no PKCS#12 bundle, so it fails as undecodable
    // rather than as a wrong password.
    EXPECT_EQ(Import(m_login, m_client.Der()), errSecDecode);
    // Not even the keychain's folder may remain after a refusal.
    EXPECT_FALSE(fs::exists(m_login));
}

TEST_F(Keychain, RefusesAtOnceABundleThatWouldTakeMinutesToOpen) {
    const std::string logged = SystemLogOf([&] {
        for (const CostlyPart part : {CostlyPart::Mac, CostlyPart::Safe, CostlyPart::Key}) {
            const Bytes bundle = MakeCostlyPkcs12("secret", m_client, part);
            OSStatus status = errSecSuccess;
            int64_t taken = 0;
            // The limit is on processor time, not elapsed time, so that a busy machine does not
            // fail the test. Status and time leave the small stack through the captured variables.
            OnSmallStack(
                [&] { taken = ProcessorMillisecondsTakenBy([&] { status = Import(m_login, bundle); }); });
            EXPECT_EQ(status, errSecPkcs12VerifyFailure);
            EXPECT_LT(taken, 2000);
        }
    });
    EXPECT_FALSE(fs::exists(m_login));
    // Comes after the checks that do not need the log, so these run even where the test is then
    // skipped.
    ZP_SKIP_WHERE_THE_SYSTEM_LOG_IS_OUT_OF_REACH();
    EXPECT_THAT(logged, HasSubstr("asks for more than 10000000 iterations of key derivation"));
}

TEST_F(Keychain, TakesEmptyAndNonAsciiPasswords) {
    const char* const kPassword = "p\xC3\xA4ss\xE2\x82\xAC";
    const Bytes bundle = MakePkcs12(kPassword, {&m_client});
    EXPECT_EQ(Import(m_login, bundle, kPassword, kCFStringEncodingUTF8), errSecSuccess);
    // Latin-1 takes each byte for a character, so this passphrase is a different string from the
    // one above, though made of the same bytes. It must open the bundle as well.
    EXPECT_EQ(Import(m_login, bundle, kPassword, kCFStringEncodingISOLatin1), errSecSuccess);
    EXPECT_EQ(Import(m_login, MakePkcs12("", {&m_client}), ""), errSecSuccess);
}

TEST_F(Keychain, FollowsNoLinkOnTheWayDownFromTheHome) {
    const fs::path target = RootPath("target");
    // The keychain lies three levels below the home, as Library/Keychains/login.keychain, hence
    // the three steps up.
    const fs::path home = fs::path(m_login).parent_path().parent_path().parent_path();
    for (const char* planted : {"Library", "Library/Keychains", "Library/Keychains/login.keychain"}) {
        SCOPED_TRACE(planted);
        // Each round starts afresh. Removing the tree deletes a planted link but not what it
        // points to, so the target is cleared on its own.
        fs::remove_all(home / "Library");
        fs::remove_all(target);
        fs::create_directories(target);
        // Everything above the planted link is a real folder, so the link is the only thing that
        // can cause the refusal.
        fs::create_directories((home / planted).parent_path());
        fs::create_directory_symlink(target, home / planted);

        EXPECT_EQ(Import(m_login, m_bundle), errSecWrPerm);
        EXPECT_THAT(FilesIn(target), IsEmpty());
        // This writes through the link, so a complete identity can now be reached by the
        // keychain's path. An empty result shows that searching stops at the link just as
        // importing does.
        PutIdentity(m_login + "/beyond");
        EXPECT_THAT(Identities(m_login), IsEmpty());
    }
}

TEST_F(Keychain, ReplacesLinksPlantedUnderTheNamesThatItWrites) {
    ASSERT_EQ(Import(m_login, m_bundle), errSecSuccess);
    const std::string victim = WriteFile(RootPath("victim"), "untouched");
    // The first import shows which names are used. Each of them then becomes a link, and an import
    // that wrote through it would overwrite the victim.
    for (const fs::path& file : FilesIn(m_login)) {
        fs::remove(file);
        fs::create_symlink(victim, file);
    }
    ASSERT_EQ(Import(m_login, m_bundle), errSecSuccess);
    EXPECT_EQ(ReadFile(victim), "untouched");
    EXPECT_EQ(Identities(m_login).size(), 1U);
}

TEST_F(Keychain, ListsOnlyCertificatesWithAKeyAndIsNotHeldUpByOtherFiles) {
    PutIdentity(m_login + "/good");
    PutIdentity(RootPath("outside"));
    // Certificates whose key is missing, a pipe or a link. The keys written next are the reverse:
    // each is good, but its certificate is a pipe, a link, junk or a folder. Only `good` has both
    // halves as plain files.
    for (const char* name : {"/keyless.pem", "/piped-key.pem", "/linked-key.pem"})
        WriteFile(m_login + name, m_client.Pem());
    for (const char* name : {"/pipe.key", "/link.key", "/junk.key", "/folder.key"})
        WriteFile(m_login + name, m_client.KeyPem());
    // Opening a pipe for reading normally blocks until a writer appears, and none ever does here.
    // A search that did so would hang.
    ASSERT_EQ(mkfifo((m_login + "/pipe.pem").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((m_login + "/piped-key.key").c_str(), 0600), 0);
    fs::create_symlink(RootPath("outside.pem"), m_login + "/link.pem");
    fs::create_symlink(RootPath("outside.key"), m_login + "/linked-key.key");
    fs::create_directory(m_login + "/folder.pem");
    WriteFile(m_login + "/junk.pem", "not a certificate");

    const auto identities = Identities(m_login);
    ASSERT_EQ(identities.size(), 1U);
    EXPECT_EQ(CopyKey(identities[0]), errSecSuccess);
    // The identity was listed while its key still fitted. The key file is looked at again when the
    // key is asked for, and one that belongs to another certificate counts as not found.
    WriteFile(m_login + "/good.key", CertBuilder("CN=Other").SelfSigned().KeyPem());
    EXPECT_EQ(CopyKey(identities[0]), errSecItemNotFound);
}

TEST_F(Keychain, ACertificateThatIsRefusedNowIsNotListedFromMemory) {
    PutIdentity(m_login + "/client");
    ASSERT_EQ(Identities(m_login).size(), 1U);

    // The very file that was read, now behind a link.
    const std::string file = m_login + "/client.pem";
    const std::string moved = RootPath("client.pem");
    // A rename keeps the inode, the contents and the modification time. A memory that compared
    // only these would still list the certificate through the link.
    fs::rename(file, moved);
    fs::create_symlink(moved, file);
    EXPECT_THAT(Identities(m_login), IsEmpty());
    fs::remove(file);
    fs::rename(moved, file);
    EXPECT_EQ(Identities(m_login).size(), 1U);

    const std::optional<Account> other = FindAccount("nobody");
    if (geteuid() != 0 || !other)
        GTEST_SKIP() << "needs root and the user nobody";
    // Contents and name stay as they were, so the foreign owner alone must make the search drop
    // the certificate. Giving a file away takes root, hence the skip above.
    ASSERT_EQ(chown(file.c_str(), other->uid, other->gid), 0);
    EXPECT_THAT(Identities(m_login), IsEmpty());
}

TEST_F(Keychain, RootGivesEverythingToTheUserAndUsesNothingElse) {
    const std::optional<Account> user = FindAccount("nobody");
    if (geteuid() != 0 || !user)
        GTEST_SKIP() << "needs root and the user nobody";
    const fs::path login = MakeHomeForKeychain(user->name);
    ASSERT_EQ(Import(login, m_bundle), errSecSuccess);
    // Covers the folders made on the way down from the home as well as the files. The mask 077
    // picks out the rights of group and others, none of which may be set.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(user->home)) {
        EXPECT_EQ(StatusOf(entry).st_uid, user->uid) << entry;
        EXPECT_EQ(StatusOf(entry).st_mode & 077, 0U) << entry;
    }
    EXPECT_EQ(Identities(login).size(), 1U);

    PutIdentity(RootPath("roots/own"));
    // A hard link shares the owner of the original, here root. The pair is complete and lies in
    // the user's folder, yet it must not be counted, so the number stays at 1.
    fs::create_hard_link(RootPath("roots/own.pem"), login / "stolen.pem");
    fs::create_hard_link(RootPath("roots/own.key"), login / "stolen.key");
    EXPECT_EQ(Identities(login).size(), 1U);

    fs::remove_all(login);
    // The rename keeps root as the folder's owner. The import must refuse such a folder and leave
    // it with root instead of handing it to the user.
    fs::rename(RootPath("roots"), login);
    EXPECT_EQ(Import(login, m_bundle), errSecWrPerm);
    EXPECT_EQ(StatusOf(login).st_uid, 0U);
}

TEST_F(Keychain, NothingCanBeAddedToTheSystemKeychain) {
    // The folder exists, so the refusal below is not due to a missing one.
    fs::create_directories(SystemKeychain());
    auto_cfref<SecKeychainRef> byPath;
    EXPECT_EQ(SecKeychainOpen(SystemKeychain().c_str(), byPath.receive()), errSecNoSuchKeychain);

    auto_cfref<CFArrayRef> list;
    ASSERT_EQ(SecKeychainCopyDomainSearchList(kSecPreferencesDomainSystem, list.receive()), errSecSuccess);
    // Borrowed from `list`, so it is valid only while `list` is.
    const auto system = static_cast<SecKeychainRef>(const_cast<void*>(CFArrayGetValueAtIndex(list.get(), 0)));
    EXPECT_EQ(SecCertificateAddToKeychain(ToSecCertificate(m_client).get(), system), errSecWrPerm);
    EXPECT_THAT(FilesIn(SystemKeychain()), IsEmpty());
}

// Any user who may read the system keychain can lock its folder.
TEST_F(Keychain, ADeletionFromTheSystemKeychainWaitsForNobody) {
    fs::create_directories(SystemKeychain());
    PutIdentity(SystemKeychain() + "/item");
    auto_cfref<CFArrayRef> system;
    ASSERT_EQ(SecKeychainCopyDomainSearchList(kSecPreferencesDomainSystem, system.receive()), errSecSuccess);
    const void* keys[] = {kSecClass, kSecReturnRef, kSecMatchLimit, kSecMatchSearchList};
    // The system keychain cannot be opened by its path, so its domain's search list goes into the
    // query directly.
    const void* values[] = {kSecClassIdentity, kCFBooleanTrue, kSecMatchLimitAll, system.get()};
    const auto_cfref<CFDictionaryRef> query(CFDictionaryCreate(nullptr, keys, values, 4, nullptr, nullptr));
    auto_cfref<CFTypeRef> found;
    ASSERT_EQ(SecItemCopyMatching(query.get(), found.receive()), errSecSuccess);
    ASSERT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(found.get())), 1);
    const auto_cfref identity(static_cast<SecIdentityRef>(
        const_cast<void*>(CFRetain(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(found.get()), 0)))));

    const UniqueFd folder(open(SystemKeychain().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A flock belongs to the open file, not to the process. A deletion that opened the folder
    // itself and asked for a lock would have to wait for this one, which is held until the test
    // ends.
    ASSERT_EQ(flock(folder.get(), LOCK_EX | LOCK_NB), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Delete(identity), errSecSuccess);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_THAT(FilesIn(SystemKeychain()), ElementsAre(SystemKeychain() + "/item.key"));
}

TEST_F(Keychain, DeletesOnlyTheCertificateThatWasListed) {
    PutIdentity(m_login + "/item");
    const auto identities = Identities(m_login);
    ASSERT_EQ(identities.size(), 1U);
    // Same name, other certificate. The deletion has to compare what the file holds with what was
    // listed, or it would remove the successor.
    WriteFile(m_login + "/item.pem", CertBuilder("CN=Successor").SelfSigned().Pem());
    EXPECT_EQ(Delete(identities[0]), errSecItemNotFound);

    // With the listed certificate back in place, the same reference can delete it.
    PutIdentity(m_login + "/item");
    EXPECT_EQ(Delete(identities[0]), errSecSuccess);
    EXPECT_THAT(FilesIn(m_login), ElementsAre(m_login + "/item.key"));
}

TEST_F(Keychain, ACallbackHearsOfChangesUntilItIsRemoved) {
    std::vector<SecKeychainEvent> events;
    // A lambda without captures converts to the plain function pointer that is needed here, so the
    // vector travels as the context.
    const SecKeychainCallback record = [](SecKeychainEvent event, SecKeychainCallbackInfo* /*info*/,
                                          void* context) {
        static_cast<std::vector<SecKeychainEvent>*>(context)->push_back(event);
        return errSecSuccess;
    };
    ASSERT_EQ(SecKeychainAddCallback(record, kSecEveryEventMask, &events), errSecSuccess);
    EXPECT_EQ(SecKeychainAddCallback(record, kSecEveryEventMask, &events), errSecDuplicateCallback);
    Import(m_login, m_bundle);
    Delete(Identities(m_login).at(0));
    EXPECT_EQ(SecKeychainRemoveCallback(record), errSecSuccess);
    // Comes after the removal, so it must add no event. The import above counts as one addition
    // although it writes two files.
    Import(m_login, m_bundle);
    EXPECT_THAT(events, ElementsAre(kSecAddEvent, kSecDeleteEvent));
}

TEST_F(Keychain, AnEntryThatCannotBeReadIsLoggedAndShowsWhereTheSearchEnds) {
    PutIdentity(m_login + "/good");
    const TestCert other = CertBuilder("CN=Other").SelfSigned();
    WriteFile(m_login + "/bad.pem", other.Pem());
    WriteFile(m_login + "/bad.key", other.KeyPem());

    std::vector<auto_cfref<SecIdentityRef>> identities;
    const auto list = [&] { return FindIdentities(m_login, identities); };
    size_t position = ReadOf("bad.pem", list);
    const std::string logged = SystemLogOf([&] {
        // The fault lasts as long as this object, which is why each one has a scope of its own.
        // The position is taken beforehand, as recording runs the search too.
        const FailingCalls failing(position, Fault::InputOutput);
        // One unreadable certificate does not fail a listing that finds another. It only shows in
        // the log.
        EXPECT_EQ(list(), errSecSuccess);
    });
    EXPECT_EQ(identities.size(), 1U);

    size_t found = 0;
    const auto search = [&] { return EndOfSearch(m_login, found); };
    position = ReadOf("bad.pem", search);
    {
        const FailingCalls failing(position, Fault::InputOutput);
        EXPECT_EQ(search(), errSecIO);
    }
    // The readable certificate has to be handed out before the error ends the search, in whatever
    // order the folder yields the two.
    EXPECT_EQ(found, 1U);

    // `identities` still holds `good` from the listing above.
    const auto copyKey = [&] { return CopyKey(identities.at(0)); };
    position = ReadOf("good.key", copyKey);
    {
        const FailingCalls failing(position, Fault::InputOutput);
        EXPECT_EQ(copyKey(), errSecIO);
    }

    // With nothing readable left, the error decides the status: errSecIO, not errSecItemNotFound.
    // The listing now makes other calls, so the position is taken anew.
    fs::remove(m_login + "/good.pem");
    position = ReadOf("bad.pem", list);
    {
        const FailingCalls failing(position, Fault::InputOutput);
        EXPECT_EQ(list(), errSecIO);
    }
    EXPECT_THAT(identities, IsEmpty());

    ZP_SKIP_WHERE_THE_SYSTEM_LOG_IS_OUT_OF_REACH();
    EXPECT_THAT(logged, HasSubstr("Cannot read " + m_login + "/bad.pem: Input/output error"));
}

TEST_F(Keychain, AnImportThatFailsBesideAnotherLeavesTheOthersIdentityWhole) {
    // The certificate can be written, its key cannot.
    const TestCert client = CertBuilder("CN=Client").Rsa().SelfSigned();
    const Bytes bundle = MakePkcs12("secret", {&client});
    // Halfway between the two sizes: with 1100 and 1700 bytes it would be 1400, which lets the
    // certificate through and stops the key. The two checks below make sure of this order.
    const rlim_t limit = (client.Pem().size() + client.KeyPem().size()) / 2;
    ASSERT_LT(client.Pem().size(), limit);
    ASSERT_GT(client.KeyPem().size(), limit);

    // Whether the two imports overlap in a harmful way depends on scheduling, hence the many runs.
    // Losses are counted, not asserted one by one, so that the message tells how frequent they
    // are.
    constexpr int kRuns = 300;
    int lost = 0;
    for (int run = 0; run < kRuns; ++run) {
        fs::remove_all(m_login);
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        const pid_t failing = ImportBehind(gate, [&] {
            // Set inside the child, so that it limits neither the other import nor the test
            // itself.
            const FileSizeLimit full(limit);
            return Import(m_login, bundle);
        });
        const pid_t succeeding = ImportBehind(gate, [&] { return Import(m_login, bundle); });
        close(gate[0]);
        // The parent's write end is the last one to go once both children have closed theirs. Both
        // imports start from here.
        close(gate[1]);
        EXPECT_FALSE(Succeeded(failing));
        ASSERT_TRUE(Succeeded(succeeding));

        const std::map<std::string, std::string> files = Contents(m_login);
        // Keyed by extension, since the import chooses the names. Two files with the same
        // extension would merge into one entry, which is why the number of files is checked as
        // well.
        std::map<std::string, std::string> kept;
        for (const auto& [name, contents] : files)
            kept[fs::path(name).extension()] = contents;
        const bool whole =
            files.size() == 2 && kept[".pem"] == client.Pem() && kept[".key"] == client.KeyPem();
        lost += !whole;
    }
    EXPECT_EQ(lost, 0) << "of " << kRuns << " runs";
}

// Two identities, and an authority without a key, imported into a keychain that holds another one.
class KeychainFaults : public Keychain {
protected:
    // Puts the folder back to exactly one identity, so that every case starts from the same state
    // and the snapshots can be compared.
    void Prepare() const {
        fs::remove_all(m_login);
        WriteFile(m_login + "/kept.pem", m_kept.Pem());
        WriteFile(m_login + "/kept.key", m_kept.KeyPem());
    }

    OSStatus ImportAll() const { return Import(m_login, m_several); }

    // What the keychain holds after a whole import.
    std::map<std::string, std::string> Imported() const {
        // Leaves the finished import on disk, so a caller that needs the starting state must
        // prepare again.
        Prepare();
        EXPECT_EQ(ImportAll(), errSecSuccess);
        return Contents(m_login);
    }

    const TestCert m_kept = CertBuilder("CN=Kept").SelfSigned();
    const TestCert m_second = CertBuilder("CN=Second").SelfSigned();
    const TestCert m_authority = CertBuilder("CN=Authority").Authority().SelfSigned();
    // Uses the certificates above and `m_client` of the base class, so it has to be declared last.
    const Bytes m_several = MakePkcs12("secret", {&m_client, &m_second}, {&m_authority});
};

TEST_F(KeychainFaults, AnImportThatFailsAtAnyCallLeavesTheKeychainAsItWas) {
    Prepare();
    const std::map<std::string, std::string> before = Contents(m_login);
    const std::map<std::string, std::string> after = Imported();
    // Two files for each of the two identities and one for the authority, which has no key: 2
    // files become 7.
    ASSERT_EQ(after.size(), before.size() + 5);

    size_t failures = 0;
    ForEachFault([&] { Prepare(); }, [&] { return ImportAll(); },
                 [&](const FaultCase& fault, OSStatus status) {
                     // An interrupted or short call can be repeated or continued, so the import
                     // must still succeed.
                     const bool isHarmless = fault.fault == Fault::Interrupted || fault.fault == Fault::Short;
                     // Reading what is there already may fail: the import needs none of it.
                     const SystemCall call = fault.call.call;
                     // A failed read, or a failed open of anything but a sibling, may end either
                     // way. If opening `kept.pem` fails, either status is accepted; if opening a
                     // `.zp-` file fails, the import must fail.
                     const bool isWriting = call != SystemCall::Read &&
                                            (call != SystemCall::OpenAt || IsSibling(fault.call.path));
                     if (isHarmless || isWriting) {
                         EXPECT_EQ(status == errSecSuccess, isHarmless);
                     }
                     // Holds whichever way the status went: all five new files are there or none
                     // is, and nothing temporary remains.
                     EXPECT_EQ(Contents(m_login), status == errSecSuccess ? after : before);
                     failures += status != errSecSuccess;
                 });
    // Guards against a sweep in which no fault took effect.
    EXPECT_GT(failures, 0U);
}

TEST_F(KeychainFaults, AnImportKilledAtAnyCallLeavesNoKeyAloneAndTheNextImportClearsUp) {
    const std::map<std::string, std::string> after = Imported();
    size_t leftBehind = 0;
    ForEachKill([&] { Prepare(); }, [&] { ImportAll(); },
                [&](size_t /*position*/) {
                    const std::map<std::string, std::string> files = Contents(m_login);
                    for (const auto& [name, contents] : files) {
                        leftBehind += IsSibling(name);
                        // A certificate may stand without its key, but not the other way round. An
                        // import therefore has to put the certificate in place before the key.
                        if (fs::path(name).extension() == ".key") {
                            EXPECT_EQ(files.count(fs::path(name).replace_extension(".pem")), 1U) << name;
                        }
                    }
                    // Listing changes nothing; importing again clears up, whatever it has left to write.
                    Identities(m_login);
                    EXPECT_EQ(Contents(m_login), files);
                    EXPECT_EQ(ImportAll(), errSecSuccess);
                    // Equality with a clean import also shows that no sibling is left.
                    EXPECT_EQ(Contents(m_login), after);
                });
    // At least one kill must have left a temporary file, or the clearing up would not have been
    // tested.
    EXPECT_GT(leftBehind, 0U);
}

}  // namespace
}  // namespace zp::test
