// The hook is a child in a process group of its own, so that a hook that
// runs out of time is stopped with everything it started. Its environment
// is built before the fork: between fork and exec the child only calls
// functions that are safe there.
#include "deploy_hook.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "certificate_description.h"
#include "counted.h"
#include "ending_signals.h"
#include "number_check.h"
#include "platform/files.h"
#include "session.h"
#include "platform/ssl/certificate.h"
#include "store/context.h"
#include "ua/ua_cert_instance.h"

extern char** environ;

namespace certstore {

namespace {

constexpr char kPrefix[] = "CERTSTORE_";
constexpr auto kPoll = std::chrono::milliseconds(10);
constexpr auto kGrace = std::chrono::seconds(2);

// Environment is certstore's environment for the hook: inherited
// CERTSTORE_* variables dropped (a stale one would describe another
// certificate), the deployment's own added.
std::vector<std::string> Environment(const Deployment& deployment) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    if (std::strncmp(*entry, kPrefix, sizeof kPrefix - 1) != 0) entries.emplace_back(*entry);
  auto set = [&entries](const char* name, const std::string& value) {
    if (!value.empty()) entries.push_back(std::string(kPrefix) + name + "=" + value);
  };
  set("FEATURE", deployment.feature);
  set("INDEX", deployment.index ? std::to_string(*deployment.index) : std::string());
  set("UA_NAME", deployment.uaName);
  set("CERTIFICATE", deployment.certificate);
  set("KEY", deployment.key);
  set("OLD_THUMBPRINT", deployment.oldThumbprint);
  set("NEW_THUMBPRINT", deployment.newThumbprint);
  return entries;
}

// Reap waits until `pid` has ended or `until` has passed; true with its
// wait status when it ended.
bool Reap(pid_t pid, std::chrono::steady_clock::time_point until, int& status) {
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) {
      status = 0;
      return true;  // not our child any more: nothing left to wait for
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(kPoll);
  }
}

std::string Seconds(std::uint32_t seconds) {
  return Counted(seconds, "second");
}

// The ending signal caught while the hook runs, 0 while none is. The hook
// runs in a group of its own, which a Ctrl-C on the terminal does not
// reach, so certstore passes the word on before it ends.
volatile std::sig_atomic_t endingSignal = 0;

extern "C" void NoteEndingSignal(int signal) { endingSignal = signal; }

// Reap waits until `pid` has ended, `until` has passed or an ending signal
// was caught; true with its wait status when it ended.
bool ReapUnlessEnded(pid_t pid, std::chrono::steady_clock::time_point until, int& status) {
  for (;;) {
    if (Reap(pid, std::min(until, std::chrono::steady_clock::now() + kPoll), status)) return true;
    if (endingSignal != 0 || std::chrono::steady_clock::now() >= until) return false;
  }
}

// Stop ends the hook's whole group: SIGTERM, then SIGKILL after the grace
// period for what ignored it, and reaps the hook.
void Stop(pid_t pid, int& status) {
  ::kill(-pid, SIGTERM);
  Reap(pid, std::chrono::steady_clock::now() + kGrace, status);
  ::kill(-pid, SIGKILL);
  Reap(pid, std::chrono::steady_clock::time_point::max(), status);
}

}  // namespace

void DeployHookOptions(CLI::App& command, DeployHookArgs& args) {
  command.add_option("--deploy-hook", args.hook,
                     "Run CMD (through /bin/sh -c) once for each replaced certificate; its environment "
                     "names it in CERTSTORE_* variables")
      ->type_name("CMD");
  command.add_option("--deploy-hook-timeout", args.hookTimeout,
                     "Stop the deploy hook after SECONDS seconds: 1 to 86400 (default " +
                         std::to_string(kDefaultDeployHookTimeout) + ")")
      ->type_name("SECONDS")
      ->transform(WholeNumber(1, 86400));
}

std::optional<std::string> RunDeployHook(const DeployHookArgs& args, const Deployment& deployment) {
  if (args.hook.empty()) return std::nullopt;
  std::vector<std::string> environment = Environment(deployment);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string shell = "/bin/sh";
  std::string flag = "-c";
  std::string hook = args.hook;
  char* argv[] = {shell.data(), flag.data(), hook.data(), nullptr};

  // Whatever certstore printed so far comes before the hook's lines.
  std::fflush(stdout);
  std::fflush(stderr);
  endingSignal = 0;
  const CaughtSignals noted({SIGINT, SIGTERM, SIGHUP}, NoteEndingSignal);
  const pid_t pid = ::fork();
  if (pid < 0) return std::string("the deploy hook could not be started: ") + std::strerror(errno);
  if (pid == 0) {
    ::setpgid(0, 0);
    // certstore ignores SIGPIPE for itself; the hook and what it runs get
    // the usual disposition (an ignored signal stays ignored across exec).
    struct sigaction usual {};
    usual.sa_handler = SIG_DFL;
    ::sigemptyset(&usual.sa_mask);
    ::sigaction(SIGPIPE, &usual, nullptr);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) ::_exit(126);
    ::close_range(3, ~0u, 0);
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  // Set from both sides, so that the group exists whichever runs first.
  ::setpgid(pid, pid);

  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(args.hookTimeout);
  const bool finished = ReapUnlessEnded(pid, deadline, status);
  if (!finished) Stop(pid, status);
  if (const int signal = endingSignal; signal != 0) {
    // The certificate is in place already; certstore ends as it was told
    // to, leaving no hook behind.
    std::cerr << "certstore: " << deployment.label << ": ended by signal " << signal
              << (finished ? " as the deploy hook ended" : " while the deploy hook ran; the hook was stopped")
              << "; the new certificate " << deployment.newThumbprint << " is in place" << std::endl;
    EndBySignal(signal);
  }
  if (!finished) return "the deploy hook did not finish within " + Seconds(args.hookTimeout) + " and was stopped";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  if (WIFSIGNALED(status)) return "the deploy hook was ended by signal " + std::to_string(WTERMSIG(status));
  return "the deploy hook exited with status " + std::to_string(WEXITSTATUS(status));
}

Deployment StoreDeployment(const tovcert::store::Feature& feature, std::uint32_t index,
                           const std::string& oldThumbprint) {
  const tovcert::store::ContextHandle context = Context(feature, index);
  Deployment deployment;
  deployment.label = StoreLabel(feature, index);
  deployment.feature = feature.Name.str();
  deployment.index = index;
  deployment.certificate = context->GetInstanceCertificateFileSpec().str();
  const std::string key = context->GetInstanceCertificatePrivateKeyFileSpec().str();
  if (tovplatform::FileExists(key.c_str())) deployment.key = key;
  deployment.oldThumbprint = oldThumbprint;
  deployment.newThumbprint = ThumbprintOf(context);
  return deployment;
}

void DeployStore(const DeployHookArgs& args, const tovcert::store::Feature& feature, std::uint32_t index,
                 const std::string& oldThumbprint) {
  if (args.hook.empty()) return;
  const Deployment deployment = StoreDeployment(feature, index, oldThumbprint);
  if (deployment.newThumbprint == oldThumbprint) return;
  if (const std::optional<std::string> failure = RunDeployHook(args, deployment))
    Failed(deployment.label + ": " + *failure + "; the new certificate " + deployment.newThumbprint + " is in place");
}

Deployment UADeployment(const std::string& label, const std::string& name, const std::string& oldThumbprint) {
  const tovcert::ua::CUACertInstance instance(name.c_str());
  Deployment deployment;
  deployment.label = label;
  deployment.uaName = name;
  deployment.certificate = instance.CertificateFileSpec.str();
  deployment.oldThumbprint = oldThumbprint;
  tovssl::CCertificate certificate;
  if (certificate.Import(instance.CertificateFileSpec.c_str())) deployment.newThumbprint = Thumbprint(certificate);
  return deployment;
}

void DeployUA(const DeployHookArgs& args, const std::string& label, const std::string& name,
              const std::string& oldThumbprint) {
  if (args.hook.empty()) return;
  const Deployment deployment = UADeployment(label, name, oldThumbprint);
  if (deployment.newThumbprint == oldThumbprint) return;
  if (const std::optional<std::string> failure = RunDeployHook(args, deployment))
    Failed(deployment.label + ": " + *failure + "; the new certificate " + deployment.newThumbprint + " is in place");
}

}  // namespace certstore
