// The example helper, driven by the plug-in.

#include <sys/socket.h>

#include <csignal>
#include <cstdio>
#include <sstream>

#include <gmock/gmock.h>
#include <openssl/ssl.h>

#include "examples/Channel.h"
#include "tests/support/CertBuilder.h"
#include "tests/support/CodeSigning.h"
#include "tests/support/PluginHost.h"
#include "tests/support/ScopedVariable.h"

namespace zp::test {
namespace {

// Runs the example page for as long as it lives.
class SignOnPage {
public:
    // The shell prints its own process ID and then exec turns it into the page under that same ID,
    // so the destructor's signal reaches the page itself. The "e" closes the pipe in programs
    // launched later.
    SignOnPage() : m_output(popen("echo $$; exec '" ZP_PROGRAM_FOLDER "example_page'", "re")) {
        m_pid = std::stoi(readLine());
        url = readLine();
    }
    // Runs before m_output is destroyed. That order matters, because pclose waits for the process
    // to end and the page would otherwise go on running.
    ~SignOnPage() { kill(m_pid, SIGTERM); }

    std::string url;

private:
    std::string readLine() {
        std::string line;
        for (int c = fgetc(m_output.get()); c != '\n' && c != EOF; c = fgetc(m_output.get()))
            line += static_cast<char>(c);
        return line;
    }

    Owner<FILE, pclose> m_output;
    int m_pid;
};

class ExampleHelper : public testing::Test {
protected:
    // m_host already exists when this body runs. That works because the helper is looked for when
    // an operation is performed, not when the plug-in starts.
    ExampleHelper() {
        const CodeSigner signer;
        signer.InstallAnchor();
        signer.Sign(InstallProgram("example_helper", ApplicationHelperPath()), settings::kBrowserSigningId);
    }

    std::string AskFor(const char* cookieName, const std::string& url) {
        Operation operation(url);
        operation.cookieName = cookieName;
        return m_host.Ask(operation);
    }

    // Declared before m_host so that the variable is set before the host comes up and outlives it.
    // It keeps requests to the loopback address away from any configured proxy.
    const ScopedVariable m_noProxy{"no_proxy", "127.0.0.1"};
    PluginHost m_host;
};

TEST_F(ExampleHelper, FollowsTheRedirectsToTheCookie) {
    const SignOnPage page;
    EXPECT_THAT(AskFor("session", page.url), testing::StartsWith("success_with_cookie demo-"));
    EXPECT_EQ(m_host->ResetBrowser(), 0);
    EXPECT_EQ(AskFor("other", page.url), "error_cookie");
    EXPECT_EQ(AskFor("session", page.url + "/nowhere"), "error_navi");
    EXPECT_EQ(AskFor("session", "file:///etc/passwd"), "error_navi");
}

TEST_F(ExampleHelper, SaysOnItsStandardErrorWhyNavigationFailed) {
    const SignOnPage page;
    uint16_t closedPort = 0;
    // The returned descriptor is dropped at once, which closes the socket and leaves a port number
    // where nothing listens.
    example::Listen(closedPort);
    const std::pair<std::string, const char*> failures[] = {
        {page.url + "/nowhere", "HTTP status 404"},
        {"http://127.0.0.1:" + std::to_string(closedPort), "Couldn't connect to server"},
        {"ftp://127.0.0.1/", "Protocol \"ftp\" not supported"},
        {"no URL at all", "URL using bad/illegal format"},
    };

    // The helper inherits the capture when it is launched, so one capture covers them all.
    testing::internal::CaptureStderr();
    for (const auto& [url, why] : failures)
        EXPECT_EQ(AskFor("session", url), "error_navi") << url;
    std::istringstream said(testing::internal::GetCapturedStderr());
    for (const auto& [url, why] : failures) {
        // A fresh string for each failure, so a missing line shows up as empty instead of
        // repeating the last one.
        std::string line;
        std::getline(said, line);
        EXPECT_THAT(line, testing::StartsWith(std::string("helper: navigation failed: "))) << url;
        EXPECT_THAT(line, testing::HasSubstr(why)) << url;
    }
}

TEST_F(ExampleHelper, ReportsASilentServerAsATimeOut) {
    uint16_t port = 0;
    // Kept open but without an accept: the kernel completes the connection from the backlog, so
    // the helper connects and then waits for an answer that does not come.
    const UniqueFd listener = example::Listen(port);
    Operation operation("http://127.0.0.1:" + std::to_string(port));
    operation.operation = WebHelperOperation::Browse;
    operation.timeout = 1;
    EXPECT_EQ(m_host.Ask(operation), "error_timeout");
}

TEST_F(ExampleHelper, ReportsAnUntrustedCertificateAsSuch) {
    const TestCert certificate = CertBuilder("CN=127.0.0.1").SelfSigned();
    const Owner<SSL_CTX, SSL_CTX_free> context(SSL_CTX_new(TLS_server_method()));
    const Owner<SSL, SSL_free> tls(SSL_new(context.get()));
    ASSERT_EQ(SSL_use_cert_and_key(tls.get(), certificate.x509.get(), certificate.key.get(), nullptr, 1), 1);
    uint16_t port = 0;
    const UniqueFd listener = example::Listen(port);
    // The helper may hang up during the handshake, and a write to the closed socket would
    // otherwise kill the test process.
    std::signal(SIGPIPE, SIG_IGN);

    testing::internal::CaptureStderr();
    // Perform, not Ask, because this thread must play the server before there is a result to wait
    // for.
    ASSERT_EQ(m_host.Perform(Operation("https://127.0.0.1:" + std::to_string(port))), 0);
    const UniqueFd client(accept(listener.get(), nullptr, nullptr));
    SSL_set_fd(tls.get(), client.get());
    // The return value is left aside, since the client is expected to reject the certificate. The
    // verdict is the result read next.
    SSL_accept(tls.get());
    EXPECT_EQ(m_host.results.Next(), "error_cert");
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                testing::StartsWith("helper: navigation failed: SSL certificate problem: self-signed"));
}

}  // namespace
}  // namespace zp::test
