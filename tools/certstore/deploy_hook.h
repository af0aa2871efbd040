// The deploy hook: the operator's own command that certstore runs after it
// replaced a certificate, so that the server reloads it (--deploy-hook
// CMD on renew, reissue, import, accept and ua accept).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store_lookup.h"

namespace CLI {
class App;
}

namespace certstore {

// The bound of a hook's run when --deploy-hook-timeout is not given.
inline constexpr std::uint32_t kDefaultDeployHookTimeout = 300;

// DeployHookArgs are --deploy-hook CMD and --deploy-hook-timeout SECONDS.
struct DeployHookArgs {
  std::string hook;
  std::uint32_t hookTimeout = kDefaultDeployHookTimeout;
};

// DeployHookOptions declares --deploy-hook and --deploy-hook-timeout on
// `command`.
void DeployHookOptions(CLI::App& command, DeployHookArgs& args);

// A Deployment is one replaced certificate, as the hook is told of it.
struct Deployment {
  std::string label;                   // the store's label, for the lines certstore prints
  std::string feature;                 // the store's name; "" for an OPC UA instance
  std::optional<std::uint32_t> index;  // the instance index of a store
  std::string uaName;                  // the OPC UA instance's name; "" for a store
  std::string certificate;             // the certificate file
  std::string key;                     // the key file; "" where the key is in the key provider
  std::string oldThumbprint;           // "" when there was no certificate before
  std::string newThumbprint;
};

// RunDeployHook runs `args.hook` through /bin/sh -c, once, for `deployment`
// and waits for it. The hook's environment is certstore's own, without any
// inherited CERTSTORE_* variable, with CERTSTORE_FEATURE, CERTSTORE_INDEX,
// CERTSTORE_UA_NAME, CERTSTORE_CERTIFICATE, CERTSTORE_KEY,
// CERTSTORE_OLD_THUMBPRINT and CERTSTORE_NEW_THUMBPRINT set where they
// apply (unset otherwise); it holds no password or key bytes. Its standard
// input is /dev/null, its standard output and error go to certstore's
// standard error (standard output stays certstore's report). It runs in a
// process group of its own; when it has not ended after
// `args.hookTimeout` seconds the whole group is sent SIGTERM, then
// SIGKILL two seconds later. SIGINT, SIGTERM or SIGHUP sent to certstore
// while the hook runs stops the hook's group the same way, then ends
// certstore with that signal after one line on stderr (the new
// certificate stays). Returns nothing when no hook is given or it
// exited with status 0; otherwise the line that says why it failed ("the
// deploy hook exited with status 3"). It never changes a certificate.
std::optional<std::string> RunDeployHook(const DeployHookArgs& args, const Deployment& deployment);

// StoreDeployment describes the certificate now in store instance `index`
// of `feature`, which replaced the one with `oldThumbprint`.
Deployment StoreDeployment(const tovcert::store::Feature& feature, std::uint32_t index,
                           const std::string& oldThumbprint);

// DeployStore runs the hook for a single-store command once its store
// holds a new certificate (nothing when the thumbprint is still
// `oldThumbprint`: nothing was replaced). A failed hook fails the command
// (exit status 1) with a line that says the new certificate is in place.
void DeployStore(const DeployHookArgs& args, const tovcert::store::Feature& feature, std::uint32_t index,
                 const std::string& oldThumbprint);

// UADeployment describes the certificate now in OPC UA instance `name`
// (its label `label`), which replaced the one with `oldThumbprint`; its
// key is in the key provider, not in a file.
Deployment UADeployment(const std::string& label, const std::string& name, const std::string& oldThumbprint);

// DeployUA runs the hook for ua accept once the instance holds a new
// certificate, as DeployStore does for a store.
void DeployUA(const DeployHookArgs& args, const std::string& label, const std::string& name,
              const std::string& oldThumbprint);

}  // namespace certstore
