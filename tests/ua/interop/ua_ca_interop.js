// Interop check of a CA-issued OPC UA application instance certificate
// with node-opcua, an OPC UA stack of its own.
//
//   node ua_ca_interop.js <work dir> <chain.pem> <key.pem> <application URI>
//                         <ca.pem> <ca.crl> <self-signed.pem>
//
// A node-opcua server on 127.0.0.1 offers Basic256Sha256 with
// SignAndEncrypt only. Its PKI trusts no client certificate, only the CA:
// the CA certificate lies in trusted/certs and issuers/certs, its CRL in
// trusted/crl and issuers/crl, as node-opcua lays out its PKI folders.
// Clients connect:
//   1. the CA-issued certificate (the file holds it and then the CA's) with
//      its key, announcing the given URI: the session must be created and
//      one value read;
//   2. a self-signed certificate for the same key and URI, which no CA
//      vouches for: the server must refuse it and hold it as rejected.
// Every wait is bounded; the process stops the server and the clients it
// made on every path, and a watchdog ends it if stopping hangs.
// Prints one line per check; exit status 0 when all pass, 1 otherwise.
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

startWatchdog();

// The server's PKI before the server reads it: the CA as trusted and as
// issuer, with its CRL in both places.
function layOutServerPki(root, caFile, crlFile) {
  for (const [folder, file, name] of [
    ["trusted/certs", caFile, "site_ca.pem"],
    ["issuers/certs", caFile, "site_ca.pem"],
    ["trusted/crl", crlFile, "site_ca.crl"],
    ["issuers/crl", crlFile, "site_ca.crl"],
  ]) {
    fs.mkdirSync(path.join(root, folder), { recursive: true });
    fs.copyFileSync(file, path.join(root, folder, name));
  }
}

async function main() {
  const [dir, chainFile, keyFile, uri, caFile, crlFile, selfSignedFile] = process.argv.slice(2);
  if (!selfSignedFile) throw new Error("usage: ua_ca_interop.js dir chain key uri ca crl selfSigned");
  let failures = 0;
  const report = (ok, what) => {
    console.log(`${ok ? "PASS" : "FAIL"} ${what}`);
    if (!ok) failures += 1;
  };

  const serverPki = path.join(dir, "server-pki");
  layOutServerPki(serverPki, caFile, crlFile);
  const serverCertificateManager = new OPCUACertificateManager({
    rootFolder: serverPki,
    automaticallyAcceptUnknownCertificate: false,
  });
  await bounded(serverCertificateManager.initialize(), "server PKI");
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
    securityPolicies: [SecurityPolicy.Basic256Sha256],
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

    // 1. The CA-issued certificate with its chain.
    {
      const client = makeClient(dir, serverCertificate, chainFile, keyFile, uri);
      clients.push(client);
      let session = null;
      try {
        session = await openSession(client, url);
        const value = await bounded(
            session.read({ nodeId: "ns=0;i=2258", attributeId: AttributeIds.Value }),
            "reading the server's current time");
        report(value.statusCode === StatusCodes.Good && value.value.value instanceof Date,
               `CA-issued accepted: session with Basic256Sha256 SignAndEncrypt, read ${value.statusCode.name}`);
      } catch (err) {
        report(false, `CA-issued accepted: ${err.message}`);
      } finally {
        await stopClient(client, session);
      }
    }

    // 2. The same key and URI under a self-signed certificate.
    {
      const client = makeClient(dir, serverCertificate, selfSignedFile, keyFile, uri);
      clients.push(client);
      let session = null;
      try {
        session = await openSession(client, url);
        report(false, "self-signed refused: the session was created");
      } catch (err) {
        // The server's verdict, whatever the client makes of the closed
        // channel: its PKI holds the certificate as rejected.
        const other = new X509Certificate(fs.readFileSync(selfSignedFile)).raw;
        const status = await bounded(serverCertificateManager.getCertificateStatus(other),
                                     "the server's verdict").catch((e) => e.message);
        report(status === "rejected",
               `self-signed refused: the server holds it as ${status}; ${err.message.split("\n")[0]}`);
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
