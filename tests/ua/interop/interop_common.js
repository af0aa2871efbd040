// What the node-opcua interop checks share: bounded waits, a watchdog, a
// free port, a SignAndEncrypt client given the server's certificate, and
// how a check run ends.
"use strict";

const net = require("node:net");
const path = require("node:path");
const {
  MessageSecurityMode,
  OPCUACertificateManager,
  OPCUAClient,
  SecurityPolicy,
} = require("node-opcua");

const kStepMs = 30000;      // the longest any single step may take
const kWatchdogMs = 150000; // the whole run, stopping included

// startWatchdog ends the process with a failure if the run, stopping
// included, has not ended in time.
function startWatchdog() {
  const watchdog = setTimeout(() => {
    console.log("FAIL watchdog: the run did not end in time");
    process.exit(1);
  }, kWatchdogMs);
  watchdog.unref();
}

function bounded(promise, what, ms = kStepMs) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// A port that is free on 127.0.0.1 right now.
function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// The servers offer no unsecured endpoint to fetch their certificate from,
// so the client is given it.
function makeClient(dir, serverCertificate, certificateFile, privateKeyFile, applicationUri,
                    securityPolicy = SecurityPolicy.Basic256Sha256) {
  const clientCertificateManager = new OPCUACertificateManager({
    rootFolder: path.join(dir, "client-pki"),
    // Whether the client trusts the server is not what is checked here.
    automaticallyAcceptUnknownCertificate: true,
  });
  return OPCUAClient.create({
    applicationName: "libcert interop client",
    applicationUri,
    certificateFile,
    privateKeyFile,
    clientCertificateManager,
    serverCertificate,
    securityMode: MessageSecurityMode.SignAndEncrypt,
    securityPolicy,
    endpointMustExist: false,
    keepSessionAlive: false,
    requestedSessionTimeout: 20000,
    connectionStrategy: { maxRetry: 0, initialDelay: 100, maxDelay: 200 },
  });
}

async function stopClient(client, session) {
  if (session) await bounded(session.close(), "closing a session").catch(() => {});
  await bounded(client.disconnect(), "disconnecting a client").catch(() => {});
}

// Connects and creates a session; resolves to the session, rejects with
// the error of the step that failed.
async function openSession(client, url) {
  await bounded(client.connect(url), "connecting");
  return bounded(client.createSession(), "creating a session");
}

// runChecks runs `main`, which resolves to its number of failures, and
// ends the process: exit status 0 when none failed, 1 otherwise.
function runChecks(main) {
  main().then(
      (failures) => {
        console.log(failures === 0 ? "ALL PASSED" : `${failures} FAILED`);
        process.exit(failures === 0 ? 0 : 1);
      },
      (err) => {
        console.log(`FAIL ${err && err.stack ? err.stack : err}`);
        process.exit(1);
      });
}

module.exports = { bounded, freePort, makeClient, openSession, runChecks, startWatchdog, stopClient };
