// Interop check of an OPC UA application instance certificate with
// node-opcua, an OPC UA stack of its own.
//
//   node ua_interop.js <work dir> <cert.pem> <key.pem> <application URI>
//                      <untrusted cert.pem> <untrusted key.pem>
//
// A node-opcua server on 127.0.0.1 offers Basic256Sha256 and
// Aes128_Sha256_RsaOaep, with SignAndEncrypt only, and trusts exactly one
// client certificate, the one given. Clients connect:
//   1. the given certificate and key, announcing the given URI, once under
//      each policy: the session must be created and one value read;
//   2. the same certificate, announcing another URI: the server's URI check
//      must refuse the session (BadCertificateUriInvalid);
//   3. another certificate with the same URI that the server does not
//      trust: the secure channel must be refused, and the server's PKI
//      must hold that certificate as rejected.
// Every wait is bounded; the process stops the server and the clients it
// made on every path, and a watchdog ends it if stopping hangs.
// Prints one line per check; exit status 0 when all pass, 1 otherwise.
//
// node-opcua is pinned to 2.158.0 with its dependencies as they were
// published then (npm install --package-lock-only --before=2025-11-11), the
// last release whose whole tree runs on Node 18, Debian 12's: later ones
// and their dependencies (hexy 0.4, an ES module; @peculiar/x509 from
// 1.14.2; @ster5/global-mutex 3) need Node 20 or later.
"use strict";

const { X509Certificate } = require("node:crypto");
const fs = require("node:fs");
const path = require("node:path");
const {
  AttributeIds,
  MessageSecurityMode,
  OPCUACertificateManager,
  OPCUAServer,
  RegisterServerMethod,
  SecurityPolicy,
  StatusCodes,
} = require("node-opcua");
const {
  bounded, freePort, makeClient, openSession, runChecks, startWatchdog, stopClient,
} = require("./interop_common");

const kPolicies = [SecurityPolicy.Basic256Sha256, SecurityPolicy.Aes128_Sha256_RsaOaep];
startWatchdog();

async function main() {
  const [dir, certFile, keyFile, uri, otherCertFile, otherKeyFile] = process.argv.slice(2);
  if (!otherKeyFile) throw new Error("usage: ua_interop.js dir cert key uri otherCert otherKey");
  let failures = 0;
  const report = (ok, what) => {
    console.log(`${ok ? "PASS" : "FAIL"} ${what}`);
    if (!ok) failures += 1;
  };

  const serverCertificateManager = new OPCUACertificateManager({
    rootFolder: path.join(dir, "server-pki"),
    automaticallyAcceptUnknownCertificate: false,
  });
  await bounded(serverCertificateManager.initialize(), "server PKI");
  await bounded(serverCertificateManager.trustCertificate(new X509Certificate(fs.readFileSync(certFile)).raw),
                "trusting the client certificate");

  // Given, so that the server keeps nothing in the user's default PKI.
  const userCertificateManager = new OPCUACertificateManager({
    rootFolder: path.join(dir, "user-pki"),
    automaticallyAcceptUnknownCertificate: false,
  });
  await bounded(userCertificateManager.initialize(), "user PKI");

  const port = await freePort();
  const server = new OPCUAServer({
    port,
    host: "127.0.0.1",
    hostname: "127.0.0.1",
    securityPolicies: kPolicies,
    securityModes: [MessageSecurityMode.SignAndEncrypt],
    allowAnonymous: true,
    serverCertificateManager,
    userCertificateManager,
    registerServerMethod: RegisterServerMethod.HIDDEN,
    disableDiscovery: true,
  });
  const clients = [];
  try {
    await bounded(server.initialize(), "server initialisation", 60000);
    await bounded(server.start(), "server start");
    const url = `opc.tcp://127.0.0.1:${port}`;
    const serverCertificate = server.getCertificate();

    // 1. The certificate under test, with its own application URI, under
    // each security policy the server offers.
    for (const policy of kPolicies) {
      const name = policy.split("#")[1];
      const client = makeClient(dir, serverCertificate, certFile, keyFile, uri, policy);
      clients.push(client);
      let session = null;
      try {
        session = await openSession(client, url);
        const value = await bounded(
            session.read({ nodeId: "ns=0;i=2258", attributeId: AttributeIds.Value }),
            "reading the server's current time");
        report(value.statusCode === StatusCodes.Good && value.value.value instanceof Date,
               `accepted: session with ${name} SignAndEncrypt, read ${value.statusCode.name}`);
      } catch (err) {
        report(false, `accepted with ${name}: ${err.message}`);
      } finally {
        await stopClient(client, session);
      }
    }

    // 2. The same certificate, announcing another application URI. This
    // client announces the URI it finds in its certificate, so the method
    // that supplies it is replaced, as a misconfigured application would.
    {
      const client = makeClient(dir, serverCertificate, certFile, keyFile, uri);
      clients.push(client);
      const otherUri = `${uri}-other`;
      client._getApplicationUri = () => otherUri;
      let session = null;
      try {
        session = await openSession(client, url);
        report(false, "wrong URI refused: the session was created");
      } catch (err) {
        report(/BadCertificateUriInvalid/.test(err.message),
               `wrong URI refused: ${err.message.split("\n")[0]}`);
      } finally {
        await stopClient(client, session);
      }
    }

    // 3. A certificate the server does not trust.
    {
      const client = makeClient(dir, serverCertificate, otherCertFile, otherKeyFile, uri);
      clients.push(client);
      let session = null;
      try {
        session = await openSession(client, url);
        report(false, "untrusted certificate refused: the session was created");
      } catch (err) {
        // The server's verdict, whatever the client makes of the closed
        // channel (some releases report only that the server closed it):
        // its PKI holds the certificate as rejected.
        const other = new X509Certificate(fs.readFileSync(otherCertFile)).raw;
        const status = await bounded(serverCertificateManager.getCertificateStatus(other),
                                     "the server's verdict").catch((e) => e.message);
        report(status === "rejected",
               `untrusted certificate refused: the server holds it as ${status}; ` +
                   err.message.split("\n")[0]);
      } finally {
        await stopClient(client, session);
      }
    }
  } finally {
    await bounded(server.shutdown(0), "server shutdown").catch((err) => {
      console.log(`FAIL ${err.message}`);
      failures += 1;
    });
    for (const client of clients) {
      await bounded(client.clientCertificateManager.dispose(), "client PKI").catch(() => {});
    }
    await bounded(serverCertificateManager.dispose(), "server PKI").catch(() => {});
    await bounded(userCertificateManager.dispose(), "user PKI").catch(() => {});
  }
  return failures;
}

runChecks(main);
