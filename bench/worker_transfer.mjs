// Moves 512 MiB through the storage worker (multipart upload in 25 MiB parts, two in flight, then
// one download) and copies the same file with cp on the same disk, and sends the same bytes over
// a raw loopback TCP connection into a file (this machine's limit for a transfer); prints
// throughput ratios against both.
// Usage: TAVLO_LOCALCLOUD_BIN=<binary> node bench/worker_transfer.mjs [MiB]
import { spawnSync } from 'node:child_process';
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
const size = totalMiB * MIB;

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

async function timed(run) {
  const start = process.hrtime.bigint();
  await run();
  return Number(process.hrtime.bigint() - start) / 1e9;
}

async function upload(worker, agent, file, key) {
  const { uploadId } = await postJson(`${worker}/multipart/create`, { key, contentType: 'video/mp4' });
  const count = Math.ceil(size / PART);
  const parts = [];
  const sendPart = async (n) => {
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
    parts.push({ partNumber: n, etag: JSON.parse(reply.text).etag });
  };
  for (let n = 1; n <= count; n += 2) {
    await Promise.all([sendPart(n), ...(n + 1 <= count ? [sendPart(n + 1)] : [])]);
  }
  parts.sort((a, b) => a.partNumber - b.partNumber);
  const completeSeconds = await timed(() => postJson(`${worker}/multipart/complete`, { key, uploadId, parts }));
  await postJson(`${worker}/complete`, { key });
  return completeSeconds;
}

function download(worker, key, target) {
  return new Promise((resolve, reject) => {
    http.get(`${worker}/media?key=${encodeURIComponent(key)}`, (res) => {
      if (res.statusCode !== 200) reject(new Error(`download: ${res.statusCode}`));
      pipeline(res, fs.createWriteStream(target, { highWaterMark: MIB })).then(resolve, reject);
    }).on('error', reject);
  });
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

async function fileHash(file) {
  const hash = crypto.createHash('sha256');
  await pipeline(fs.createReadStream(file), hash);
  return hash.digest('hex');
}

const tmp = await fsp.mkdtemp(path.join(os.tmpdir(), 'worker-bench-'));
const cloud = await startLocalCloud({});
try {
  const source = path.join(tmp, 'source.bin');
  const out = fs.createWriteStream(source);
  for (let written = 0; written < size; written += 4 * MIB) {
    if (!out.write(crypto.randomBytes(Math.min(4 * MIB, size - written)))) await new Promise((r) => out.once('drain', r));
  }
  await new Promise((resolve, reject) => out.end((error) => (error ? reject(error) : resolve())));
  const sourceHash = await fileHash(source); // also warms the page cache for every contender

  const copies = [];
  for (let i = 0; i < 2; i += 1) {
    const target = path.join(tmp, `copy${i}.bin`);
    copies.push(await timed(async () => {
      const result = spawnSync('cp', [source, target]);
      if (result.status !== 0) throw new Error(`cp failed: ${result.stderr}`);
    }));
    await fsp.rm(target);
  }
  const cpSeconds = Math.min(...copies);

  const raws = [];
  for (let i = 0; i < 2; i += 1) {
    const target = path.join(tmp, `raw${i}.bin`);
    raws.push(await timed(() => rawTcpCopy(source, target)));
    if ((await fsp.stat(target)).size !== size) throw new Error('the raw TCP copy lost bytes');
    await fsp.rm(target);
  }
  const rawSeconds = Math.min(...raws);

  const agent = new http.Agent({ keepAlive: true, maxSockets: 2 });
  const key = `bench/${Date.now()}/big.mp4`;
  let completeSeconds = 0;
  const uploadSeconds = await timed(async () => { completeSeconds = await upload(cloud.workerUrl, agent, source, key); });
  const target = path.join(tmp, 'downloaded.bin');
  const downloadSeconds = await timed(() => download(cloud.workerUrl, key, target));
  agent.destroy();
  if ((await fsp.stat(target)).size !== size || (await fileHash(target)) !== sourceHash) {
    throw new Error('downloaded bytes differ from the source');
  }

  const rate = (seconds) => (totalMiB / seconds).toFixed(1);
  console.log(`bytes: ${totalMiB} MiB, parts of 25 MiB, 2 in flight`);
  console.log(`cp:       ${cpSeconds.toFixed(2)} s  ${rate(cpSeconds)} MiB/s`);
  console.log(`upload:   ${uploadSeconds.toFixed(2)} s  ${rate(uploadSeconds)} MiB/s (multipart/complete ${completeSeconds.toFixed(2)} s)`);
  console.log(`download: ${downloadSeconds.toFixed(2)} s  ${rate(downloadSeconds)} MiB/s`);
  console.log(`raw TCP:  ${rawSeconds.toFixed(2)} s  ${rate(rawSeconds)} MiB/s (loopback socket into a file)`);
  console.log(`ratio upload/cp:   ${(cpSeconds / uploadSeconds).toFixed(3)}`);
  console.log(`ratio download/cp: ${(cpSeconds / downloadSeconds).toFixed(3)}`);
  console.log(`ratio upload/raw TCP:   ${(rawSeconds / uploadSeconds).toFixed(3)}`);
  console.log(`ratio download/raw TCP: ${(rawSeconds / downloadSeconds).toFixed(3)}`);
} finally {
  await cloud.stop();
  await fsp.rm(tmp, { recursive: true, force: true });
}
