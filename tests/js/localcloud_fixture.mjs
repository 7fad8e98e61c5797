// Starts a real tavlo_localcloud (with its own PostgreSQL cluster) in a temporary folder.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { createClient } from '@supabase/supabase-js';
import WebSocket from 'ws';

const here = path.dirname(fileURLToPath(import.meta.url));

export function localCloudBinary() {
  return process.env.TAVLO_LOCALCLOUD_BIN
    || path.resolve(here, '../../build/default/localcloud/tavlo_localcloud');
}

const READY = /^localcloud ready (\S+)$/m;

// Runs the server until its ready line; `dataDir` reuses a folder (for restart tests) and then
// stop() leaves it in place unless `removeDataDir` is set.
export async function startLocalCloud({
  testFaults = false,
  confirmSignups = false,
  dataDir = null,
  extraArgs = [],
  launcher = [], // a command that runs the server, e.g. ['prlimit', '--nofile=256:256', '--']
  readyTimeoutMs = 60_000,
} = {}) {
  const binary = localCloudBinary();
  if (!fs.existsSync(binary)) {
    throw new Error(`tavlo_localcloud not found at ${binary}; build it or set TAVLO_LOCALCLOUD_BIN`);
  }
  const ownsDataDir = !dataDir;
  const dir = dataDir ?? await fsp.mkdtemp(path.join(os.tmpdir(), 'localcloud-'));
  // --exit-with-parent: a test process killed outright still takes its server down with it.
  const args = ['serve', '--data-dir', dir, '--port', '0', '--exit-with-parent'];
  if (testFaults) args.push('--test-faults');
  if (confirmSignups) args.push('--confirm-signups');
  args.push(...extraArgs);

  const command = launcher.length ? launcher[0] : binary;
  const commandArgs = launcher.length ? [...launcher.slice(1), binary, ...args] : args;
  const child = spawn(command, commandArgs, { stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  child.stdout.setEncoding('utf8');
  // A test process that dies must not leave a server (and its PostgreSQL) behind.
  const killOnExit = () => child.kill('SIGTERM');
  process.once('exit', killOnExit);
  const exited = new Promise((resolve) => {
    child.once('exit', (code, signal) => {
      process.removeListener('exit', killOnExit);
      resolve({ code, signal });
    });
  });

  let url;
  try {
    url = await new Promise((resolve, reject) => {
      const timer = setTimeout(
        () => reject(new Error(`tavlo_localcloud was not ready after ${readyTimeoutMs} ms`)),
        readyTimeoutMs,
      );
      child.stdout.on('data', (chunk) => {
        stdout += chunk;
        const match = READY.exec(stdout);
        if (match) {
          clearTimeout(timer);
          resolve(match[1]);
        }
      });
      child.once('error', (error) => { clearTimeout(timer); reject(error); });
      exited.then(({ code, signal }) => {
        clearTimeout(timer);
        reject(new Error(`tavlo_localcloud exited before it was ready (code ${code}, signal ${signal})`));
      });
    });
  } catch (error) {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      await exited;
    }
    if (ownsDataDir) await fsp.rm(dir, { recursive: true, force: true });
    error.message += `\n--- stderr ---\n${stderr}`;
    throw error;
  }

  const config = JSON.parse(await fsp.readFile(path.join(dir, 'client.json'), 'utf8'));

  async function faultRequest(method, suffix, body) {
    const response = await fetch(`${url}/__faults${suffix}`, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`${method} /__faults${suffix} answered ${response.status}: ${text}`);
    return text ? JSON.parse(text) : null;
  }

  let stopped = null;
  return {
    url,
    anonKey: config.anon_key,
    serviceRoleKey: config.service_role_key,
    workerUrl: config.worker_url,
    dataDir: dir,
    config,
    process: child,
    stdout: () => stdout,
    stderr: () => stderr,
    exited,
    faults: {
      set: (rule) => faultRequest('POST', '', rule),
      clear: () => faultRequest('DELETE', ''),
      log: () => faultRequest('GET', '/log'),
    },
    // SIGTERM, wait for the exit, then remove the data folder (unless it was passed in).
    stop({ removeDataDir = ownsDataDir } = {}) {
      stopped ??= (async () => {
        if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
        const result = await exited;
        if (removeDataDir) await fsp.rm(dir, { recursive: true, force: true });
        return result;
      })();
      return stopped;
    },
  };
}

// A supabase-js client for the cloud; `key` picks another key (e.g. cloud.serviceRoleKey).
export function clientFor(cloud, { key, auth, ...options } = {}) {
  return createClient(cloud.url, key ?? cloud.anonKey, {
    ...options,
    auth: { persistSession: false, autoRefreshToken: false, ...(auth ?? {}) },
    // Node 20 has no global WebSocket.
    realtime: { transport: WebSocket, ...(options.realtime ?? {}) },
  });
}
