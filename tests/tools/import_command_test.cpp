// certstore import of the files other tools hand out: PKCS#12 made by the
// openssl command (today's defaults and -legacy) and by the JDK's keytool,
// a certificate (PEM, DER or a PKCS#7 chain) with its key in a file of its
// own, the chain such a file carries, and the refusals of each, which
// leave every store byte for byte as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/listing.h"
#include "tests/support/peer_checks.h"
#include "tests/support/run.h"
#include "tests/support/sandbox.h"
#include "tests/tools/certstore_ca_fixture.h"
#include "tests/tools/tool_run.h"

namespace {

using testing_support::FilesAndModesBelow;
using testing_support::Keytool;
using testing_support::OpenSsl;
using testing_support::ReadText;
using testing_support::RunOpenSsl;
using testing_support::WriteText;
using tooltest::Quoted;
using tooltest::ToolResult;
using tooltest::ToolRun;

class CertstoreImport : public tooltest::CertstoreCa {
 protected:
  void SetUp() override {
    CertstoreCa::SetUp();
    InstallModules();
    ASSERT_EQ(Tool({"install"}).status, 0);
    // good.pem holds the certificate and its key; they go apart here, and
    // into the forms other tools write.
    OpenSslOk({"x509", "-in", File("good.pem"), "-out", File("good.crt")});
    OpenSslOk({"pkey", "-in", File("good.pem"), "-out", File("good.key")});
    OpenSslOk({"pkey", "-in", File("good.pem"), "-outform", "DER", "-out", File("good-key.der")});
    OpenSslOk({"pkcs8", "-topk8", "-in", File("good.key"), "-v2", "aes-256-cbc", "-passout", "pass:key pass",
               "-out", File("good-enc.key")});
    OpenSslOk({"rsa", "-in", File("good.key"), "-traditional", "-aes256", "-passout", "pass:key pass", "-out",
               File("good-trad.key")});
    OpenSslOk({"pkey", "-in", File("expired.pem"), "-out", File("other.key")});
    OpenSslOk({"crl2pkcs7", "-nocrl", "-certfile", File("good.crt"), "-certfile", ca_->Certificate(),
               "-outform", "DER", "-out", File("chain.p7b")});
    const std::vector<std::string> pair = {"-in", File("good.crt"), "-inkey", File("good.key"), "-certfile",
                                           ca_->Certificate(), "-passout", "pass:p12 pass"};
    Export("modern.p12", pair);
    Export("legacy.pfx", With(pair, {"-legacy"}));
    Export("nokey.p12", With(pair, {"-nokeys"}));
    // A key with a certificate that is not its own (openssl pairs them
    // only as key and chain).
    Export("mismatch.p12", {"-nocerts", "-inkey", File("good.key"), "-certfile", File("expired.pem"),
                            "-passout", "pass:p12 pass"});
    ASSERT_TRUE(WriteText(File("p12.pass"), "p12 pass\n"));
    ASSERT_TRUE(WriteText(File("key.pass"), "key pass\r\n"));
    ASSERT_TRUE(WriteText(File("wrong.pass"), "not the password\n"));
    ASSERT_TRUE(WriteText(File("pem-named.p12"), ReadText(File("good.pem"))));
    good_ = Json({"show", File("good.pem")})["thumbprint"];
  }

  void OpenSslOk(const std::vector<std::string>& args) {
    const auto r = RunOpenSsl(args);
    ASSERT_EQ(r.status, 0) << r.out;
  }
  void Export(const std::string& name, std::vector<std::string> args) {
    args.insert(args.begin(), {"pkcs12", "-export", "-out", File(name)});
    OpenSslOk(args);
  }
  static std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  // Unquoted is the text of a flattened JSON string.
  static std::string Unquoted(const std::string& json) { return tooltest::Unquote(json); }

  // ExpectChainKept checks a store after an import of `leaf` with `chain`
  // (PEM files): export gives the certificate, and with --chain the chain
  // after it, which openssl verifies up to `root`; status names the issuer.
  void ExpectChainKept(const std::string& feature, const std::string& leaf, const std::string& chain,
                       const std::string& root, const std::string& issuer) {
    const std::string exported = File("exported.pem");
    const std::string withChain = File("exported-chain.pem");
    ASSERT_EQ(Tool({"export", feature, "--out", exported, "--force"}).status, 0);
    ASSERT_EQ(Tool({"export", feature, "--out", withChain, "--chain", "--force"}).status, 0);
    EXPECT_EQ(ReadText(exported), ReadText(leaf));
    EXPECT_EQ(ReadText(withChain), ReadText(leaf) + ReadText(chain));
    const auto verified = RunOpenSsl({"verify", "-CAfile", root, "-untrusted", withChain, exported});
    EXPECT_EQ(verified.status, 0) << verified.out;
    auto status = Json({"status", feature});
    EXPECT_EQ(status["stores.0.origin"], Quoted("ca_issued"));
    EXPECT_EQ(Unquoted(status["stores.0.issuer"]), issuer);
    EXPECT_EQ(status["stores.0.state"], Quoted("valid"));
  }

  std::string good_;
};

TEST_F(CertstoreImport, RefusalsLeaveEveryStoreAsItWas) {
  const auto before = FilesAndModesBelow(sandbox_.ProfileDir());
  const std::string p12 = File("modern.p12");
  const std::vector<tooltest::Case> refusals = {
      {{"import", "Varnholt", p12}, 2, "give --password-file or --password-env"},
      {{"import", "Varnholt", p12, "--password-file", File("wrong.pass")}, 1, "the password does not open"},
      {{"import", "Varnholt", p12, "--password-file", File("missing.pass")}, 1, "password file cannot be read"},
      {{"import", "Varnholt", p12, "--password-env", "CERTSTORE_TEST_UNSET"}, 1, "is not set"},
      {{"import", "Varnholt", File("nokey.p12"), "--password-file", File("p12.pass")}, 1,
       "no private key in the PKCS#12 file"},
      {{"import", "Varnholt", File("mismatch.p12"), "--password-file", File("p12.pass")}, 1,
       "does not match any of its certificates"},
      {{"import", "Varnholt", File("pem-named.p12"), "--password-file", File("p12.pass")}, 1,
       "not a PKCS#12 file"},
      {{"import", "Varnholt", File("good.crt"), "--key", File("other.key")}, 1,
       "does not match the certificate"},
      {{"import", "Varnholt", File("good.crt"), "--key", File("good-enc.key")}, 1,
       "the key is encrypted; give --key-password-file"},
      {{"import", "Varnholt", File("good.crt"), "--key", File("good-trad.key"), "--key-password-file",
        File("wrong.pass")},
       1, "the password does not open the encrypted key"},
      {{"import", "Varnholt", File("good.crt"), "--key", File("good.crt")}, 1, "no private key in the file"},
      {{"import", "Varnholt", File("not_a_cert.txt"), "--key", File("good.key")}, 1, "not a certificate"},
      {{"import", "Varnholt", File("good.crt"), "--key", File("missing.key")}, 1, "no such file"},
      {{"import", "Varnholt", File("good.pem"), "--key-password-file", File("key.pass")}, 2, "need --key"},
      {{"import", "Varnholt", p12, "--key", File("good.key"), "--password-file", File("p12.pass")}, 2,
       "--key goes with a certificate file"},
      {{"import", "Varnholt", p12, "--password-file", File("p12.pass"), "--password-env", "X"}, 2, "excludes"},
  };
  for (const tooltest::Case& refusal : refusals) {
    Cases({refusal});
    EXPECT_EQ(FilesAndModesBelow(sandbox_.ProfileDir()), before) << refusal.expect;
  }
}

// A password file may be a pipe (`--password-file <(...)`, /dev/stdin from
// a pipe); a FIFO that nobody writes to is given up on, not waited for
// forever, and changes nothing.
TEST_F(CertstoreImport, APasswordFileMayBeAPipeButNotOneNobodyWrites) {
  const std::string p12 = File("modern.p12");
  const std::string fifo = File("nobody.pass");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto before = FilesAndModesBelow(sandbox_.ProfileDir());
  // A FIFO nobody writes to is given up on after the wait.
  const ToolResult nobody = tooltest::RunTool(
      ToolRun{{"--root", Root(), "import", "Varnholt", p12, "--password-file", fifo},
              {{"CERTSTORE_PASSWORD_WAIT_SECONDS", "1"}}, false, {}, {}});
  EXPECT_EQ(nobody.status, 1);
  EXPECT_NE(nobody.err.find("nobody.pass: the password file is a pipe that gave no password within 1 second"),
            std::string::npos)
      << nobody.err;
  Cases({{{"import", "Varnholt", p12, "--password-file", Files()}, 1, "the password file cannot be read"},
         {{"import", "Varnholt", p12, "--password-file", "/dev/zero"}, 1, "the password file cannot be read"}});
  EXPECT_EQ(FilesAndModesBelow(sandbox_.ProfileDir()), before);

  // What writes the FIFO may take its time (a key agent asking for its
  // passphrase): a writer that comes a second later is waited for.
  const std::string late = File("late.pass");
  ASSERT_EQ(::mkfifo(late.c_str(), 0600), 0);
  const pid_t writer = ::fork();
  if (writer == 0) {
    ::sleep(1);
    // Without a reader the open fails at once rather than waiting for one.
    const int fd = ::open(late.c_str(), O_WRONLY | O_NONBLOCK);
    const char line[] = "p12 pass\n";
    ::_exit(fd >= 0 && ::write(fd, line, sizeof line - 1) == static_cast<ssize_t>(sizeof line - 1) ? 0 : 1);
  }
  ASSERT_GT(writer, 0);
  const ToolResult waited =
      tooltest::RunTool(ToolRun{{"--root", Root(), "import", "Varnholt", p12, "--password-file", late}, {}, false, {}, {}});
  int written = 0;
  ASSERT_EQ(::waitpid(writer, &written, 0), writer);
  EXPECT_TRUE(WIFEXITED(written) && WEXITSTATUS(written) == 0);
  ASSERT_EQ(waited.status, 0) << waited.err;
  EXPECT_EQ(Json({"status", "Varnholt", "--verbose"})["stores.0.thumbprint"], good_);
  ASSERT_EQ(testing_support::Run({CERTSTORE_PATH, "--root", Root(), "remove", "Varnholt", "--yes"}).status, 0);

  const testing_support::RunResult piped = testing_support::Run(
      {"/bin/sh", "-c", "printf 'p12 pass\\n' | \"$0\" \"$@\"", CERTSTORE_PATH, "--root", Root(), "import",
       "Varnholt", p12, "--password-file", "/dev/stdin"});
  ASSERT_EQ(piped.status, 0) << piped.out;
  EXPECT_EQ(Json({"status", "Varnholt", "--verbose"})["stores.0.thumbprint"], good_);
}

TEST_F(CertstoreImport, ImportsPkcs12AndSeparateKeyFiles) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string chain;
  } cases[] = {
      {"PKCS#12 of OpenSSL 3's defaults, password from a file",
       {"import", "Varnholt", File("modern.p12"), "--password-file", File("p12.pass")}, {}, "1"},
      {"PKCS#12 -legacy, password from the environment",
       {"import", "Telemetry Client", File("legacy.pfx"), "--password-env", "P12_PASS"},
       {{"P12_PASS", "p12 pass"}}, "1"},
      {"DER certificate, DER key", {"import", "Unified Gateway", File("good.der"), "--key", File("good-key.der")},
       {}, "0"},
      {"PKCS#7 chain, traditional encrypted key",
       {"import", "Substation Messaging Client", File("chain.p7b"), "--key", File("good-trad.key"),
        "--key-password-file", File("key.pass")},
       {}, "1"},
      {"PEM certificate, encrypted PKCS#8 key from the environment",
       {"import", "172", "--index", "1", File("good.crt"), "--key", File("good-enc.key"), "--key-password-env",
        "KEY_PASS"},
       {{"KEY_PASS", "key pass"}}, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"--root", Root()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("--json");
    const ToolResult r = tooltest::RunTool(ToolRun{args, c.env, false, {}, {}});
    ASSERT_EQ(r.status, 0) << r.err;
    auto doc = tooltest::Flat(r.out);
    EXPECT_EQ(doc["changed"], "true");
    EXPECT_EQ(doc["stores.0.thumbprint"], good_);
    EXPECT_EQ(doc["stores.0.state"], Quoted("valid"));
    EXPECT_EQ(doc["chain_installed"], c.chain);
    EXPECT_EQ(doc["chain_not_installed"], "0");
    // The store's key is the imported one: verify checks the pair.
    std::vector<std::string> verify(c.args.begin(), c.args.begin() + 2);
    verify[0] = "verify";
    if (c.args[2] == "--index") verify.insert(verify.end(), {"--index", "1"});
    Cases({{verify, 0, "valid"}});
  }
}

// The certificates a file carries besides the imported one follow it in
// the store's certificate file, in file order, from a PKCS#12 file as from
// a PEM file; a store that holds the certificate without them is not
// taken for one that has them all.
TEST_F(CertstoreImport, TheFilesChainIsInstalledAfterTheCertificate) {
  // Site CA (the root) -> Site Intermediate -> Site Server.
  OpenSslOk({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", File("inter.key"), "-out", File("inter.csr"),
             "-subj", "/CN=Site Intermediate", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
             "keyUsage=critical,keyCertSign,cRLSign"});
  ASSERT_TRUE(ca_->Sign(File("inter.csr"), File("inter.pem"), 2));
  OpenSslOk({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", File("leaf.key"), "-out", File("leaf.csr"),
             "-subj", "/CN=Site Server"});
  OpenSslOk({"x509", "-req", "-in", File("leaf.csr"), "-CA", File("inter.pem"), "-CAkey", File("inter.key"),
             "-set_serial", "4712", "-days", "2", "-out", File("leaf.pem")});
  ASSERT_TRUE(WriteText(File("chain.pem"), ReadText(File("inter.pem")) + ReadText(ca_->Certificate())));
  ASSERT_TRUE(WriteText(File("leaf-alone.pem"), ReadText(File("leaf.pem")) + ReadText(File("leaf.key"))));
  ASSERT_TRUE(WriteText(File("leaf-chain.pem"), ReadText(File("leaf-alone.pem")) + ReadText(File("chain.pem"))));
  Export("leaf-chain.p12", {"-in", File("leaf.pem"), "-inkey", File("leaf.key"), "-certfile", File("chain.pem"),
                            "-passout", "pass:p12 pass"});

  const struct {
    const char* what;
    const char* feature;
    std::vector<std::string> file;
  } cases[] = {
      {"PKCS#12 with its CA certificates", "Varnholt",
       {File("leaf-chain.p12"), "--password-file", File("p12.pass")}},
      {"PEM: certificate, key, chain", "Telemetry Client", {File("leaf-chain.pem")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Json({"import", c.feature, File("leaf-alone.pem")})["chain_installed"], "0");
    std::vector<std::string> import = {"import", c.feature};
    import.insert(import.end(), c.file.begin(), c.file.end());
    auto doc = Json(import);
    EXPECT_EQ(doc["changed"], "true");
    EXPECT_EQ(doc["chain_installed"], "2");
    EXPECT_EQ(doc["chain_not_installed"], "0");
    ExpectChainKept(c.feature, File("leaf.pem"), File("chain.pem"), ca_->Certificate(), "CN=Site Intermediate");
    // The same file again finds it all in place.
    import.push_back("--json");
    const ToolResult again = Tool(import);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(tooltest::Flat(again.out)["changed"], "false");
  }
}

// What the JDK's keytool writes: a key pair of -genkeypair in today's
// form (PBES2/AES-256, HmacSHA256 MAC) and in the old one
// (-J-Dkeystore.pkcs12.legacy: 3DES and RC2, SHA-1 MAC), and a key entry
// with the chain of a CA keytool ran, as -importcert of a CA's reply
// leaves it.
TEST_F(CertstoreImport, ImportsWhatKeytoolWrites) {
  if (testing_support::KeytoolCommand().empty()) GTEST_SKIP() << "keytool is not installed";
  const std::string pass = "keytool pass";
  auto store = [&](const std::string& name) {
    return std::vector<std::string>{"-storetype", "PKCS12", "-keystore", File(name), "-storepass", pass};
  };
  auto keytool = [&](const std::string& name, std::vector<std::string> args,
                     const std::vector<std::string>& java = {}) {
    const std::vector<std::string> options = store(name);
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.begin(), java.begin(), java.end());
    return Keytool(args);
  };
  auto genkeypair = [&](const std::string& name, const std::string& alias, const std::string& subject,
                        const std::vector<std::string>& more = {}, const std::vector<std::string>& java = {}) {
    std::vector<std::string> args = {"-genkeypair", "-alias", alias, "-keyalg", "RSA", "-keysize", "2048",
                                     "-dname", subject, "-validity", "30"};
    args.insert(args.end(), more.begin(), more.end());
    keytool(name, args, java);
  };
  genkeypair("kt.p12", "server", "CN=keytool server");
  genkeypair("kt-legacy.p12", "server", "CN=keytool legacy", {}, {"-J-Dkeystore.pkcs12.legacy"});
  // A root and an intermediate CA in one keystore, a server's key in
  // another, its request signed by the intermediate and the reply (with
  // the chain) imported over its self-signed certificate.
  genkeypair("ca.p12", "root", "CN=keytool root", {"-ext", "bc:c"});
  genkeypair("ca.p12", "inter", "CN=keytool intermediate");
  keytool("ca.p12", {"-certreq", "-alias", "inter", "-file", File("inter.csr")});
  keytool("ca.p12", {"-gencert", "-alias", "root", "-infile", File("inter.csr"), "-outfile", File("inter.pem"),
                     "-rfc", "-ext", "bc:c=ca:true,pathlen:0", "-ext", "ku:c=keyCertSign,cRLSign"});
  keytool("ca.p12", {"-exportcert", "-alias", "root", "-rfc", "-file", File("kt-root.pem")});
  genkeypair("kt-chain.p12", "server", "CN=keytool server with chain");
  keytool("kt-chain.p12", {"-certreq", "-alias", "server", "-file", File("server.csr")});
  keytool("ca.p12", {"-gencert", "-alias", "inter", "-infile", File("server.csr"), "-outfile",
                     File("server.pem"), "-rfc", "-ext", "ku:c=digitalSignature,keyEncipherment", "-ext",
                     "eku=serverAuth,clientAuth"});
  // keytool's PEM breaks its lines with CR LF; openssl writes them as the
  // store's export does, for the comparisons below.
  for (const char* name : {"inter.pem", "kt-root.pem", "server.pem"}) {
    OpenSslOk({"x509", "-in", File(name), "-out", File(name)});
  }
  ASSERT_TRUE(WriteText(File("kt-chain.pem"), ReadText(File("inter.pem")) + ReadText(File("kt-root.pem"))));
  ASSERT_TRUE(WriteText(File("reply.pem"), ReadText(File("server.pem")) + ReadText(File("kt-chain.pem"))));
  keytool("kt-chain.p12", {"-importcert", "-alias", "server", "-file", File("reply.pem"), "-noprompt"});
  ASSERT_TRUE(WriteText(File("kt.pass"), pass + "\n"));

  const struct {
    const char* file;
    const char* feature;
    const char* cipher;  // of the key, as openssl names it
    const char* mac;
    const char* chain;
  } cases[] = {
      {"kt.p12", "Varnholt", "PBES2, PBKDF2, AES-256-CBC", "MAC: sha256", "0"},
      {"kt-legacy.p12", "Telemetry Client", "pbeWithSHA1And3-KeyTripleDES-CBC", "MAC: sha1", "0"},
      {"kt-chain.p12", "Unified Gateway", "PBES2, PBKDF2, AES-256-CBC", "MAC: sha256", "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The file is in the form this case stands for.
    const std::string form =
        OpenSsl({"pkcs12", "-info", "-noout", "-legacy", "-in", File(c.file), "-passin", "pass:" + pass});
    EXPECT_NE(form.find(c.mac), std::string::npos) << form;
    EXPECT_NE(form.find("Shrouded Keybag: " + std::string(c.cipher)), std::string::npos) << form;
    const std::string listed = keytool(c.file, {"-list", "-v", "-alias", "server"});
    auto doc = Json({"import", c.feature, File(c.file), "--password-file", File("kt.pass")});
    EXPECT_EQ(doc["changed"], "true");
    EXPECT_EQ(Unquoted(doc["stores.0.thumbprint"]), testing_support::KeytoolFingerprint(listed, "SHA1"));
    EXPECT_EQ(doc["chain_installed"], c.chain);
    // The key came with it: verify checks the pair.
    Cases({{{"verify", c.feature}, 0, "valid"}});
  }
  ExpectChainKept("Unified Gateway", File("server.pem"), File("kt-chain.pem"), File("kt-root.pem"),
                  "CN=keytool intermediate");
}

TEST_F(CertstoreImport, AsksForThePasswordOnATerminalWithoutEcho) {
  const std::vector<std::string> args = {"--root", Root(), "import", "Varnholt", File("modern.p12")};
  const ToolResult r = tooltest::RunTool(ToolRun{args, {}, true, "p12 pass\n", "Password of " + File("modern.p12") + ": "});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Password of " + File("modern.p12") + ": "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("p12 pass"), std::string::npos) << "the password was echoed: " << r.out;
  EXPECT_EQ(Json({"status", "Varnholt"})["stores.0.thumbprint"], good_);
}

// A Ctrl-C at the password prompt ends certstore as Ctrl-C does, and the
// terminal has its echo back: the shell after it shows what is typed.
TEST_F(CertstoreImport, CtrlCAtThePasswordPromptGivesTheTerminalItsEchoBack) {
  const std::string before = Json({"status", "Varnholt", "--verbose"})["stores.0.thumbprint"];
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string root = Root();
  const std::string file = File("modern.p12");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    for (int fd = 0; fd < 3; ++fd) ::dup2(slave, fd);
    ::close(master);
    ::close(slave);
    ::execl(CERTSTORE_PATH, CERTSTORE_PATH, "--root", root.c_str(), "import", "Varnholt", file.c_str(), nullptr);
    ::_exit(127);
  }
  // Ctrl-C once the prompt shows (bounded: a tool that never asks fails
  // the test, it does not hang it).
  std::string shown;
  for (int waits = 0; waits < 1200 && shown.find("Password of ") == std::string::npos; ++waits) {
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    char buffer[512];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    shown.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_NE(shown.find("Password of "), std::string::npos) << shown;
  ASSERT_EQ(::write(master, "\x03", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  ::close(master);
  ::close(slave);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "wait status " << status;
  EXPECT_NE(after.c_lflag & ECHO, 0u) << "the terminal was left without echo";
  EXPECT_EQ(Json({"status", "Varnholt", "--verbose"})["stores.0.thumbprint"], before);
}

}  // namespace
