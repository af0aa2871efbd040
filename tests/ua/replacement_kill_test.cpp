// One table over every flow that replaces an identity's files: import,
// reissue, accept, OPC UA reissue, OPC UA accept and trust save. Each flow is killed
// (SIGKILL, in a child process) at every step it takes, as the fault seam
// counts them; then the next operation runs, and the identity must be the
// complete old one or the complete new one, the certificate carrying the
// key, with nothing of the replacement left behind. Beside it, the two
// reissues run on a disk that fills up at each of their steps: from there
// on every write and sync fails, and the answer must say what the files
// hold. Real files, real OpenSSL, the real key provider.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "instance/private_key_installer.h"
#include "platform/fault_seam_internal.h"
#include "platform/growable_buffer.h"
#include "platform/secure.h"
#include "platform/ssl/certificate.h"
#include "platform/ssl/certificate_checks.h"
#include "platform/ssl/certificate_request.h"
#include "platform/ssl/key_pair.h"
#include "platform/ssl/pem_data.h"
#include "store/ca_issued.h"
#include "store/generation.h"
#include "store/import_reissue.h"
#include "store/trust_store.h"
#include "store/verification.h"
#include "tests/support/key_bytes.h"
#include "tests/support/listing.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_fault.h"
#include "tests/support/test_ca.h"
#include "tests/support/thumbprint.h"
#include "ua/ua_ca_issued.h"
#include "ua/ua_cert_instance.h"
#include "ua/ua_reissue.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Sandbox;
using testing_support::Thumbprint;
using testing_support::WriteText;
using tovcert::store::ContextHandle;
using tovcert::store::CreateContext;
using tovcert::store::DefaultRetrieveInstancePasswordCb;
using tovcert::ua::CUACertInstance;
using tovcert::ua::UACertConfig;
using Op = tovplatform::fault::Op;

constexpr std::uint32_t kVarnholt = 1009;  // a store with an encrypted key
constexpr char kUAName[] = "Main Site";
constexpr std::int32_t kYear = 365 * 24 * 3600;

// What an identity is made of at one moment: the certificate's thumbprint
// (empty: none), the key's bytes (empty: none), whether the certificate
// carries that key; for a trust store, the thumbprints of its list.
struct Identity {
  std::string certificate;
  std::string key;
  bool matches = false;
  std::string trust;
  bool operator==(const Identity&) const = default;
};

std::string Describe(const Identity& id) {
  return "certificate " + (id.certificate.empty() ? "none" : id.certificate.substr(0, 8)) +
         ", key " + (id.key.empty() ? "none" : std::to_string(id.key.size()) + " bytes") +
         (id.matches ? ", matching" : ", not matching") + ", trust [" + id.trust + "]";
}

Identity StoreIdentity(const ContextHandle& context) {
  Identity id;
  const tovssl::pem_data_t certificates(context->GetInstanceCertificateFileSpec().c_str(), "");
  tovssl::CKeyPair keyPair;
  tovcert::store::FilePemPrivateKeyInstaller installer(
      context->GetInstanceCertificatePrivateKeyFileSpec().c_str(), context->GetId(),
      DefaultRetrieveInstancePasswordCb);
  if (installer.LoadPrivateKey(keyPair) == libsecure::KeyPresence::kPresent) {
    id.key = testing_support::Pkcs8Of(keyPair);
  }
  if (!certificates.certificates.empty()) {
    id.certificate = Thumbprint(certificates.certificates.front());
    id.matches = tovssl::IsCertificateForKey(certificates.certificates.front(), keyPair);
  }
  const tovssl::pem_data_t trust(context->GetTrustFileSpec().c_str(), "");
  for (const tovssl::CCertificate& c : trust.certificates) id.trust += Thumbprint(c).substr(0, 8) + " ";
  return id;
}

// UAIdentityAt reads the instance's certificate file and stored key as a
// reader of them does, without making an instance (which would recover).
Identity UAIdentityAt(const std::string& certificateFile, const std::string& keyName) {
  Identity id;
  tovssl::CKeyPair keyPair;
  CGrowableBuffer bytes;
  if (libsecure::keyutils::LoadPrivateKey(keyName.c_str(), bytes) ==
      libsecure::KeyPresence::kPresent) {
    keyPair.BinToPk(bytes);
    id.key = testing_support::Pkcs8Of(keyPair);
  }
  tovssl::CCertificate certificate;
  if (certificate.Import(certificateFile.c_str())) {
    id.certificate = Thumbprint(certificate);
    id.matches = tovssl::IsCertificateForKey(certificate, keyPair);
  }
  return id;
}

Identity UAIdentity() {
  const CUACertInstance instance(kUAName);
  Identity id;
  tovssl::CKeyPair keyPair;
  CGrowableBuffer bytes;
  if (libsecure::keyutils::LoadPrivateKey(instance.KeyName, bytes) ==
      libsecure::KeyPresence::kPresent) {
    keyPair.BinToPk(bytes);
    id.key = testing_support::Pkcs8Of(keyPair);
  }
  tovssl::CCertificate certificate;
  if (certificate.Import(instance.CertificateFileSpec)) {
    id.certificate = Thumbprint(certificate);
    id.matches = tovssl::IsCertificateForKey(certificate, keyPair);
  }
  return id;
}

// Runs `work` in a child process that the fault seam kills at step
// `killAt` (0: never). Gives the steps the child took when it ran to its
// end, or an empty list when it was killed.
struct ChildEnd {
  bool killed = false;
  std::vector<Op> steps;
};

ChildEnd RunChild(const std::function<void()>& work, unsigned killAt) {
  int pipeFds[2];
  EXPECT_EQ(::pipe(pipeFds), 0);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    if (killAt != 0) {
      tovplatform::fault::ArmCrash(killAt);
    } else {
      tovplatform::fault::StartRecording();
    }
    work();
    const std::vector<Op> steps = tovplatform::fault::StopRecording();
    for (Op op : steps) {
      const unsigned char byte = static_cast<unsigned char>(op);
      if (::write(pipeFds[1], &byte, 1) != 1) break;
    }
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  ChildEnd end;
  unsigned char byte = 0;
  while (::read(pipeFds[0], &byte, 1) == 1) end.steps.push_back(static_cast<Op>(byte));
  ::close(pipeFds[0]);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  end.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  EXPECT_TRUE(end.killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
  return end;
}

// A flow that makes a key pair makes it before anything on disk changes,
// and before it locks anything; generating one for every kill point would
// cost most of the table's time. So one process runs the flow up to the
// step after the key generation, and there forks, one after another, a
// child per later kill point that goes on from there and is killed at its
// step; between two children the parent looks at what the killed one left
// and puts the files back.
struct ForkServer {
  unsigned from = 0;  // the first step to kill at
  unsigned last = 0;
  int toParent = -1;
  int fromParent = -1;
};
ForkServer g_server;

void ForkAtStep(Op /*op*/, unsigned step) {
  if (step != g_server.from) return;
  tovplatform::fault::SetStepHook(nullptr);
  for (unsigned k = g_server.from; k <= g_server.last; ++k) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Goes on with the flow from this very check, and dies at step k.
      tovplatform::fault::ArmCrash(k - g_server.from + 1);
      return;
    }
    int status = 0;
    const bool killed = ::waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) &&
                        WTERMSIG(status) == SIGKILL;
    const unsigned char report = killed ? 1 : 0;
    unsigned char ack = 0;
    if (::write(g_server.toParent, &report, 1) != 1 || ::read(g_server.fromParent, &ack, 1) != 1) break;
  }
  ::_exit(0);
}

class ReplacementKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WriteText(box_.AppDir() + "varnholtinterface.so", ""));
    // Every store complete, so that the next Install works on the store
    // under test only.
    tovcert::store::Install(DefaultRetrieveInstancePasswordCb);
    context_ = CreateContext(kVarnholt, 0);
    ASSERT_TRUE(context_);
    storage_ = context_->GetCertificateStorageDirectory().str();
    ASSERT_TRUE(WriteText(context_->GetCrlFileSpec().str(), "the store's CRL\n"));
    ASSERT_TRUE(tovcert::store::SaveTrustStore(context_, {Made("peer one"), Made("peer two")}));

    ASSERT_TRUE(CUACertInstance(kUAName).Install(UACertConfig{kYear}));
    const CUACertInstance ua(kUAName);
    ASSERT_TRUE(WriteText(ua.CrlFileSpec.str(), "the instance's CRL\n"));
    uaDirectory_ = ua.CertificateDirectory.str();
    uaCertificate_ = ua.CertificateFileSpec.str();
    uaKeyName_ = ua.KeyName.str();

    // The files the flows bring in.
    tovssl::CKeyPair importKey;
    const tovssl::CCertificate imported = Made("imported", &importKey);
    importFile_ = box_.Path("import.pem");
    ASSERT_TRUE(imported.ExportPEM(importFile_.c_str(), importKey));
    importThumbprint_ = Thumbprint(imported);
    fs::create_directories(box_.Path("ca"));
    ca_ = std::make_unique<testing_support::TestCa>(box_.Path("ca/"));
    tovssl::CCertificateRequest request;
    ASSERT_EQ(tovcert::store::CreateInstanceCertificateRequest(context_, request,
                                                               DefaultRetrieveInstancePasswordCb),
              tovcert::store::RequestStatus::kCreated);
    ASSERT_TRUE(request.ExportPEM(box_.Path("store.csr").c_str()));
    issuedFile_ = box_.Path("issued.pem");
    ASSERT_TRUE(ca_->Sign(box_.Path("store.csr"), issuedFile_));
    issuedThumbprint_ = testing_support::ThumbprintOf(issuedFile_);
    tovssl::CCertificateRequest uaRequest;
    ASSERT_EQ(tovcert::ua::CreateUACertificateRequest(ua, uaRequest), tovcert::ua::UARequestStatus::kCreated);
    ASSERT_TRUE(uaRequest.ExportPEM(box_.Path("ua.csr").c_str()));
    uaIssuedFile_ = box_.Path("ua_issued.pem");
    ASSERT_TRUE(ca_->Sign(box_.Path("ua.csr"), uaIssuedFile_));
    uaIssuedThumbprint_ = testing_support::ThumbprintOf(uaIssuedFile_);
    // With the CA after it, so that the instance's file gets a chain.
    ASSERT_TRUE(WriteText(uaIssuedFile_, testing_support::ReadText(uaIssuedFile_) +
                                             testing_support::ReadText(ca_->Certificate())));
    peer_ = Made("peer three");

    // The state every kill starts from.
    fs::create_directories(box_.Path("pristine"));
    for (const char* dir : {"profile", "registry"}) {
      fs::copy(box_.Path(dir), box_.Path(std::string("pristine/") + dir), fs::copy_options::recursive);
    }
  }

  void Restore() {
    for (const char* dir : {"profile", "registry"}) {
      fs::remove_all(box_.Path(dir));
      fs::copy(box_.Path(std::string("pristine/") + dir), box_.Path(dir), fs::copy_options::recursive);
    }
  }

  static tovssl::CCertificate Made(const char* name, tovssl::CKeyPair* key = nullptr) {
    tovssl::certificateinfo_t general;
    general.SetValidForSec(86400);
    tovssl::commoninfo_t subject;
    subject.SetCommonName(name);
    tovssl::CCertificate certificate;
    tovssl::CKeyPair keyPair;
    EXPECT_TRUE(certificate.CreateSha256(general, subject, keyPair, 2048));
    if (key != nullptr) *key = std::move(keyPair);
    return certificate;
  }

  // What may lie in the store's and the instance's directories between
  // operations.
  void ExpectNothingLeftOver() {
    const std::set<std::string> store{"Varnholt.PEM", "Varnholt_private_key.PEM", "Varnholt.CRL",
                                      "Varnholt_trust_store.PEM"};
    for (const std::string& name : testing_support::NamesBelow(storage_)) {
      EXPECT_EQ(store.count(name), 1u) << name << " left in the store";
    }
    const CUACertInstance ua(kUAName);
    for (const std::string& name : testing_support::NamesBelow(uaDirectory_)) {
      const std::string path = uaDirectory_ + name;
      EXPECT_TRUE(path == ua.CertificateFileSpec.str() || path == ua.CrlFileSpec.str())
          << name << " left in the OPC UA instance";
    }
    EXPECT_EQ(libsecure::keyutils::FindPrivateKey((std::string(ua.KeyName.str()) + "/previous").c_str()),
              libsecure::KeyPresence::kAbsent);
  }

  Sandbox box_;
  ContextHandle context_;
  std::string storage_, uaDirectory_, uaCertificate_, uaKeyName_, importFile_, importThumbprint_, issuedFile_,
      issuedThumbprint_, uaIssuedFile_, uaIssuedThumbprint_;
  std::unique_ptr<testing_support::TestCa> ca_;
  tovssl::CCertificate peer_;
};

TEST_F(ReplacementKillTest, EveryKillPointLeavesTheOldOrTheNewIdentity) {
  struct Flow {
    const char* name;
    bool ua;
    std::function<void()> run;
    // Whether `now` is the flow's new identity, given the old one.
    std::function<bool(const Identity& old, const Identity& now)> isNew;
  };
  const Flow flows[] = {
      {"import", false,
       [&] {
         (void)tovcert::store::ImportInstanceCertificate(context_, importFile_.c_str(),
                                                         DefaultRetrieveInstancePasswordCb);
       },
       [&](const Identity& old, const Identity& now) {
         return now.certificate == importThumbprint_ && now.key != old.key && now.trust == old.trust;
       }},
      {"reissue", false,
       [&] {
         (void)tovcert::store::ReissueInstanceCertificate(context_, 86400,
                                                          DefaultRetrieveInstancePasswordCb);
       },
       [](const Identity& old, const Identity& now) {
         return now.certificate != old.certificate && now.key != old.key && now.trust == old.trust;
       }},
      {"accept", false,
       [&] {
         (void)tovcert::store::AcceptInstanceCertificate(context_, issuedFile_.c_str(),
                                                         DefaultRetrieveInstancePasswordCb);
       },
       [&](const Identity& old, const Identity& now) {
         return now.certificate == issuedThumbprint_ && now.key == old.key && now.trust == old.trust;
       }},
      {"trust save", false,
       [&] {
         std::vector<tovssl::CCertificate> list;
         (void)tovcert::store::LoadTrustStore(
             context_, [&](tovssl::CCertificate&& c) { list.push_back(std::move(c)); });
         list.push_back(peer_);
         (void)tovcert::store::SaveTrustStore(context_, list);
       },
       [&](const Identity& old, const Identity& now) {
         return now.certificate == old.certificate && now.key == old.key &&
                now.trust == old.trust + Thumbprint(peer_).substr(0, 8) + " ";
       }},
      {"OPC UA reissue", true,
       [] { (void)tovcert::ua::ReissueUACertificate(kUAName, UACertConfig{kYear}); },
       [](const Identity& old, const Identity& now) {
         return now.certificate != old.certificate && now.key != old.key;
       }},
      {"OPC UA accept", true,
       [&] { (void)tovcert::ua::AcceptUACertificate(kUAName, uaIssuedFile_.c_str()); },
       [&](const Identity& old, const Identity& now) {
         return now.certificate == uaIssuedThumbprint_ && now.key == old.key;
       }},
  };
  // The next operation after a kill, of two kinds in turn: the install
  // (of every store, or of the OPC UA instance), or a reader that opens
  // the store (a context and its verification) or the instance.
  const auto next = [&](const Flow& flow, unsigned k) {
    if (k % 2 == 1) {
      if (flow.ua) {
        EXPECT_TRUE(CUACertInstance(kUAName).Install(UACertConfig{kYear}));
      } else {
        tovcert::store::Install(DefaultRetrieveInstancePasswordCb);
      }
    } else if (!flow.ua) {
      const ContextHandle context = CreateContext(kVarnholt, 0);
      tovwin::CString text;
      EXPECT_EQ(tovcert::store::VerifyInstance(context, text, DefaultRetrieveInstancePasswordCb),
                tovcert::store::kVerifyPassed);
    }
  };
  for (const Flow& flow : flows) {
    SCOPED_TRACE(flow.name);
    Restore();
    const Identity old = flow.ua ? UAIdentity() : StoreIdentity(context_);
    ASSERT_TRUE(old.matches);
    // Run whole once: how many steps the flow takes, and that it ends in
    // its new identity.
    const ChildEnd whole = RunChild(flow.run, 0);
    ASSERT_FALSE(whole.killed);
    ASSERT_GT(whole.steps.size(), 3u);
    {
      const Identity now = flow.ua ? UAIdentity() : StoreIdentity(context_);
      EXPECT_TRUE(flow.isNew(old, now)) << Describe(now);
      EXPECT_TRUE(now.matches);
      ExpectNothingLeftOver();
    }
    std::string outcomes;
    std::string seen;
    const auto check = [&](unsigned k, bool killed) {
      SCOPED_TRACE("killed at step " + std::to_string(k) + " (" +
                   tovplatform::fault::Name(whole.steps[k - 1]) + ")");
      ASSERT_TRUE(killed);
      // What a reader finds before anything recovers: never an empty
      // store. Only between the key's rename and the certificate's does a
      // new key stand beside the old certificate.
      const Identity raw = flow.ua ? UAIdentityAt(uaCertificate_, uaKeyName_) : StoreIdentity(context_);
      EXPECT_FALSE(raw.certificate.empty());
      EXPECT_FALSE(raw.key.empty());
      seen += raw.certificate.empty() || raw.key.empty() ? '-' : raw.matches ? '.' : 'x';
      next(flow, k);
      const Identity now = flow.ua ? UAIdentity() : StoreIdentity(context_);
      const bool isOld = now == old;
      const bool isNew = flow.isNew(old, now);
      EXPECT_TRUE(isOld || isNew) << Describe(now) << "; old: " << Describe(old);
      EXPECT_TRUE(now.matches);
      outcomes += isOld ? 'o' : isNew ? 'n' : '?';
      // The CRL belongs to the old certificate only.
      const std::string crl = flow.ua ? CUACertInstance(kUAName).CrlFileSpec.str()
                                      : context_->GetCrlFileSpec().str();
      EXPECT_EQ(testing_support::PathExists(crl), isOld || std::string(flow.name) == "trust save");
      ExpectNothingLeftOver();
      Restore();
    };
    const unsigned steps = static_cast<unsigned>(whole.steps.size());
    unsigned generation = 0;  // the step that generates the key pair, if any
    for (unsigned k = 1; k <= steps; ++k) {
      if (whole.steps[k - 1] == Op::kKeyGenerate) generation = k;
    }
    Restore();
    for (unsigned k = 1; k <= (generation != 0 ? generation : steps); ++k) {
      check(k, RunChild(flow.run, k).killed);
    }
    if (generation != 0 && generation < steps) {
      int up[2];
      int down[2];
      ASSERT_EQ(::pipe(up), 0);
      ASSERT_EQ(::pipe(down), 0);
      std::fflush(nullptr);
      const pid_t server = ::fork();
      if (server == 0) {
        ::close(up[0]);
        ::close(down[1]);
        g_server = {generation + 1, steps, up[1], down[0]};
        tovplatform::fault::SetStepHook(&ForkAtStep);
        flow.run();
        // Only the children run past the fork point.
        ::_exit(0);
      }
      ::close(up[1]);
      ::close(down[0]);
      for (unsigned k = generation + 1; k <= steps; ++k) {
        unsigned char report = 0;
        ASSERT_EQ(::read(up[0], &report, 1), 1);
        check(k, report == 1);
        const unsigned char ack = 1;
        ASSERT_EQ(::write(down[1], &ack, 1), 1);
      }
      ::close(up[0]);
      ::close(down[1]);
      int status = 0;
      EXPECT_EQ(::waitpid(server, &status, 0), server);
    }
    std::cout << flow.name << ": " << whole.steps.size() << " kill points; found by a reader "
              << seen << " (. a matching pair, x a new key beside the old certificate); after the next operation "
              << outcomes << " (o old, n new)\n";
  }
}

// The checks of the fault seam that need room on the disk: on a full one
// they fail, while renames, links and deletes still work.
void ArmFullDiskFrom(unsigned step) {
  tovplatform::fault::ArmFromStep(step, {Op::kCreateDirectory, Op::kCreateFile, Op::kWrite, Op::kFileSync,
                                         Op::kDirectorySync, Op::kKeyWrite, Op::kCertWrite, Op::kExport});
}

// What a reissue answered, in a child process: its status by name and
// what it said it kept.
struct Answer {
  std::string status;
  std::string kept;
};

using ReissueRun = std::function<Answer()>;

void SendAnswer(int fd, const Answer& answer) {
  const std::string line = answer.status + '\t' + answer.kept + '\n';
  if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(1);
}

bool ReceiveAnswer(int fd, Answer& answer) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  const std::size_t tab = line.find('\t');
  if (c != '\n' || tab == std::string::npos) return false;
  answer = {line.substr(0, tab), line.substr(tab + 1)};
  return true;
}

// Runs `run` in a child process on a disk full from `step` on.
Answer RunOnFullDisk(const ReissueRun& run, unsigned step) {
  int pipeFds[2];
  EXPECT_EQ(::pipe(pipeFds), 0);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    ArmFullDiskFrom(step);
    SendAnswer(pipeFds[1], run());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  Answer answer;
  EXPECT_TRUE(ReceiveAnswer(pipeFds[0], answer)) << "the child gave no answer";
  ::close(pipeFds[0]);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return answer;
}

// As ForkAtStep, for the full disk: each child goes on from the fork
// point with the disk full from its step on, runs the flow to its end and
// sends its answer; the parent looks at it and puts the files back.
struct SweepServer {
  unsigned from = 0;
  unsigned last = 0;
  int fromParent = -1;
};
SweepServer g_sweep;

void SweepAtStep(Op /*op*/, unsigned step) {
  if (step != g_sweep.from) return;
  tovplatform::fault::SetStepHook(nullptr);
  for (unsigned k = g_sweep.from; k <= g_sweep.last; ++k) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ArmFullDiskFrom(k - g_sweep.from + 1);
      return;
    }
    int status = 0;
    (void)::waitpid(pid, &status, 0);
    unsigned char ack = 0;
    if (::read(g_sweep.fromParent, &ack, 1) != 1) break;
  }
  ::_exit(0);
}

TEST_F(ReplacementKillTest, OnADiskFullFromAnyStepTheAnswerSaysWhatTheFilesHold) {
  const auto uaAnswer = [](tovcert::ua::UAReissueStatus status, const tovwin::CString& kept) {
    using S = tovcert::ua::UAReissueStatus;
    const char* name = status == S::kReissued        ? "reissued"
                       : status == S::kFailed        ? "failed"
                       : status == S::kBackupFailed  ? "backup failed"
                       : status == S::kRestoreFailed ? "restore failed"
                                                     : "unexpected";
    return Answer{name, kept.str()};
  };
  const auto storeAnswer = [](tovcert::store::ReissueStatus status, const tovwin::CString& kept) {
    using S = tovcert::store::ReissueStatus;
    const char* name = status == S::kReissued        ? "reissued"
                       : status == S::kWriteFailed   ? "failed"
                       : status == S::kBackupFailed  ? "backup failed"
                       : status == S::kRestoreFailed ? "restore failed"
                                                     : "unexpected";
    return Answer{name, kept.str()};
  };
  const struct {
    const char* name;
    bool ua;
    ReissueRun run;
  } flows[] = {
      {"OPC UA reissue", true,
       [&] {
         tovwin::CString kept;
         return uaAnswer(tovcert::ua::ReissueUACertificate(kUAName, UACertConfig{kYear}, &kept), kept);
       }},
      {"reissue", false,
       [&] {
         tovwin::CString kept;
         return storeAnswer(tovcert::store::ReissueInstance(context_, 86400, DefaultRetrieveInstancePasswordCb,
                                                            nullptr, &kept),
                            kept);
       }},
  };
  for (const auto& flow : flows) {
    SCOPED_TRACE(flow.name);
    Restore();
    const auto identity = [&] { return flow.ua ? UAIdentityAt(uaCertificate_, uaKeyName_) : StoreIdentity(context_); };
    const Identity old = identity();
    ASSERT_TRUE(old.matches);
    const ChildEnd whole = RunChild([&] { (void)flow.run(); }, 0);
    ASSERT_GT(whole.steps.size(), 3u);
    const unsigned steps = static_cast<unsigned>(whole.steps.size());
    unsigned generation = 0;
    for (unsigned k = 1; k <= steps; ++k) {
      if (whole.steps[k - 1] == Op::kKeyGenerate) generation = k;
    }
    ASSERT_NE(generation, 0u);
    Restore();

    std::string answers;
    std::string after;
    const auto check = [&](unsigned k, const Answer& answer) {
      SCOPED_TRACE("disk full from step " + std::to_string(k) + " (" +
                   tovplatform::fault::Name(whole.steps[k - 1]) + "), answer " + answer.status);
      // What the call left, before any other operation looks.
      const Identity raw = identity();
      const bool rawIsNew = raw.certificate != old.certificate && raw.key != old.key && raw.trust == old.trust;
      const bool reissued = answer.status == "reissued";
      const bool restoreFailed = answer.status == "restore failed";
      EXPECT_TRUE(reissued || restoreFailed || answer.status == "failed" || answer.status == "backup failed");
      if (reissued) {
        EXPECT_TRUE(rawIsNew && raw.matches) << Describe(raw);
      } else if (!restoreFailed) {
        EXPECT_EQ(raw, old) << Describe(raw);
      } else {
        // The kept copy is named, and is there: a backup file, or the
        // old key under its side name.
        ASSERT_FALSE(answer.kept.empty());
        const bool isKey = answer.kept == uaKeyName_ + "/previous";
        EXPECT_TRUE(isKey ? libsecure::keyutils::FindPrivateKey(answer.kept.c_str()) ==
                                libsecure::KeyPresence::kPresent
                          : testing_support::PathExists(answer.kept))
            << answer.kept;
      }
      answers += reissued ? 'r' : restoreFailed ? 'k' : answer.status == "failed" ? 'f' : 'b';

      // The next operation, with room on the disk again.
      if (!flow.ua) {
        const ContextHandle context = CreateContext(kVarnholt, 0);
        tovwin::CString text;
        EXPECT_EQ(tovcert::store::VerifyInstance(context, text, DefaultRetrieveInstancePasswordCb),
                  tovcert::store::kVerifyPassed);
      }
      const Identity now = flow.ua ? UAIdentity() : StoreIdentity(context_);
      EXPECT_TRUE(now.matches) << Describe(now);
      if (reissued) {
        EXPECT_EQ(now, raw) << Describe(now);
      } else {
        EXPECT_EQ(now, old) << Describe(now);
      }
      if (restoreFailed) {
        const bool isKey = answer.kept == uaKeyName_ + "/previous";
        EXPECT_FALSE(isKey ? libsecure::keyutils::FindPrivateKey(answer.kept.c_str()) !=
                                 libsecure::KeyPresence::kAbsent
                           : testing_support::PathExists(answer.kept))
            << answer.kept << " is still there";
      }
      const std::string crl =
          flow.ua ? CUACertInstance(kUAName).CrlFileSpec.str() : context_->GetCrlFileSpec().str();
      EXPECT_EQ(testing_support::PathExists(crl), !reissued);
      after += now == old ? 'o' : now.matches && now.certificate != old.certificate ? 'n' : '?';
      ExpectNothingLeftOver();
      Restore();
    };

    for (unsigned k = 1; k <= generation; ++k) check(k, RunOnFullDisk(flow.run, k));
    if (generation < steps) {
      int up[2];
      int down[2];
      ASSERT_EQ(::pipe(up), 0);
      ASSERT_EQ(::pipe(down), 0);
      std::fflush(nullptr);
      const pid_t server = ::fork();
      if (server == 0) {
        ::close(up[0]);
        ::close(down[1]);
        g_sweep = {generation + 1, steps, down[0]};
        tovplatform::fault::SetStepHook(&SweepAtStep);
        const Answer answer = flow.run();
        // Only the children run past the fork point.
        SendAnswer(up[1], answer);
        ::_exit(0);
      }
      ::close(up[1]);
      ::close(down[0]);
      for (unsigned k = generation + 1; k <= steps; ++k) {
        Answer answer;
        ASSERT_TRUE(ReceiveAnswer(up[0], answer)) << "no answer for step " << k;
        check(k, answer);
        const unsigned char ack = 1;
        ASSERT_EQ(::write(down[1], &ack, 1), 1);
      }
      ::close(up[0]);
      ::close(down[1]);
      int status = 0;
      EXPECT_EQ(::waitpid(server, &status, 0), server);
    }
    std::string names;
    for (Op op : whole.steps) names += std::string(names.empty() ? "" : ", ") + tovplatform::fault::Name(op);
    std::cout << flow.name << ": " << steps << " steps (" << names << ")\n  answers by the step the disk fills at "
              << answers << " (r reissued, f failed, b backup failed, k restore failed)\n  after the next operation "
              << after << " (o old, n new)\n";
  }
}

// An interrupted replacement in a directory someone else may write is left
// as it is: neither a store's context nor an OPC UA instance recovers into
// it (the record and what it keeps aside could have been planted). Once the
// directory is trusted again, the next operation recovers as always.
TEST_F(ReplacementKillTest, NoRecoveryWritesIntoARefusedDirectory) {
  const struct {
    const char* name;
    bool ua;
    std::function<void()> run;
  } flows[] = {
      {"reissue", false,
       [&] {
         (void)tovcert::store::ReissueInstanceCertificate(context_, 86400,
                                                          DefaultRetrieveInstancePasswordCb);
       }},
      {"OPC UA reissue", true,
       [] { (void)tovcert::ua::ReissueUACertificate(kUAName, UACertConfig{kYear}); }},
  };
  const auto hasRecord = [](const std::string& dir) {
    for (const std::string& name : testing_support::NamesBelow(dir)) {
      if (name.ends_with("_replacement.rec")) return true;
    }
    return false;
  };
  for (const auto& flow : flows) {
    SCOPED_TRACE(flow.name);
    Restore();
    const std::string dir = flow.ua ? uaDirectory_ : storage_;
    const Identity old = flow.ua ? UAIdentityAt(uaCertificate_, uaKeyName_) : StoreIdentity(context_);
    // The first kill point that leaves a record behind.
    bool interrupted = false;
    for (unsigned k = 1; k < 64 && !interrupted; ++k) {
      if (!RunChild(flow.run, k).killed) break;
      interrupted = hasRecord(dir);
      if (!interrupted) Restore();
    }
    ASSERT_TRUE(interrupted) << "no kill point left a replacement record";

    const fs::perms usual = fs::status(dir).permissions();
    fs::permissions(dir, usual | fs::perms::group_write | fs::perms::others_write);
    const auto files = testing_support::FilesAndModesBelow(box_.Path("profile"));
    const auto sideKey = libsecure::keyutils::FindPrivateKey((uaKeyName_ + "/previous").c_str());
    const Identity raw = flow.ua ? UAIdentityAt(uaCertificate_, uaKeyName_) : StoreIdentity(context_);
    if (flow.ua) {
      const CUACertInstance refused(kUAName);
      EXPECT_TRUE(refused.CheckDirectories(false).Refused());
    } else {
      EXPECT_EQ(CreateContext(kVarnholt, 0), nullptr);
    }
    EXPECT_EQ(testing_support::FilesAndModesBelow(box_.Path("profile")), files);
    EXPECT_EQ(libsecure::keyutils::FindPrivateKey((uaKeyName_ + "/previous").c_str()), sideKey);
    EXPECT_EQ(flow.ua ? UAIdentityAt(uaCertificate_, uaKeyName_) : StoreIdentity(context_), raw);

    fs::permissions(dir, usual);
    if (flow.ua) {
      const CUACertInstance trusted(kUAName);
    } else {
      EXPECT_NE(CreateContext(kVarnholt, 0), nullptr);
    }
    EXPECT_FALSE(hasRecord(dir));
    const Identity now = flow.ua ? UAIdentity() : StoreIdentity(context_);
    EXPECT_TRUE(now.matches) << Describe(now);
    EXPECT_TRUE(now == old || (now.certificate != old.certificate && now.key != old.key)) << Describe(now);
    ExpectNothingLeftOver();
  }
}

}  // namespace
