// The storage worker under /worker: presigned and proxied uploads, multipart uploads, downloads
// with Range, deletion, listing and key validation, against a real tavlo_localcloud.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { startLocalCloud } from './localcloud_fixture.mjs';

const PART = 26_214_400;

let cloud;
let worker;
let tmp;

before(async () => {
  cloud = await startLocalCloud({});
  worker = cloud.workerUrl;
  tmp = await fsp.mkdtemp(path.join(os.tmpdir(), 'worker-test-'));
});

after(async () => {
  await cloud?.stop();
  if (tmp) await fsp.rm(tmp, { recursive: true, force: true });
});

async function postJson(endpoint, body) {
  const response = await fetch(worker + endpoint, {
    method: 'POST',
    headers: { 'content-type': 'application/json', accept: 'application/json' },
    body: JSON.stringify(body),
  });
  const text = await response.text();
  let json = null;
  try { json = JSON.parse(text); } catch { /* not JSON */ }
  return { status: response.status, json, text };
}

async function presign(key, expiresIn = 3600) {
  const reply = await postJson('/presign-put', { key, expiresIn });
  assert.equal(reply.status, 200, reply.text);
  assert.equal(reply.json.ok, true);
  assert.ok(reply.json.putUrl.startsWith(worker + '/object?'), reply.json.putUrl);
  return reply.json.putUrl;
}

async function signedPut(putUrl, bytes, headers = {}) {
  const response = await fetch(putUrl, {
    method: 'PUT',
    headers: { 'x-amz-content-sha256': 'UNSIGNED-PAYLOAD', 'content-type': 'application/octet-stream', ...headers },
    body: bytes,
    redirect: 'manual',
  });
  return { status: response.status, text: await response.text() };
}

async function putObject(key, bytes) {
  const reply = await signedPut(await presign(key), bytes);
  assert.equal(reply.status, 200, `${key}: ${reply.text}`);
}

async function getBytes(key, headers = {}) {
  const response = await fetch(`${worker}/media?key=${encodeURIComponent(key)}`, { headers });
  return { status: response.status, headers: response.headers, bytes: Buffer.from(await response.arrayBuffer()) };
}

async function exists(key) {
  return (await postJson('/complete', { key })).status === 200;
}

function sha256(bytes) {
  return crypto.createHash('sha256').update(bytes).digest('hex');
}

describe('multipart upload', () => {
  it('stores 60 MiB sent as 25 MiB + 25 MiB + 10 MiB parts, two in flight, and serves the same bytes', async () => {
    const key = 'tavlo/f1/raw/2024-05-01/big_1714.mp4';
    const sizes = [PART, PART, 10_485_760];
    const file = path.join(tmp, 'big.bin');
    const sourceHash = crypto.createHash('sha256');
    {
      const out = fs.createWriteStream(file);
      for (let written = 0; written < PART * 2 + 10_485_760; written += 4 << 20) {
        const chunk = crypto.randomBytes(4 << 20);
        sourceHash.update(chunk);
        if (!out.write(chunk)) await new Promise((resolve) => out.once('drain', resolve));
      }
      await new Promise((resolve, reject) => out.end((error) => (error ? reject(error) : resolve())));
    }
    const expectedHash = sourceHash.digest('hex');

    const created = await postJson('/multipart/create', { key, contentType: 'video/mp4' });
    assert.equal(created.status, 200, created.text);
    const uploadId = String(created.json.uploadId).trim();
    assert.ok(uploadId.length > 0);

    const handle = await fsp.open(file, 'r');
    const uploadPart = async (n) => {
      const bytes = Buffer.alloc(sizes[n - 1]);
      await handle.read(bytes, 0, bytes.length, (n - 1) * PART);
      const response = await fetch(`${worker}/multipart/upload-part`, {
        method: 'PUT',
        headers: {
          'x-tavlo-key': key,
          'x-tavlo-uploadid': uploadId,
          'x-tavlo-partnumber': String(n),
          'content-type': 'video/mp4',
        },
        body: bytes,
      });
      const json = await response.json();
      assert.equal(response.status, 200, JSON.stringify(json));
      assert.equal(json.ok, true);
      assert.equal(json.etag, crypto.createHash('md5').update(bytes).digest('hex'));
      return { partNumber: n, etag: json.etag };
    };
    let parts;
    try {
      parts = [...(await Promise.all([uploadPart(1), uploadPart(2)])), await uploadPart(3)];
    } finally {
      await handle.close();
    }

    assert.equal(await exists(key), false, 'the object must not exist before multipart/complete');
    const completed = await postJson('/multipart/complete', { key, uploadId, parts });
    assert.equal(completed.status, 200, completed.text);
    assert.equal(completed.json.ok, true);
    assert.equal(completed.json.size, PART * 2 + 10_485_760);
    assert.match(completed.json.etag, /^[0-9a-f]{32}-3$/);
    assert.equal((await postJson('/complete', { key })).json.ok, true);

    const head = await fetch(`${worker}/media?key=${encodeURIComponent(key)}`, { method: 'HEAD' });
    assert.equal(head.status, 200);
    assert.equal(head.headers.get('content-length'), String(PART * 2 + 10_485_760));
    assert.equal(head.headers.get('content-type'), 'video/mp4');

    const response = await fetch(`${worker}/media?key=${encodeURIComponent(key)}`);
    assert.equal(response.status, 200);
    const downloaded = crypto.createHash('sha256');
    for await (const chunk of response.body) downloaded.update(chunk);
    assert.equal(downloaded.digest('hex'), expectedHash);

    // The parts were consumed by the completion.
    const again = await postJson('/multipart/complete', { key, uploadId, parts });
    assert.equal(again.status, 404, again.text);
    await fsp.rm(file);
  });

  it('leaves nothing of a part cut off mid-body', async () => {
    const key = 'tavlo/f1/raw/2024-05-01/cut-part.mp4';
    const created = await postJson('/multipart/create', { key, contentType: 'video/mp4' });
    assert.equal(created.status, 200, created.text);
    const { uploadId } = created.json;
    const target = new URL(worker);
    await new Promise((resolve) => {
      const socket = net.connect(Number(target.port), target.hostname, () => {
        socket.write(
          `PUT /worker/multipart/upload-part HTTP/1.1\r\nhost: ${target.host}\r\nx-tavlo-key: ${key}\r\n` +
            `x-tavlo-uploadid: ${uploadId}\r\nx-tavlo-partnumber: 1\r\ncontent-length: 4194304\r\n\r\n`,
        );
        socket.write(Buffer.alloc(1_500_000, 3), () => socket.destroy());
      });
      socket.on('close', resolve);
      socket.on('error', resolve);
    });
    // The part never became one: completing with it is refused and its folder holds no part 1.
    const uploadDir = path.join(cloud.dataDir, 'objects', '.multipart', uploadId);
    const completed = await postJson('/multipart/complete', { key, uploadId, parts: [{ partNumber: 1, etag: 'x' }] });
    assert.equal(completed.status, 400, completed.text);
    assert.deepEqual(fs.readdirSync(uploadDir).filter((name) => name.startsWith('1.')), []);
    assert.equal(await exists(key), false);
  });

  it('refuses completions and parts that do not match the upload', async () => {
    const key = 'tavlo/f1/raw/2024-05-01/parts.mp4';
    const created = await postJson('/multipart/create', { key, contentType: 'video/mp4' });
    const uploadId = created.json.uploadId;
    const put = async (headers, body) => {
      const response = await fetch(`${worker}/multipart/upload-part`, { method: 'PUT', headers, body });
      return { status: response.status, json: await response.json().catch(() => null) };
    };
    const base = { 'x-tavlo-key': key, 'x-tavlo-uploadid': uploadId };
    const one = await put({ ...base, 'x-tavlo-partnumber': '1' }, Buffer.from('first part '));
    const two = await put({ ...base, 'x-tavlo-partnumber': '2' }, Buffer.from('second part'));
    assert.equal(one.status, 200);
    assert.equal(two.status, 200);

    const refusedParts = [
      { name: 'unknown upload id', headers: { ...base, 'x-tavlo-uploadid': 'nope', 'x-tavlo-partnumber': '1' }, status: 404 },
      { name: 'upload id with a path', headers: { ...base, 'x-tavlo-uploadid': '../x', 'x-tavlo-partnumber': '1' }, status: 400 },
      { name: 'another key', headers: { ...base, 'x-tavlo-key': 'tavlo/f1/raw/other.mp4', 'x-tavlo-partnumber': '1' }, status: 400 },
      { name: 'part number 0', headers: { ...base, 'x-tavlo-partnumber': '0' }, status: 400 },
      { name: 'part number text', headers: { ...base, 'x-tavlo-partnumber': 'one' }, status: 400 },
      { name: 'part number 10001', headers: { ...base, 'x-tavlo-partnumber': '10001' }, status: 400 },
    ];
    for (const c of refusedParts) {
      const reply = await put(c.headers, Buffer.from('x'));
      assert.equal(reply.status, c.status, c.name);
      assert.equal(reply.json?.ok, false, c.name);
    }

    const p1 = { partNumber: 1, etag: one.json.etag };
    const p2 = { partNumber: 2, etag: two.json.etag };
    const refusedCompletions = [
      { name: 'wrong etag', body: { key, uploadId, parts: [p1, { partNumber: 2, etag: one.json.etag }] }, status: 400 },
      { name: 'descending order', body: { key, uploadId, parts: [p2, p1] }, status: 400 },
      { name: 'repeated part', body: { key, uploadId, parts: [p1, p1] }, status: 400 },
      { name: 'part never sent', body: { key, uploadId, parts: [p1, p2, { partNumber: 3, etag: p2.etag }] }, status: 400 },
      { name: 'no parts', body: { key, uploadId, parts: [] }, status: 400 },
      { name: 'another key', body: { key: 'tavlo/f1/raw/other.mp4', uploadId, parts: [p1, p2] }, status: 400 },
      { name: 'unknown upload', body: { key, uploadId: 'nope', parts: [p1, p2] }, status: 404 },
    ];
    for (const c of refusedCompletions) {
      const reply = await postJson('/multipart/complete', c.body);
      assert.equal(reply.status, c.status, `${c.name}: ${reply.text}`);
      assert.equal(reply.json.ok, false, c.name);
      assert.ok(reply.json.error, c.name);
    }
    assert.equal(await exists(key), false);

    // A re-sent part replaces the earlier one; its old etag no longer completes.
    const resent = await put({ ...base, 'x-tavlo-partnumber': '2' }, Buffer.from('SECOND PART'));
    assert.equal((await postJson('/multipart/complete', { key, uploadId, parts: [p1, p2] })).status, 400);
    const done = await postJson('/multipart/complete', { key, uploadId, parts: [p1, { partNumber: 2, etag: resent.json.etag }] });
    assert.equal(done.status, 200, done.text);
    assert.equal((await getBytes(key)).bytes.toString(), 'first part SECOND PART');
  });
});

describe('multipart assembly', () => {
  const S = 1 << 20;
  const md5 = (bytes) => crypto.createHash('md5').update(bytes).digest('hex');

  async function create(key) {
    const created = await postJson('/multipart/create', { key, contentType: 'video/mp4' });
    assert.equal(created.status, 200, created.text);
    return created.json.uploadId;
  }

  async function sendPart(key, uploadId, n, bytes) {
    const response = await fetch(`${worker}/multipart/upload-part`, {
      method: 'PUT',
      headers: { 'x-tavlo-key': key, 'x-tavlo-uploadid': uploadId, 'x-tavlo-partnumber': String(n) },
      body: bytes,
    });
    const json = await response.json();
    assert.equal(response.status, 200, JSON.stringify(json));
    assert.equal(json.etag, md5(bytes));
    return { partNumber: n, etag: json.etag };
  }

  // Opens a part request, sends its head and `first` bytes; returns the socket and its answer.
  async function startPart(key, uploadId, n, length, first) {
    const target = new URL(worker);
    const socket = net.connect(Number(target.port), target.hostname);
    await new Promise((resolve, reject) => { socket.once('connect', resolve); socket.once('error', reject); });
    let answer = '';
    socket.on('data', (chunk) => { answer += chunk; });
    const ended = new Promise((resolve) => { socket.on('close', () => resolve(answer)); socket.on('error', () => resolve(answer)); });
    socket.write(`PUT /worker/multipart/upload-part HTTP/1.1\r\nhost: ${target.host}\r\nx-tavlo-key: ${key}\r\n`
      + `x-tavlo-uploadid: ${uploadId}\r\nx-tavlo-partnumber: ${n}\r\ncontent-length: ${length}\r\nconnection: close\r\n\r\n`);
    await new Promise((resolve) => socket.write(first, resolve));
    return { socket, ended };
  }

  async function downloadHash(key) {
    const { status, bytes } = await getBytes(key);
    assert.equal(status, 200);
    return { size: bytes.length, hash: sha256(bytes) };
  }

  // Parts are sent one after another in `order`; `cut` parts are first cut off mid-body once;
  // `resend` parts are sent again with other bytes of the same size; `complete` lists the parts.
  const cases = [
    { name: 'in order', sizes: [S, S, S / 2], order: [1, 2, 3] },
    { name: 'short last part first', sizes: [S, S, S / 2], order: [3, 1, 2] },
    { name: 'a part longer than the first', sizes: [S, 2 * S, S / 2], order: [1, 2, 3] },
    { name: 'a short part in the middle', sizes: [S, S / 2, S / 2], order: [1, 2, 3] },
    { name: 'parts left out of the completion', sizes: [S, S, S / 2], order: [1, 2, 3], complete: [1, 3] },
    { name: 'a part cut off, then sent whole', sizes: [S, S, S / 2], order: [1, 2, 3], cut: [2] },
    { name: 'parts sent again with other bytes', sizes: [S, S, S / 2], order: [1, 2, 3], resend: [1, 3] },
  ];
  for (const c of cases) {
    it(`joins the listed parts byte for byte: ${c.name}`, async () => {
      const key = `tavlo/f1/raw/assembly/${c.name.replaceAll(' ', '-')}.mp4`;
      const uploadId = await create(key);
      const bytes = c.sizes.map((size) => crypto.randomBytes(size));
      const sent = {};
      for (const n of c.order) {
        if (c.cut?.includes(n)) {
          const { socket, ended } = await startPart(key, uploadId, n, bytes[n - 1].length, crypto.randomBytes(S / 4));
          socket.destroy();
          await ended;
        }
        sent[n] = await sendPart(key, uploadId, n, bytes[n - 1]);
      }
      for (const n of c.resend ?? []) {
        bytes[n - 1] = crypto.randomBytes(bytes[n - 1].length);
        sent[n] = await sendPart(key, uploadId, n, bytes[n - 1]);
      }
      const listed = c.complete ?? c.sizes.map((_, i) => i + 1);
      const completed = await postJson('/multipart/complete', { key, uploadId, parts: listed.map((n) => sent[n]) });
      assert.equal(completed.status, 200, completed.text);
      const expected = Buffer.concat(listed.map((n) => bytes[n - 1]));
      assert.equal(completed.json.size, expected.length);
      const joinedDigests = Buffer.concat(listed.map((n) => Buffer.from(sent[n].etag, 'hex')));
      assert.equal(completed.json.etag, `${md5(joinedDigests)}-${listed.length}`);
      assert.deepEqual(await downloadHash(key), { size: expected.length, hash: sha256(expected) });
      assert.equal(fs.existsSync(path.join(cloud.dataDir, 'objects', '.multipart', uploadId)), false);
    });
  }

  it('keeps a part still arriving during the completion out of the object', async () => {
    const key = 'tavlo/f1/raw/assembly/late-part.mp4';
    const uploadId = await create(key);
    const bytes = [crypto.randomBytes(S), crypto.randomBytes(S)];
    const parts = [await sendPart(key, uploadId, 1, bytes[0]), await sendPart(key, uploadId, 2, bytes[1])];
    const late = await startPart(key, uploadId, 3, S, crypto.randomBytes(S / 2));

    const completed = await postJson('/multipart/complete', { key, uploadId, parts });
    assert.equal(completed.status, 200, completed.text);
    const expected = { size: 2 * S, hash: sha256(Buffer.concat(bytes)) };
    assert.deepEqual(await downloadHash(key), expected);

    late.socket.write(crypto.randomBytes(S / 2));
    assert.match(await late.ended, /^HTTP\/1\.1 404/);
    assert.deepEqual(await downloadHash(key), expected);
  });
});

describe('presigned PUT', () => {
  it('round-trips bytes and serves the content type of the key', async () => {
    const cases = [
      { key: 'tavlo/f1/thumb/2024-05-01/a.jpg', type: 'image/jpeg' },
      { key: 'tavlo/f1/raw/2024-05-01/UPPER.MP4', type: 'video/mp4' },
      { key: 'tavlo/f1/hls/2024-05-01/a/master.m3u8', type: 'application/vnd.apple.mpegurl' },
      { key: 'tavlo/f1/hls/2024-05-01/a/seg0.ts', type: 'video/mp2t' },
      { key: 'tavlo/f1/original_raw/2024-05-01/a.heic', type: 'image/heic' },
      { key: 'tavlo/f1/misc/notes.bin', type: 'application/octet-stream' },
      { key: 'tavlo/f1/raw/2024-05-01/space and 한글 + %.mov', type: 'video/quicktime' },
    ];
    for (const c of cases) {
      const bytes = crypto.randomBytes(1000 + c.key.length);
      await putObject(c.key, bytes);
      assert.equal((await postJson('/complete', { key: c.key })).json.ok, true, c.key);
      const got = await getBytes(c.key);
      assert.equal(got.status, 200, c.key);
      assert.equal(got.headers.get('content-type'), c.type, c.key);
      assert.equal(sha256(got.bytes), sha256(bytes), c.key);
    }
  });

  it('refuses missing, tampered and expired signatures and a missing UNSIGNED-PAYLOAD header', async () => {
    const key = 'tavlo/f1/raw/2024-05-01/signed.mp4';
    const putUrl = await presign(key);
    const url = new URL(putUrl);
    const variant = (change) => {
      const copy = new URL(url);
      change(copy.searchParams);
      return copy.toString();
    };
    const flip = (text) => (text[0] === 'A' ? 'B' : 'A') + text.slice(1);
    const cases = [
      { name: 'no signature', url: variant((q) => q.delete('sig')), status: 403 },
      { name: 'no expiry', url: variant((q) => q.delete('expires')), status: 403 },
      { name: 'tampered signature', url: variant((q) => q.set('sig', flip(q.get('sig')))), status: 403 },
      { name: 'signature of another key', url: variant((q) => q.set('key', 'tavlo/f1/raw/2024-05-01/other.mp4')), status: 403 },
      { name: 'extended expiry', url: variant((q) => q.set('expires', String(Number(q.get('expires')) + 100))), status: 403 },
      { name: 'no UNSIGNED-PAYLOAD', url: putUrl, headers: { 'x-amz-content-sha256': '' }, status: 400 },
      { name: 'signed payload hash', url: putUrl, headers: { 'x-amz-content-sha256': sha256('x') }, status: 400 },
    ];
    for (const c of cases) {
      const reply = await signedPut(c.url, Buffer.from('refused'), c.headers);
      assert.equal(reply.status, c.status, `${c.name}: ${reply.text}`);
      assert.match(reply.text, /<Error><Code>/, c.name);
    }
    assert.equal(await exists(key), false);
    assert.equal(await exists('tavlo/f1/raw/2024-05-01/other.mp4'), false);

    // A URL used after its lifetime. The signature covers whole seconds.
    const shortLived = await presign(key, 1);
    await new Promise((resolve) => setTimeout(resolve, 2100));
    const expired = await signedPut(shortLived, Buffer.from('late'));
    assert.equal(expired.status, 403, expired.text);
    assert.match(expired.text, /expired/);
    assert.equal(await exists(key), false);

    const badExpiry = [0, -5, 604_801, 1.5, '3600'];
    for (const expiresIn of badExpiry) {
      const reply = await postJson('/presign-put', { key, expiresIn });
      assert.equal(reply.status, 400, `expiresIn ${expiresIn}`);
    }
    const defaultLifetime = await postJson('/presign-put', { key });
    assert.equal(defaultLifetime.status, 200);
    const expires = Number(new URL(defaultLifetime.json.putUrl).searchParams.get('expires'));
    assert.ok(Math.abs(expires - (Date.now() / 1000 + 3600)) < 60, `expires ${expires}`);
  });

  it('keeps the previous object when an upload breaks off', async () => {
    const key = 'tavlo/f1/raw/2024-05-01/atomic.mp4';
    await putObject(key, Buffer.from('version one'));
    const putUrl = new URL(await presign(key));
    await new Promise((resolve) => {
      const socket = net.connect(Number(putUrl.port), putUrl.hostname, () => {
        socket.write(
          `PUT ${putUrl.pathname}${putUrl.search} HTTP/1.1\r\nhost: ${putUrl.host}\r\n` +
            'x-amz-content-sha256: UNSIGNED-PAYLOAD\r\ncontent-length: 1048576\r\n\r\n',
        );
        socket.write(Buffer.alloc(100_000, 7), () => socket.destroy());
      });
      socket.on('close', resolve);
      socket.on('error', resolve);
    });
    const got = await getBytes(key);
    assert.equal(got.bytes.toString(), 'version one');
  });
});

describe('proxy PUT', () => {
  async function proxyPut(key, target, bytes) {
    const headers = { 'content-type': 'video/mp4' };
    if (key !== undefined) headers['x-tavlo-key'] = key;
    if (target !== undefined) headers['x-tavlo-target'] = target;
    const response = await fetch(`${worker}/proxy-put`, { method: 'PUT', headers, body: bytes, redirect: 'manual' });
    const text = await response.text();
    return { status: response.status, text, json: (() => { try { return JSON.parse(text); } catch { return null; } })() };
  }

  it('stores the body for this worker\'s own presigned URL', async () => {
    const key = 'tavlo/f1/raw/2024-05-01/proxied.mp4';
    const bytes = crypto.randomBytes(300_000);
    const reply = await proxyPut(key, await presign(key), bytes);
    assert.equal(reply.status, 200, reply.text);
    assert.equal(sha256((await getBytes(key)).bytes), sha256(bytes));
  });

  it('refuses every other target without connecting anywhere', async () => {
    let connections = 0;
    const trap = net.createServer((socket) => {
      connections += 1;
      socket.destroy();
    });
    await new Promise((resolve) => trap.listen(0, '127.0.0.1', resolve));
    try {
      const key = 'tavlo/f1/raw/2024-05-01/foreign.mp4';
      const own = new URL(await presign(key));
      const trapOrigin = `http://127.0.0.1:${trap.address().port}`;
      const otherKeyUrl = await presign('tavlo/f1/raw/2024-05-01/other-key.mp4');
      const tampered = new URL(own);
      tampered.searchParams.set('sig', 'A' + tampered.searchParams.get('sig').slice(1));
      const cases = [
        { name: 'another origin, same path and signature', target: `${trapOrigin}${own.pathname}${own.search}`, status: 400 },
        { name: 'unroutable host', target: `http://127.0.0.2:1/x${own.search}`, status: 400 },
        { name: 'another path of this server', target: `${worker}/media${own.search}`, status: 400 },
        { name: 'prefix trick', target: `${worker}/object@127.0.0.1:${trap.address().port}/?${own.searchParams}`, status: 400 },
        { name: 'extra query parameter', target: `${own}&next=${encodeURIComponent(trapOrigin)}`, status: 400 },
        { name: 'URL of another key', target: otherKeyUrl, status: 400 },
        { name: 'tampered signature', target: tampered.toString(), status: 403 },
        { name: 'no target', target: undefined, status: 400 },
        { name: 'not a URL', target: 'hello', status: 400 },
      ];
      for (const c of cases) {
        const reply = await proxyPut(key, c.target, Buffer.from('must not travel'));
        assert.equal(reply.status, c.status, `${c.name}: ${reply.text}`);
        assert.equal(reply.json?.ok, false, c.name);
        assert.ok(reply.json.error, c.name);
      }
      const noKey = await proxyPut(undefined, own.toString(), Buffer.from('x'));
      assert.equal(noKey.status, 400);
      assert.equal(await exists(key), false);
      assert.equal(connections, 0);
    } finally {
      await new Promise((resolve) => trap.close(resolve));
    }
  });
});

describe('media download', () => {
  const key = 'tavlo/f1/preview/2024-05-01/range.mp4';
  const bytes = Buffer.from(Array.from({ length: 1000 }, (_, i) => i % 251));

  before(async () => putObject(key, bytes));

  it('answers single byte ranges with 206 and content-range, unsatisfiable ones with 416', async () => {
    const cases = [
      { range: 'bytes=0-0', status: 206, from: 0, to: 0 },
      { range: 'bytes=10-19', status: 206, from: 10, to: 19 },
      { range: 'bytes=-10', status: 206, from: 990, to: 999 },
      { range: 'bytes=-5000', status: 206, from: 0, to: 999 },
      { range: 'bytes=990-', status: 206, from: 990, to: 999 },
      { range: 'bytes=995-5000', status: 206, from: 995, to: 999 },
      { range: 'bytes=999-999', status: 206, from: 999, to: 999 },
      { range: 'bytes=1000-', status: 416 },
      { range: 'bytes=5000-6000', status: 416 },
      { range: 'bytes=-0', status: 416 },
      { range: undefined, status: 200 },
      { range: 'bytes=0-1,5-6', status: 200 },
      { range: 'bytes=9-3', status: 200 },
      { range: 'items=0-1', status: 200 },
    ];
    for (const c of cases) {
      const got = await getBytes(key, c.range ? { range: c.range } : {});
      assert.equal(got.status, c.status, c.range);
      if (c.status === 206) {
        assert.equal(got.headers.get('content-range'), `bytes ${c.from}-${c.to}/1000`, c.range);
        assert.deepEqual(got.bytes, bytes.subarray(c.from, c.to + 1), c.range);
        assert.equal(got.headers.get('content-length'), String(c.to - c.from + 1), c.range);
      } else if (c.status === 416) {
        assert.equal(got.headers.get('content-range'), 'bytes */1000', c.range);
      } else {
        assert.deepEqual(got.bytes, bytes, String(c.range));
        assert.equal(got.headers.get('content-range'), null);
      }
    }
  });

  it('answers HEAD with the size and 404 for a missing object', async () => {
    const head = await fetch(`${worker}/media?key=${encodeURIComponent(key)}`, { method: 'HEAD' });
    assert.equal(head.status, 200);
    assert.equal(head.headers.get('content-length'), '1000');
    assert.equal(head.headers.get('accept-ranges'), 'bytes');
    const missing = 'tavlo/f1/preview/2024-05-01/missing.mp4';
    const headMissing = await fetch(`${worker}/media?key=${encodeURIComponent(missing)}`, { method: 'HEAD' });
    assert.equal(headMissing.status, 404);
    assert.equal((await getBytes(missing)).status, 404);
    assert.equal((await getBytes(missing, { range: 'bytes=0-0' })).status, 404);
    assert.equal((await fetch(`${worker}/media`)).status, 400);
    const complete = await postJson('/complete', { key: missing });
    assert.equal(complete.status, 404);
    assert.equal(complete.json.ok, false);
  });
});

describe('playlists through /media', () => {
  // An HLS feed as the uploader stores it: a master naming index.m3u8, which names seg_NNN.ts,
  // all relative to the playlist's own address.
  const prefix = 'tavlo/f1/hls/2024-05-01/가족 영상_1';
  const stored = new Map();
  let hlsDir;
  let frameCount;

  function run(command, args) {
    const result = spawnSync(command, args, { encoding: 'utf8' });
    assert.equal(result.status, 0, `${command} ${args.join(' ')}\n${result.stderr}`);
    return result.stdout;
  }

  function countFrames(url) {
    const out = run('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v:0',
      '-show_entries', 'stream=nb_read_frames', '-of', 'csv=p=0', url]);
    // Streams inside an HLS program are listed twice; the first figure is the stream's.
    return Number(out.trim().split('\n')[0]);
  }

  async function listSizes() {
    const response = await fetch(`${worker}/list?${new URLSearchParams({ prefix: `${prefix}/` })}`);
    assert.equal(response.status, 200);
    return new Map((await response.json()).items.map((item) => [item.key, item.size]));
  }

  before(async () => {
    hlsDir = await fsp.mkdtemp(path.join(tmp, 'hls-'));
    run('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=160x90:rate=10:duration=3',
      '-c:v', 'libx264', '-g', '10', '-pix_fmt', 'yuv420p', '-f', 'hls', '-hls_time', '1', '-hls_list_size', '0',
      '-hls_segment_filename', path.join(hlsDir, 'seg_%03d.ts'), path.join(hlsDir, 'index.m3u8')]);
    await fsp.writeFile(path.join(hlsDir, 'master.m3u8'),
      '#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-STREAM-INF:BANDWIDTH=200000,RESOLUTION=160x90\nindex.m3u8\n');
    frameCount = countFrames(path.join(hlsDir, 'master.m3u8'));
    assert.ok(frameCount >= 25, `the local playlist has ${frameCount} frames`);
    for (const name of (await fsp.readdir(hlsDir)).sort()) {
      const bytes = await fsp.readFile(path.join(hlsDir, name));
      stored.set(`${prefix}/${name}`, bytes);
      await putObject(`${prefix}/${name}`, bytes);
    }
    assert.ok([...stored.keys()].filter((key) => key.endsWith('.ts')).length >= 3);
  });

  it('redirects GET and HEAD of a playlist to its path form, which plays to the last segment', async () => {
    const master = `${prefix}/master.m3u8`;
    const pathForm = `/worker/media/${master.split('/').map(encodeURIComponent).join('/')}`;
    for (const method of ['GET', 'HEAD']) {
      const response = await fetch(`${worker}/media?key=${encodeURIComponent(master)}`, { method, redirect: 'manual' });
      assert.equal(response.status, 307, method);
      assert.equal(response.headers.get('location'), pathForm, method);
    }
    const followed = await fetch(`${worker}/media?key=${encodeURIComponent(master)}`);
    assert.equal(followed.status, 200);
    assert.equal(new URL(followed.url).pathname, pathForm);
    assert.equal(followed.headers.get('content-type'), 'application/vnd.apple.mpegurl');
    assert.deepEqual(Buffer.from(await followed.arrayBuffer()), stored.get(master));

    // A real HLS client resolves index.m3u8 and every segment against the redirected address.
    assert.equal(countFrames(`${worker}/media?key=${encodeURIComponent(master)}`), frameCount);

    const index = await fsp.readFile(path.join(hlsDir, 'index.m3u8'), 'utf8');
    const segments = index.split('\n').filter((line) => line.endsWith('.ts'));
    const last = `${prefix}/${segments.at(-1)}`;
    const resolved = new URL(segments.at(-1), followed.url);
    const lastBytes = Buffer.from(await (await fetch(resolved)).arrayBuffer());
    assert.deepEqual(lastBytes, stored.get(last));
  });

  it('serves segments by path with HEAD and Range, and leaves other keys of the query form alone', async () => {
    const key = [...stored.keys()].find((k) => k.endsWith('seg_001.ts'));
    const bytes = stored.get(key);
    const url = `${worker}/media/${key.split('/').map(encodeURIComponent).join('/')}`;
    const head = await fetch(url, { method: 'HEAD' });
    assert.equal(head.status, 200);
    assert.equal(head.headers.get('content-length'), String(bytes.length));
    assert.equal(head.headers.get('content-type'), 'video/mp2t');
    assert.equal(head.headers.get('accept-ranges'), 'bytes');
    const cases = [
      { range: 'bytes=0-187', from: 0, to: 187 },
      { range: 'bytes=-188', from: bytes.length - 188, to: bytes.length - 1 },
      { range: `bytes=${bytes.length - 10}-`, from: bytes.length - 10, to: bytes.length - 1 },
    ];
    for (const c of cases) {
      const response = await fetch(url, { headers: { range: c.range } });
      assert.equal(response.status, 206, c.range);
      assert.equal(response.headers.get('content-range'), `bytes ${c.from}-${c.to}/${bytes.length}`, c.range);
      assert.deepEqual(Buffer.from(await response.arrayBuffer()), bytes.subarray(c.from, c.to + 1), c.range);
    }
    assert.equal((await fetch(url, { headers: { range: `bytes=${bytes.length}-` } })).status, 416);
    const plain = await fetch(`${worker}/media?key=${encodeURIComponent(key)}`, { redirect: 'manual' });
    assert.equal(plain.status, 200);
    assert.deepEqual(Buffer.from(await plain.arrayBuffer()), bytes);
    const missing = await fetch(`${worker}/media?key=${encodeURIComponent(`${prefix}/gone.m3u8`)}`, { method: 'HEAD', redirect: 'manual' });
    assert.equal(missing.status, 404);
    assert.equal((await fetch(`${worker}/media/${prefix}/gone.ts`)).status, 404);
  });

  it('keeps the stored bytes and the listed sizes unchanged', async () => {
    const sizes = await listSizes();
    assert.equal(sizes.size, stored.size);
    for (const [key, bytes] of stored) {
      assert.equal(sizes.get(key), bytes.length, key);
      const url = `${worker}/media/${key.split('/').map(encodeURIComponent).join('/')}`;
      assert.equal(sha256(Buffer.from(await (await fetch(url)).arrayBuffer())), sha256(bytes), key);
    }
  });

  it('refuses path-form keys that are empty, climb out or hide a slash', async () => {
    const seg = `${prefix.split('/').map(encodeURIComponent).join('/')}/seg_000.ts`;
    const bad = [
      '/worker/media/',
      '/worker/media/a//b.ts',
      '/worker/media/a/',
      '/worker/media/../x.ts',
      '/worker/media/a/../../x.ts',
      '/worker/media/a/%2e%2e/x.ts',
      '/worker/media/%2E/x.ts',
      '/worker/media/a%2Fb.ts',
      '/worker/media/a%2fb/c.ts',
      '/worker/media/a%5Cb.ts',
      '/worker/media/a%00b.ts',
      '/worker/media/%2Fetc/passwd',
      `/worker/media/${'k'.repeat(1100)}`,
    ];
    for (const target of bad) {
      const status = await rawStatus('GET', target);
      assert.equal(status, 400, target.slice(0, 60));
      assert.equal(await rawStatus('HEAD', target), 400, `HEAD ${target.slice(0, 60)}`);
    }
    assert.equal(await rawStatus('GET', `/worker/media/${seg}`), 200);
  });

  // Sends the request target exactly as written (fetch and URL would normalise dot segments).
  function rawStatus(method, target) {
    const { port, hostname } = new URL(worker);
    return new Promise((resolve, reject) => {
      const socket = net.connect(Number(port), hostname, () => {
        socket.write(`${method} ${target} HTTP/1.1\r\nhost: ${hostname}:${port}\r\nconnection: close\r\n\r\n`);
      });
      let head = '';
      socket.setEncoding('latin1');
      socket.on('data', (chunk) => { head += chunk; });
      socket.on('end', () => resolve(Number(head.split(' ')[1])));
      socket.on('error', reject);
    });
  }
});

describe('listing', () => {
  async function list(params) {
    const response = await fetch(`${worker}/list?${new URLSearchParams(params)}`);
    return { status: response.status, json: await response.json() };
  }

  async function listAll(prefix, limit) {
    const keys = [];
    let cursor;
    for (let page = 0; page < 1000; page += 1) {
      const reply = await list({ prefix, limit: String(limit), ...(cursor ? { cursor } : {}) });
      assert.equal(reply.status, 200);
      assert.ok(reply.json.items.length <= limit);
      keys.push(...reply.json.items.map((item) => item.key));
      cursor = reply.json.cursor;
      if (!cursor) return keys;
    }
    throw new Error('listing did not end');
  }

  it('pages 1005 keys as 1000 + 5 and follows the cursor', async () => {
    const prefix = 'tavlo/list1/raw/';
    const keys = Array.from({ length: 1005 }, (_, i) => `${prefix}d${i % 3}/k${String(i).padStart(4, '0')}.mp4`);
    for (let start = 0; start < keys.length; start += 8) {
      await Promise.all(keys.slice(start, start + 8).map((key, i) => putObject(key, Buffer.alloc((start + i) % 7 + 1))));
    }
    const first = await list({ prefix, limit: '1000' });
    assert.equal(first.status, 200);
    assert.equal(first.json.items.length, 1000);
    assert.ok(first.json.cursor);
    const second = await list({ prefix, limit: '1000', cursor: first.json.cursor });
    assert.equal(second.json.items.length, 5);
    assert.ok(!second.json.cursor);
    const listed = [...first.json.items, ...second.json.items];
    assert.deepEqual(listed.map((item) => item.key), [...keys].sort());
    for (const item of listed) {
      const index = Number(item.key.match(/k(\d+)/)[1]);
      assert.equal(item.size, index % 7 + 1, item.key);
    }
    assert.deepEqual(await listAll(prefix, 7), [...keys].sort());
    assert.equal((await list({ prefix, limit: '5000' })).json.items.length, 1000);
  });

  it('lists exactly the keys under a prefix, in byte order, also below long segments', async () => {
    const longName = '가'.repeat(80) + '_1714567890123.mp4'; // longer than a file name may be
    const keys = [
      'tavlo/list2/raw/a',
      'tavlo/list2/raw/a/b.mp4',
      'tavlo/list2/raw/a.b.mp4',
      'tavlo/list2/raw/a0.mp4',
      `tavlo/list2/raw/${longName}`,
      `tavlo/list2/raw/${'x'.repeat(230)}/inner.jpg`,
      'tavlo/list2/raw2/other.mp4',
      'tavlo/list2/original_raw/o.mov',
    ];
    for (const key of keys) await putObject(key, Buffer.from(key));
    const sorted = (list) => [...list].sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
    const cases = [
      { prefix: 'tavlo/list2/raw/', want: keys.slice(0, 6) },
      { prefix: 'tavlo/list2/raw', want: keys.slice(0, 7) },
      { prefix: 'tavlo/list2/raw/a', want: keys.slice(0, 4) },
      { prefix: 'tavlo/list2/raw/a/', want: ['tavlo/list2/raw/a/b.mp4'] },
      { prefix: 'tavlo/list2/raw/가', want: [`tavlo/list2/raw/${longName}`] },
      { prefix: 'tavlo/list2/', want: keys },
      { prefix: 'tavlo/list2/none/', want: [] },
    ];
    for (const c of cases) {
      assert.deepEqual(await listAll(c.prefix, 1000), sorted(c.want), c.prefix);
      assert.deepEqual(await listAll(c.prefix, 2), sorted(c.want), `${c.prefix} by 2`);
    }
    assert.equal((await getBytes(`tavlo/list2/raw/${longName}`)).bytes.toString(), `tavlo/list2/raw/${longName}`);
  });

  it('refuses bad prefixes, limits and cursors', async () => {
    const cases = [
      { prefix: '/tavlo/' },
      { prefix: 'tavlo/../' },
      { prefix: 'tavlo//x' },
      { prefix: 'tavlo\\x' },
      { prefix: 'tavlo/', limit: '0' },
      { prefix: 'tavlo/', limit: 'ten' },
      { prefix: 'tavlo/', cursor: '***' },
    ];
    for (const c of cases) assert.equal((await list(c)).status, 400, JSON.stringify(c));
  });
});

describe('deletion', () => {
  it('deletes listed keys and reports failures as a count', async () => {
    const keys = ['tavlo/f3/raw/d/1.mp4', 'tavlo/f3/raw/d/2.mp4'];
    for (const key of keys) await putObject(key, Buffer.from(key));
    const ok = await postJson('/delete', { keys: [...keys, 'tavlo/f3/raw/d/never-existed.mp4'] });
    assert.equal(ok.status, 200);
    assert.equal(ok.json.ok, true);
    assert.equal(ok.json.failed, 0);
    assert.equal(ok.json.deleted, 3);
    for (const key of keys) assert.equal(await exists(key), false);

    await putObject(keys[0], Buffer.from('again'));
    const partial = await postJson('/delete', { keys: [keys[0], '../etc/passwd', 42] });
    assert.equal(partial.status, 200);
    assert.equal(partial.json.ok, false);
    assert.equal(partial.json.failed, 2);
    assert.equal(partial.json.deleted, 1);
    assert.deepEqual(partial.json.failedKeys.map((f) => f.key), ['../etc/passwd', 42]);
    assert.equal(await exists(keys[0]), false);

    assert.equal((await postJson('/delete', { key: keys[0] })).status, 400);
    assert.equal((await postJson('/delete', { keys: 'x' })).status, 400);
  });

  it('deletes only originals of the named family through delete-original-raw', async () => {
    const original = 'tavlo/f4/original_raw/2024-05-01/a.mov';
    const protectedKeys = [
      'tavlo/f4/raw/2024-05-01/a.mp4',
      'tavlo/f40/original_raw/2024-05-01/a.mov',
      'tavlo/f5/original_raw/2024-05-01/a.mov',
      'tavlo/f4/original_raw_x/a.mov',
    ];
    for (const key of [original, ...protectedKeys]) await putObject(key, Buffer.from(key));
    const refused = [
      ...protectedKeys,
      'tavlo/f4/original_raw/',
      'tavlo/f4/original_raw/../raw/2024-05-01/a.mp4',
      '/tavlo/f4/original_raw/2024-05-01/a.mov',
    ];
    const reply = await postJson('/delete-original-raw', { familyId: 'f4', keys: [original, ...refused] });
    assert.equal(reply.status, 200, reply.text);
    assert.equal(reply.json.ok, false);
    assert.equal(reply.json.failed, refused.length);
    assert.deepEqual(reply.json.deletedKeys, [original]);
    assert.equal(await exists(original), false);
    for (const key of protectedKeys) assert.equal(await exists(key), true, key);

    const clean = await postJson('/delete-original-raw', { familyId: ' f5 ', keys: ['tavlo/f5/original_raw/2024-05-01/a.mov'] });
    assert.equal(clean.json.ok, true);
    assert.equal(clean.json.failed, 0);
    assert.equal(await exists('tavlo/f5/original_raw/2024-05-01/a.mov'), false);

    for (const familyId of ['', '  ', 'f4/raw', '..', 7]) {
      const bad = await postJson('/delete-original-raw', { familyId, keys: [original] });
      assert.equal(bad.status, 400, `familyId ${JSON.stringify(familyId)}`);
    }
    assert.equal((await postJson('/delete-original-raw', { familyId: 'f4' })).status, 400);
  });
});

describe('key validation', () => {
  it('refuses keys that could leave the store or are malformed, everywhere a key enters', async () => {
    const bad = ['../x', 'a/../../x', '..', '/x', 'a//b', 'a/', 'a\\b', '', 'a/./b', 'a\u0001b', 'a\u007fb', 'k'.repeat(2000), 'k'.repeat(1025)];
    for (const key of bad) {
      const label = JSON.stringify(key.length > 40 ? `${key.slice(0, 10)}...(${key.length})` : key);
      assert.equal((await postJson('/presign-put', { key })).status, 400, `presign ${label}`);
      assert.equal((await postJson('/multipart/create', { key })).status, 400, `create ${label}`);
      assert.equal((await postJson('/complete', { key })).status, 400, `complete ${label}`);
      const media = await fetch(`${worker}/media?key=${encodeURIComponent(key)}`);
      assert.equal(media.status, 400, `media ${label}`);
      if (!/[\u0000-\u001f\u007f]/.test(key)) {
        const proxied = await fetch(`${worker}/proxy-put`, {
          method: 'PUT',
          headers: { 'x-tavlo-key': key, 'x-tavlo-target': await presign('tavlo/f1/raw/fine.mp4') },
          body: 'x',
        });
        assert.equal(proxied.status, 400, `proxy ${label}`);
      }
    }
    assert.equal((await postJson('/presign-put', { key: 42 })).status, 400);
    const signedBad = await signedPut(`${worker}/object?key=..%2Fx&expires=9999999999&sig=x`, Buffer.from('x'));
    assert.equal(signedBad.status, 400);

    const good = ['a..b.mp4', 'k'.repeat(1024), `tavlo/f1/raw/${'가'.repeat(80)}_1.mp4`, 'tavlo/f1/raw/.hidden', 'x/...'];
    for (const key of good) {
      await putObject(key, Buffer.from('fine'));
      assert.equal((await getBytes(key)).bytes.toString(), 'fine', key.slice(0, 40));
    }
  });
});

describe('abandoned multipart uploads', () => {
  it('are removed when a start finds them idle for longer than --multipart-expiry-hours', async () => {
    const own = await startLocalCloud({ extraArgs: ['--multipart-expiry-hours', '1'] });
    const dataDir = own.dataDir;
    try {
      const create = (key) => fetch(`${own.workerUrl}/multipart/create`, {
        method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ key }),
      }).then((r) => r.json());
      const stale = await create('tavlo/f1/raw/2024-05-01/abandoned.mp4');
      const fresh = await create('tavlo/f1/raw/2024-05-01/in-progress.mp4');
      const part = await fetch(`${own.workerUrl}/multipart/upload-part`, {
        method: 'PUT',
        headers: { 'x-tavlo-key': 'tavlo/f1/raw/2024-05-01/abandoned.mp4', 'x-tavlo-uploadid': stale.uploadId, 'x-tavlo-partnumber': '1' },
        body: Buffer.alloc(1000, 1),
      });
      assert.equal(part.status, 200);
      await own.stop({ removeDataDir: false });

      // Two hours without activity: folder and files dated back.
      const staleDir = path.join(dataDir, 'objects', '.multipart', stale.uploadId);
      const past = new Date(Date.now() - 2 * 3600 * 1000);
      for (const name of fs.readdirSync(staleDir)) fs.utimesSync(path.join(staleDir, name), past, past);
      fs.utimesSync(staleDir, past, past);

      const again = await startLocalCloud({ dataDir, extraArgs: ['--multipart-expiry-hours', '1'] });
      try {
        assert.equal(fs.existsSync(staleDir), false);
        assert.equal(fs.existsSync(path.join(dataDir, 'objects', '.multipart', fresh.uploadId)), true);
        const completed = await fetch(`${again.workerUrl}/multipart/complete`, {
          method: 'POST',
          headers: { 'content-type': 'application/json' },
          body: JSON.stringify({ key: 'tavlo/f1/raw/2024-05-01/abandoned.mp4', uploadId: stale.uploadId, parts: [{ partNumber: 1, etag: 'x' }] }),
        });
        assert.equal(completed.status, 404);
      } finally {
        await again.stop({ removeDataDir: true });
      }
    } finally {
      await own.stop({ removeDataDir: false });
      await fsp.rm(dataDir, { recursive: true, force: true });
    }
  });
});
