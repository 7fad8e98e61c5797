// Storage worker throughput against cp of the same bytes, in the same run.
//
// Each of three rounds moves the same source file (default 512 MiB) through every contender, one
// after the other, so all of them meet the same machine load:
//   cp               the coreutils copy of the file on the same disk (the baseline)
//   raw TCP          the file over one loopback TCP connection into a file (Node, no HTTP, no hash)
//   raw TCP (kernel) the same with sendfile() on the sending side and 1 MiB recv_into()/write() on
//                    the receiving side (Python around the system calls): this machine's limit
//   upload (node)    multipart upload in 25 MiB parts, two in flight (Node http client), then
//                    multipart/complete; its parts and its complete are also shown apart
//   upload (curl)    the same parts sent by curl, two in flight
//   download (node)  GET /worker/media into a file (Node http client)
//   download (curl)  the same into a file with curl
//   download (curl, no file)  into /dev/null: what the server sends when the client writes nothing
// For every contender it prints the median of the three rounds (seconds, MiB/s, CPU seconds of the
// server and of the client) and the median of its per-round ratio against cp and raw TCP. The
// speed of MD5 on one core (every uploaded byte is hashed for its ETag) is printed as well.
// Usage: TAVLO_LOCALCLOUD_BIN=<binary> node bench/worker_transfer.mjs [MiB] [rounds]
import { spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { pipeline } from 'node:stream/promises';

import { startLocalCloud } from '../tests/js/localcloud_fixture.mjs';

const MIB = 1 << 20;
const PART = 25 * MIB;
const totalMiB = Number(process.argv[2] ?? 512);
const rounds = Number(process.argv[3] ?? 3);
const size = totalMiB * MIB;
const partCount = Math.ceil(size / PART);
const TICK = 100; // clock ticks per second of /proc/<pid>/stat on Linux

function request(url, options, body) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, options, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => resolve({ status: res.statusCode, text: Buffer.concat(chunks).toString() }));
      res.on('error', reject);
    });
    req.on('error', reject);
    if (body instanceof fs.ReadStream) body.pipe(req);
    else req.end(body);
  });
}

async function postJson(url, value) {
  const reply = await request(url, { method: 'POST', headers: { 'content-type': 'application/json' } }, JSON.stringify(value));
  const json = JSON.parse(reply.text);
  if (reply.status !== 200 || json.ok !== true) throw new Error(`${url}: ${reply.status} ${reply.text}`);
  return json;
}

// CPU seconds (user + system) of a process; for ourselves also of the children we waited for (curl).
function cpuSeconds(pid, withChildren = false) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  // fields[0] is field 3 of the file: utime is 14, stime 15, cutime 16, cstime 17.
  let ticks = Number(fields[11]) + Number(fields[12]);
  if (withChildren) ticks += Number(fields[13]) + Number(fields[14]);
  return ticks / TICK;
}

let serverPid = 0;

// Wall and CPU time of one contender.
async function measure(run) {
  const server0 = cpuSeconds(serverPid);
  const client0 = cpuSeconds(process.pid, true);
  const start = process.hrtime.bigint();
  const extra = await run();
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  return {
    seconds, // replaced by a contender that times itself
    serverCpu: cpuSeconds(serverPid) - server0,
    clientCpu: cpuSeconds(process.pid, true) - client0,
    ...(extra ?? {}),
  };
}

function runCommand(command, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    child.stderr.on('data', (chunk) => { err += chunk; });
    child.on('error', reject);
    child.on('close', (code) => (code === 0 ? resolve(out) : reject(new Error(`${command} ${args.join(' ')}: ${code} ${err}`))));
  });
}

// Runs sendPart(1..count) with two in flight, in part order.
async function twoInFlight(count, sendPart) {
  const results = [];
  for (let n = 1; n <= count; n += 2) {
    results.push(...await Promise.all([sendPart(n), ...(n + 1 <= count ? [sendPart(n + 1)] : [])]));
  }
  return results;
}

async function completeUpload(worker, key, uploadId, parts) {
  const start = process.hrtime.bigint();
  await postJson(`${worker}/multipart/complete`, { key, uploadId, parts });
  const completeSeconds = Number(process.hrtime.bigint() - start) / 1e9;
  await postJson(`${worker}/complete`, { key });
  return completeSeconds;
}

async function uploadWithNode(worker, agent, file, key) {
  const { uploadId } = await postJson(`${worker}/multipart/create`, { key, contentType: 'video/mp4' });
  const partsStart = process.hrtime.bigint();
  const parts = await twoInFlight(partCount, async (n) => {
    const start = (n - 1) * PART;
    const length = Math.min(n * PART, size) - start;
    const reply = await request(`${worker}/multipart/upload-part`, {
      method: 'PUT',
      agent,
      headers: {
        'x-tavlo-key': key,
        'x-tavlo-uploadid': uploadId,
        'x-tavlo-partnumber': String(n),
        'content-type': 'video/mp4',
        'content-length': String(length),
      },
    }, fs.createReadStream(file, { start, end: start + length - 1, highWaterMark: MIB }));
    if (reply.status !== 200) throw new Error(`part ${n}: ${reply.status} ${reply.text}`);
    return { partNumber: n, etag: JSON.parse(reply.text).etag };
  });
  const partsSeconds = Number(process.hrtime.bigint() - partsStart) / 1e9;
  const completeSeconds = await completeUpload(worker, key, uploadId, parts);
  return { partsSeconds, completeSeconds };
}

async function uploadWithCurl(worker, partFiles, key) {
  const { uploadId } = await postJson(`${worker}/multipart/create`, { key, contentType: 'video/mp4' });
  const partsStart = process.hrtime.bigint();
  const parts = await twoInFlight(partCount, async (n) => {
    const reply = await runCommand('curl', ['-sS', '--fail-with-body', '-T', partFiles[n - 1],
      '-H', `x-tavlo-key: ${key}`, '-H', `x-tavlo-uploadid: ${uploadId}`, '-H', `x-tavlo-partnumber: ${n}`,
      '-H', 'content-type: video/mp4', '-H', 'expect:', `${worker}/multipart/upload-part`]);
    return { partNumber: n, etag: JSON.parse(reply).etag };
  });
  const partsSeconds = Number(process.hrtime.bigint() - partsStart) / 1e9;
  const completeSeconds = await completeUpload(worker, key, uploadId, parts);
  return { partsSeconds, completeSeconds };
}

function downloadWithNode(worker, key, target) {
  return new Promise((resolve, reject) => {
    http.get(`${worker}/media?key=${encodeURIComponent(key)}`, (res) => {
      if (res.statusCode !== 200) reject(new Error(`download: ${res.statusCode}`));
      pipeline(res, fs.createWriteStream(target, { highWaterMark: MIB })).then(resolve, reject);
    }).on('error', reject);
  });
}

function downloadWithCurl(worker, key, target) {
  return runCommand('curl', ['-sS', '--fail', '-o', target, `${worker}/media?key=${encodeURIComponent(key)}`]);
}

// The same bytes from the file, over one loopback TCP connection, into a file: no HTTP, no hashing.
async function rawTcpCopy(file, target) {
  const server = net.createServer();
  const received = new Promise((resolve, reject) => {
    server.once('connection', (socket) => {
      pipeline(socket, fs.createWriteStream(target, { highWaterMark: MIB })).then(resolve, reject);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const socket = net.connect(server.address().port, '127.0.0.1');
  await new Promise((resolve) => socket.once('connect', resolve));
  await pipeline(fs.createReadStream(file, { highWaterMark: MIB }), socket);
  await received;
  server.close();
}

// The raw copy without a Node stream in the way; returns the seconds the transfer itself took.
const KERNEL_COPY = `
import os, socket, sys, threading, time
source, target = sys.argv[1], sys.argv[2]
listener = socket.create_server(('127.0.0.1', 0))
def send():
    with socket.create_connection(listener.getsockname()) as out, open(source, 'rb') as f:
        out.sendfile(f)
start = time.perf_counter()
sender = threading.Thread(target=send)
sender.start()
conn, _ = listener.accept()
buffer = bytearray(1 << 20)
view = memoryview(buffer)
fd = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
while True:
    got = conn.recv_into(buffer)
    if not got:
        break
    os.write(fd, view[:got])
os.close(fd)
sender.join()
print(time.perf_counter() - start)
`;

async function kernelTcpCopy(file, target) {
  const seconds = Number(await runCommand('python3', ['-c', KERNEL_COPY, file, target]));
  return { seconds };
}

async function fileHash(file) {
  const hash = crypto.createHash('sha256');
  await pipeline(fs.createReadStream(file, { highWaterMark: MIB }), hash);
  return hash.digest('hex');
}

async function expectSame(file, sourceHash, what) {
  if ((await fsp.stat(file)).size !== size || (await fileHash(file)) !== sourceHash) {
    throw new Error(`${what}: the bytes differ from the source`);
  }
}

function md5MibPerSecond() {
  const block = crypto.randomBytes(64 * MIB);
  const hash = crypto.createHash('md5');
  const start = process.hrtime.bigint();
  for (let i = 0; i < 4; i += 1) hash.update(block);
  hash.digest();
  return 256 / (Number(process.hrtime.bigint() - start) / 1e9);
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

const tmp = await fsp.mkdtemp(path.join(os.tmpdir(), 'worker-bench-'));
const cloud = await startLocalCloud({});
serverPid = cloud.process.pid;
try {
  const source = path.join(tmp, 'source.bin');
  const out = fs.createWriteStream(source);
  for (let written = 0; written < size; written += 4 * MIB) {
    if (!out.write(crypto.randomBytes(Math.min(4 * MIB, size - written)))) await new Promise((r) => out.once('drain', r));
  }
  await new Promise((resolve, reject) => out.end((error) => (error ? reject(error) : resolve())));
  // curl sends whole files, so its parts are the source cut into 25 MiB files.
  const partDir = path.join(tmp, 'parts');
  await fsp.mkdir(partDir);
  const partFiles = [];
  {
    const handle = await fsp.open(source, 'r');
    const buffer = Buffer.alloc(PART);
    for (let n = 1; n <= partCount; n += 1) {
      const { bytesRead } = await handle.read(buffer, 0, PART, (n - 1) * PART);
      const file = path.join(partDir, `part${n}`);
      await fsp.writeFile(file, buffer.subarray(0, bytesRead));
      partFiles.push(file);
    }
    await handle.close();
  }
  const sourceHash = await fileHash(source); // also warms the page cache for every contender
  const md5Rate = md5MibPerSecond();

  const agent = new http.Agent({ keepAlive: true, maxSockets: 2 });
  const worker = cloud.workerUrl;
  const results = {};
  const record = (name, value) => {
    (results[name] ??= []).push(value);
    const split = value.partsSeconds === undefined ? ''
      : ` (parts ${value.partsSeconds.toFixed(2)} s, complete ${value.completeSeconds.toFixed(2)} s)`;
    console.log(`  ${name}: ${value.seconds.toFixed(2)} s, cpu server ${value.serverCpu.toFixed(2)} s, client ${value.clientCpu.toFixed(2)} s${split}`);
  };
  for (let round = 0; round < rounds; round += 1) {
    console.log(`round ${round + 1}, load ${os.loadavg()[0].toFixed(2)}`);
    const target = path.join(tmp, 'target.bin');
    record('cp', await measure(async () => {
      const result = spawnSync('cp', [source, target]);
      if (result.status !== 0) throw new Error(`cp failed: ${result.stderr}`);
    }));
    await fsp.rm(target);

    record('raw TCP', await measure(() => rawTcpCopy(source, target)));
    await expectSame(target, sourceHash, 'the raw TCP copy');
    await fsp.rm(target);
    record('raw TCP (kernel)', await measure(() => kernelTcpCopy(source, target)));
    await expectSame(target, sourceHash, 'the raw TCP (kernel) copy');
    await fsp.rm(target);

    const nodeKey = `bench/${round}/node.mp4`;
    record('upload (node)', await measure(() => uploadWithNode(worker, agent, source, nodeKey)));
    const curlKey = `bench/${round}/curl.mp4`;
    record('upload (curl)', await measure(() => uploadWithCurl(worker, partFiles, curlKey)));

    record('download (node)', await measure(() => downloadWithNode(worker, nodeKey, target)));
    await expectSame(target, sourceHash, 'the download (node)');
    await fsp.rm(target);
    record('download (curl)', await measure(() => downloadWithCurl(worker, curlKey, target)));
    await expectSame(target, sourceHash, 'the download (curl)');
    await fsp.rm(target);
    record('download (curl, no file)', await measure(() => downloadWithCurl(worker, nodeKey, '/dev/null')));

    await postJson(`${worker}/delete`, { keys: [nodeKey, curlKey] });
  }
  agent.destroy();

  const cpPerRound = results.cp.map((r) => r.seconds);
  const rawPerRound = results['raw TCP'].map((r) => r.seconds);
  const kernelPerRound = results['raw TCP (kernel)'].map((r) => r.seconds);
  const ratio = (name, baseline) => median(results[name].map((r, i) => baseline[i] / r.seconds));
  const fixed = (value, digits = 2) => value.toFixed(digits);
  console.log(`bytes: ${totalMiB} MiB per transfer, uploads in parts of 25 MiB, 2 in flight; ${rounds} rounds, medians`);
  console.log(`load: ${os.loadavg().map((v) => v.toFixed(2)).join(' ')} (1/5/15 min) on ${os.cpus().length} cores`);
  console.log(`MD5 on one core: ${fixed(md5Rate, 0)} MiB/s (every uploaded byte is hashed once for its ETag)`);
  console.log('contender                  seconds     MiB/s  server-cpu  client-cpu   x cp  x raw TCP  x kernel');
  for (const [name, runs] of Object.entries(results)) {
    const seconds = median(runs.map((r) => r.seconds));
    const line = [
      name.padEnd(25),
      fixed(seconds).padStart(8),
      fixed(totalMiB / seconds, 0).padStart(9),
      fixed(median(runs.map((r) => r.serverCpu))).padStart(11),
      fixed(median(runs.map((r) => r.clientCpu))).padStart(11),
      fixed(ratio(name, cpPerRound), 3).padStart(6),
      fixed(ratio(name, rawPerRound), 3).padStart(10),
      fixed(ratio(name, kernelPerRound), 3).padStart(9),
    ].join(' ');
    console.log(line);
    if (runs[0].partsSeconds !== undefined) {
      const parts = median(runs.map((r) => r.partsSeconds));
      const complete = median(runs.map((r) => r.completeSeconds));
      console.log(`  parts ${fixed(parts)} s (${fixed(totalMiB / parts, 0)} MiB/s), multipart/complete ${fixed(complete)} s`);
    }
  }
  console.log(`ratio upload/cp:   ${fixed(ratio('upload (node)', cpPerRound), 3)} (node), ${fixed(ratio('upload (curl)', cpPerRound), 3)} (curl); target 0.5`);
  console.log(`ratio download/cp: ${fixed(ratio('download (node)', cpPerRound), 3)} (node), ${fixed(ratio('download (curl)', cpPerRound), 3)} (curl); target 0.8`);
  console.log(`ratio upload/raw TCP:   ${fixed(ratio('upload (node)', rawPerRound), 3)} (node), ${fixed(ratio('upload (curl)', rawPerRound), 3)} (curl)`);
  console.log(`ratio download/raw TCP: ${fixed(ratio('download (node)', rawPerRound), 3)} (node), ${fixed(ratio('download (curl)', rawPerRound), 3)} (curl)`);
  console.log(`ratio upload/raw TCP (kernel):   ${fixed(ratio('upload (node)', kernelPerRound), 3)} (node), ${fixed(ratio('upload (curl)', kernelPerRound), 3)} (curl)`);
  console.log(`ratio download/raw TCP (kernel): ${fixed(ratio('download (node)', kernelPerRound), 3)} (node), ${fixed(ratio('download (curl)', kernelPerRound), 3)} (curl)`);
} finally {
  await cloud.stop();
  await fsp.rm(tmp, { recursive: true, force: true });
}
