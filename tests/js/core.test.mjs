// The server core of tavlo_localcloud: start-up and client config, restart and shutdown,
// token checks, HTTP framing (CORS, 404/405, HEAD, body limits, malformed and dropped requests),
// WebSocket plumbing and the test-only fault injection.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import WebSocket from 'ws';

import { localCloudBinary, startLocalCloud } from './localcloud_fixture.mjs';

const MEMORY_LIMIT = 64 * 1024 * 1024;

function signToken(secret, claims, header = { alg: 'HS256', typ: 'JWT' }) {
  const head = Buffer.from(JSON.stringify(header)).toString('base64url');
  const body = Buffer.from(JSON.stringify(claims)).toString('base64url');
  const signature = crypto.createHmac('sha256', secret).update(`${head}.${body}`).digest('base64url');
  return `${head}.${body}.${signature}`;
}

function decodeClaims(token) {
  return JSON.parse(Buffer.from(token.split('.')[1], 'base64url').toString('utf8'));
}

function psql(config, sql) {
  const result = spawnSync('psql', [
    '-X', '-q', '-t', '-A', '-v', 'ON_ERROR_STOP=1',
    '-h', config.pg_socket_dir, '-p', String(config.pg_port),
    '-U', config.pg_user, '-d', config.pg_database, '-c', sql,
  ], { encoding: 'utf8' });
  assert.equal(result.status, 0, `psql failed: ${result.stderr}`);
  return result.stdout.trim();
}

// Processes whose working folder is the cluster: the postmaster and its children.
function postgresProcessesOf(dataDir) {
  const pgDir = path.join(dataDir, 'pg');
  const found = [];
  for (const pid of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      if (fs.readlinkSync(`/proc/${pid}/cwd`) === pgDir) found.push(Number(pid));
    } catch { /* gone or not ours to read */ }
  }
  return found;
}

// Sends raw bytes and collects everything the server answers until it closes the connection.
function rawExchange(url, bytes, { endAfterWrite = false } = {}) {
  const { hostname, port } = new URL(url);
  return new Promise((resolve, reject) => {
    const socket = net.connect(Number(port), hostname);
    let received = '';
    socket.setEncoding('latin1');
    socket.on('data', (chunk) => { received += chunk; });
    socket.on('error', reject);
    socket.on('close', () => resolve(received));
    socket.on('connect', () => {
      socket.write(bytes);
      if (endAfterWrite) socket.end();
    });
  });
}

async function waitFor(predicate, what, deadlineMs = 20_000) {
  const deadline = Date.now() + deadlineMs;
  for (;;) {
    if (await predicate()) return;
    if (Date.now() > deadline) assert.fail(`gave up waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

describe('a server started without test faults', () => {
  let cloud;
  let dataDir;

  before(async () => {
    dataDir = await fsp.mkdtemp(path.join(os.tmpdir(), 'localcloud-core-'));
    cloud = await startLocalCloud({ dataDir });
  });

  after(async () => {
    await cloud?.stop();
    await fsp.rm(dataDir, { recursive: true, force: true });
  });

  it('prints exactly one ready line naming the bound loopback URL', () => {
    assert.match(cloud.url, /^http:\/\/127\.0\.0\.1:\d+$/);
    assert.notEqual(new URL(cloud.url).port, '0');
    assert.equal(cloud.stdout(), `localcloud ready ${cloud.url}\n`);
  });

  it('writes client.json with the URLs, keys and database location, readable by the owner only', () => {
    const file = path.join(dataDir, 'client.json');
    assert.equal(fs.statSync(file).mode & 0o777, 0o600);
    assert.equal(fs.statSync(path.join(dataDir, 'jwt_secret')).mode & 0o777, 0o600);
    const config = JSON.parse(fs.readFileSync(file, 'utf8'));
    assert.deepEqual(Object.keys(config).sort(), [
      'anon_key', 'backend_url', 'pg_database', 'pg_port', 'pg_socket_dir', 'pg_user', 'service_role_key', 'worker_url',
    ]);
    assert.equal(config.backend_url, cloud.url);
    assert.equal(config.worker_url, `${cloud.url}/worker`);
    assert.equal(config.pg_database, 'tavlo');
    assert.equal(config.pg_user, 'postgres');
    assert.equal(config.pg_port, 5432);
    assert.ok(fs.existsSync(path.join(config.pg_socket_dir, '.s.PGSQL.5432')), 'the socket is where client.json says');
    assert.equal(psql(config, 'select current_database()'), 'tavlo');
  });

  it('signs ten-year anon and service_role keys with the stored secret', () => {
    const secret = fs.readFileSync(path.join(dataDir, 'jwt_secret'), 'utf8').trim();
    assert.equal(Buffer.from(secret, 'base64url').length, 48);
    for (const [key, role] of [[cloud.anonKey, 'anon'], [cloud.serviceRoleKey, 'service_role']]) {
      const claims = decodeClaims(key);
      assert.equal(claims.role, role);
      assert.equal(claims.iss, 'supabase-local');
      const years = (claims.exp - claims.iat) / (365 * 24 * 3600);
      assert.ok(years >= 9.99 && years <= 10.01, `lifetime ${years} years`);
      assert.equal(signToken(secret, claims), key, 'HS256 over the same header and claims');
    }
  });

  it('has no fault-injection endpoints', async () => {
    for (const [method, suffix] of [['POST', ''], ['DELETE', ''], ['GET', '/log']]) {
      const response = await fetch(`${cloud.url}/__faults${suffix}`, { method, body: method === 'POST' ? '{}' : undefined });
      assert.equal(response.status, 404, `${method} /__faults${suffix}`);
      assert.deepEqual(await response.json(), { message: 'not found' });
    }
  });

  it('refuses a second server on the same data folder and keeps serving', async () => {
    const second = spawnSync(localCloudBinary(), ['serve', '--data-dir', dataDir, '--port', '0'], { encoding: 'utf8', timeout: 60_000 });
    assert.equal(second.status, 1, second.stderr);
    assert.match(second.stderr, /in use by another tavlo_localcloud/);
    assert.equal(second.stdout, '');
    assert.equal((await fetch(`${cloud.url}/no/such/route`)).status, 404);
  });

  it('on SIGTERM exits 0 and stops PostgreSQL; a second start reuses the data and the secret', async () => {
    const config = cloud.config;
    psql(config, 'create table core_restart_probe (note text); insert into core_restart_probe values (\'kept\')');
    const migrations = psql(config, 'select count(*) from public.schema_migrations');
    assert.ok(Number(migrations) > 0);
    const firstAnonKey = cloud.anonKey;
    assert.notEqual(postgresProcessesOf(dataDir).length, 0, 'PostgreSQL runs while serving');

    assert.deepEqual(await cloud.stop({ removeDataDir: false }), { code: 0, signal: null });
    // Orderly: the realtime listener and the pool let go before PostgreSQL stops.
    assert.doesNotMatch(cloud.stderr(), /reconnecting|connection lost|database error/);
    assert.deepEqual(postgresProcessesOf(dataDir), [], 'no PostgreSQL process is left');
    assert.equal(fs.existsSync(path.join(dataDir, 'pg', 'postmaster.pid')), false);

    cloud = await startLocalCloud({ dataDir });
    assert.doesNotMatch(cloud.stderr(), /applied migration/, 'migrations run once');
    assert.equal(psql(cloud.config, 'select note from core_restart_probe'), 'kept');
    assert.equal(psql(cloud.config, 'select count(*) from public.schema_migrations'), migrations);
    const response = await fetch(`${cloud.url}/rest/v1/families?select=*`, {
      headers: { apikey: firstAnonKey, authorization: `Bearer ${firstAnonKey}` },
    });
    const body = await response.json();
    assert.notEqual(body.code, 'PGRST301', 'a key from the first run is still valid');
  });

  it('starts again after being killed, taking over the PostgreSQL it left running', async () => {
    cloud.process.kill('SIGKILL');
    await cloud.exited;
    const orphans = postgresProcessesOf(dataDir);
    assert.notEqual(orphans.length, 0, 'a killed server leaves its PostgreSQL running');

    cloud = await startLocalCloud({ dataDir });
    assert.equal(psql(cloud.config, 'select note from core_restart_probe'), 'kept');
    const running = postgresProcessesOf(dataDir);
    assert.ok(orphans.every((pid) => !running.includes(pid)), 'the old PostgreSQL was stopped and a new one started');
    assert.deepEqual(await cloud.stop({ removeDataDir: false }), { code: 0, signal: null });
    assert.deepEqual(postgresProcessesOf(dataDir), []);
  });
});

describe('a test process killed outright', () => {
  it('takes its server and PostgreSQL down with it', async () => {
    const fixture = new URL('./localcloud_fixture.mjs', import.meta.url).href;
    const script = `
      import { startLocalCloud } from ${JSON.stringify(fixture)};
      const cloud = await startLocalCloud({});
      console.log(JSON.stringify({ pid: cloud.process.pid, dataDir: cloud.dataDir }));
      setInterval(() => {}, 1000);
    `;
    const runner = spawn(process.execPath, ['--input-type=module', '-e', script], { stdio: ['ignore', 'pipe', 'inherit'] });
    const started = await new Promise((resolve, reject) => {
      let out = '';
      runner.stdout.on('data', (chunk) => {
        out += chunk;
        if (out.includes('\n')) resolve(JSON.parse(out));
      });
      runner.once('exit', (code) => reject(new Error(`the test process ended early (${code})`)));
    });
    try {
      assert.notEqual(postgresProcessesOf(started.dataDir).length, 0);
      runner.kill('SIGKILL');
      await waitFor(() => !fs.existsSync(`/proc/${started.pid}`) && postgresProcessesOf(started.dataDir).length === 0,
        'the orphaned server and its PostgreSQL to stop', 60_000);
    } finally {
      runner.kill('SIGKILL');
      await fsp.rm(started.dataDir, { recursive: true, force: true });
    }
  });
});

describe('command line', () => {
  it('refuses bad arguments and non-loopback hosts before touching the data folder', async () => {
    const dir = path.join(await fsp.mkdtemp(path.join(os.tmpdir(), 'localcloud-args-')), 'data');
    const cases = [
      { args: ['serve'], stderr: /--data-dir is required/ },
      { args: ['serve', '--data-dir', dir, '--port', '70000'], stderr: /--port must be a number/ },
      { args: ['serve', '--data-dir', dir, '--bogus'], stderr: /unknown option --bogus/ },
      { args: ['serve', '--data-dir', dir, '--host', '0.0.0.0'], stderr: /refusing to listen on 0\.0\.0\.0.*--allow-remote/s },
      { args: ['serve', '--data-dir', dir, '--host', 'not-an-address'], stderr: /--host must be an IP address/ },
      { args: ['frobnicate'], stderr: /unknown command frobnicate/ },
    ];
    try {
      for (const c of cases) {
        const result = spawnSync(localCloudBinary(), c.args, { encoding: 'utf8', timeout: 60_000 });
        assert.equal(result.status, 2, `${c.args.join(' ')}: ${result.stderr}`);
        assert.match(result.stderr, c.stderr, c.args.join(' '));
        assert.equal(fs.existsSync(dir), false, `${c.args.join(' ')} created the data folder`);
      }
    } finally {
      await fsp.rm(path.dirname(dir), { recursive: true, force: true });
    }
  });
});

describe('a server started with test faults', () => {
  let cloud;
  let secret;

  before(async () => {
    cloud = await startLocalCloud({ testFaults: true, extraArgs: ['--cors-origin', 'http://example.test'] });
    secret = fs.readFileSync(path.join(cloud.dataDir, 'jwt_secret'), 'utf8').trim();
  });

  after(async () => {
    await cloud?.stop({ removeDataDir: false });
    if (cloud) await fsp.rm(cloud.dataDir, { recursive: true, force: true });
  });

  describe('token checks on a real route', () => {
    const now = () => Math.floor(Date.now() / 1000);
    const rows = async (headers) => {
      const response = await fetch(`${cloud.url}/rest/v1/families?select=*`, { headers });
      return { status: response.status, body: await response.json() };
    };
    const bearer = (token) => ({ apikey: cloud.anonKey, authorization: `Bearer ${token}` });

    it('accepts the service key, a user token and the key given only as apikey', async () => {
      const user = signToken(secret, { sub: crypto.randomUUID(), role: 'authenticated', aud: 'authenticated', exp: now() + 600 });
      for (const [name, headers] of [
        ['service key', bearer(cloud.serviceRoleKey)],
        ['user token', bearer(user)],
        ['apikey header only', { apikey: cloud.serviceRoleKey }],
      ]) {
        const { status, body } = await rows(headers);
        assert.equal(status, 200, `${name}: ${JSON.stringify(body)}`);
        assert.ok(Array.isArray(body), name);
      }
      const anon = await rows(bearer(cloud.anonKey));
      assert.notEqual(anon.body.code, 'PGRST301', 'the anon key is a valid token');
    });

    it('refuses missing, forged, expired and malformed tokens with 401', async () => {
      const anonClaims = decodeClaims(cloud.anonKey);
      const [head, , signature] = cloud.anonKey.split('.');
      const promoted = Buffer.from(JSON.stringify({ ...anonClaims, role: 'service_role' })).toString('base64url');
      const cases = [
        { name: 'no key at all', headers: {}, message: 'No API key found in request' },
        { name: 'signed with another secret', headers: bearer(signToken('not-the-secret', { role: 'service_role', exp: now() + 600 })), code: 'PGRST301' },
        { name: 'expired', headers: bearer(signToken(secret, { role: 'service_role', exp: now() - 60 })), code: 'PGRST301', message: 'JWT expired' },
        { name: 'alg none', headers: bearer(signToken(secret, { role: 'service_role' }, { alg: 'none', typ: 'JWT' }).replace(/[^.]+$/, '')), code: 'PGRST301' },
        { name: 'claims changed after signing', headers: bearer(`${head}.${promoted}.${signature}`), code: 'PGRST301' },
        { name: 'not a JWT', headers: bearer('abc'), code: 'PGRST301', message: 'Expected 3 parts in JWT; got 1' },
        { name: 'role the server does not grant', headers: bearer(signToken(secret, { role: 'postgres', exp: now() + 600 })) },
        { name: 'no role claim', headers: bearer(signToken(secret, { sub: crypto.randomUUID(), exp: now() + 600 })) },
      ];
      for (const c of cases) {
        const { status, body } = await rows(c.headers);
        assert.equal(status, 401, `${c.name}: ${JSON.stringify(body)}`);
        if (c.code) assert.equal(body.code, c.code, c.name);
        if (c.message) assert.equal(body.message, c.message, c.name);
      }
    });
  });

  describe('HTTP framing', () => {
    it('answers CORS preflights and marks answers readable only for the configured origins', async () => {
      const preflightFrom = (origin) => fetch(`${cloud.url}/rest/v1/families`, {
        method: 'OPTIONS',
        headers: { origin, 'access-control-request-method': 'POST', 'access-control-request-headers': 'apikey, authorization, prefer' },
      });
      const preflight = await preflightFrom('http://example.test');
      assert.equal(preflight.status, 204);
      assert.equal(preflight.headers.get('access-control-allow-origin'), 'http://example.test');
      assert.match(preflight.headers.get('access-control-allow-methods'), /POST/);
      assert.equal(preflight.headers.get('access-control-allow-headers'), 'apikey, authorization, prefer');
      const missing = await fetch(`${cloud.url}/no/such/route`, { headers: { origin: 'http://example.test' } });
      assert.equal(missing.headers.get('access-control-allow-origin'), 'http://example.test');

      const foreign = await preflightFrom('http://evil.example');
      assert.equal(foreign.headers.get('access-control-allow-origin'), null);
      assert.equal(foreign.headers.get('access-control-allow-methods'), null);
      const plain = await fetch(`${cloud.url}/auth/v1/health`, { headers: { origin: 'http://evil.example' } });
      assert.equal(plain.headers.get('access-control-allow-origin'), null);
      const noOrigin = await fetch(`${cloud.url}/auth/v1/health`);
      assert.equal(noOrigin.headers.get('access-control-allow-origin'), null);
    });

    it('tells unknown paths (404) from known paths with another method (405)', async () => {
      const cases = [
        { method: 'GET', path: '/no/such/route', status: 404, message: 'not found' },
        { method: 'PUT', path: '/__faults', status: 405, message: 'method not allowed' },
        { method: 'POST', path: '/__faults/log', status: 405, message: 'method not allowed' },
      ];
      for (const c of cases) {
        const response = await fetch(cloud.url + c.path, { method: c.method });
        assert.equal(response.status, c.status, `${c.method} ${c.path}`);
        assert.match(response.headers.get('content-type'), /application\/json/);
        assert.deepEqual(await response.json(), { message: c.message });
      }
    });

    it('answers HEAD with the headers of GET and no body', async () => {
      await cloud.faults.clear();
      const get = await fetch(`${cloud.url}/__faults/log`);
      const getBody = await get.text();
      const reply = await rawExchange(cloud.url, 'HEAD /__faults/log HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n');
      const [head, body] = reply.split('\r\n\r\n');
      assert.match(head, /^HTTP\/1\.1 200 /);
      assert.match(head, new RegExp(`\r\nContent-Length: ${Buffer.byteLength(getBody)}\r\n`, 'i'));
      assert.equal(body, '');
    });

    it('reads bodies up to 64 MiB into memory and refuses bigger ones with 413', async () => {
      const cases = [
        { name: 'exactly the limit', size: MEMORY_LIMIT, status: 400 }, // read whole; the rule is not JSON
        { name: 'one byte over', size: MEMORY_LIMIT + 1, status: 413 },
        { name: 'one byte over, chunked', size: MEMORY_LIMIT + 1, status: 413, chunked: true },
      ];
      for (const c of cases) {
        const bytes = Buffer.alloc(c.size, 0x20);
        const body = c.chunked
          ? new ReadableStream({
            start(controller) {
              for (let offset = 0; offset < bytes.length; offset += 1 << 20) controller.enqueue(bytes.subarray(offset, offset + (1 << 20)));
              controller.close();
            },
          })
          : bytes;
        const response = await fetch(`${cloud.url}/__faults`, { method: 'POST', body, duplex: 'half' });
        const text = await response.text();
        assert.equal(response.status, c.status, `${c.name}: ${text}`);
        if (c.status === 413) assert.match(JSON.parse(text).message, /too large/);
      }
      assert.equal((await fetch(`${cloud.url}/__faults/log`)).status, 200, 'the server still serves');
    });

    it('keeps connections alive for pipelined requests and closes on "Connection: close"', async () => {
      const request = 'GET /__faults/log HTTP/1.1\r\nHost: x\r\n\r\n';
      const reply = await rawExchange(cloud.url, `${request}${request}GET /__faults/log HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n`);
      assert.equal(reply.match(/HTTP\/1\.1 200 OK/g)?.length, 3, reply);
    });

    it('answers a malformed request with 400 and keeps serving others', async () => {
      for (const garbage of ['NOT A REQUEST\r\n\r\n', 'GET /x HTTP/1.1\r\nBad Header Line\r\n\r\n', 'GET no-slash HTTP/1.1\r\nHost: x\r\n\r\n']) {
        const reply = await rawExchange(cloud.url, garbage);
        assert.match(reply, /^HTTP\/1\.1 400 /, JSON.stringify(garbage));
      }
      assert.equal((await fetch(`${cloud.url}/__faults/log`)).status, 200);
    });

    it('removes the temporary file of an upload whose connection drops', async () => {
      const tmpDir = path.join(cloud.dataDir, 'tmp');
      const bodies = () => fs.readdirSync(tmpDir).filter((name) => name.startsWith('body-'));
      assert.deepEqual(bodies(), []);
      const { hostname, port } = new URL(cloud.url);
      const socket = net.connect(Number(port), hostname);
      socket.on('error', () => {});
      await new Promise((resolve) => socket.on('connect', resolve));
      socket.write('PUT /worker/proxy-put?key=dropped.bin HTTP/1.1\r\nHost: x\r\nContent-Length: 10000000\r\n\r\n');
      socket.write(Buffer.alloc(1 << 20, 7));
      await waitFor(() => bodies().length === 1, 'the body to be streamed to a temporary file');
      socket.destroy();
      await waitFor(() => bodies().length === 0, 'the temporary file to be removed');
    });
  });

  describe('WebSocket', () => {
    const wsUrl = (suffix) => `${cloud.url.replace(/^http/, 'ws')}${suffix}`;

    it('upgrades a WebSocket route and passes text frames both ways', async () => {
      const socket = new WebSocket(wsUrl(`/realtime/v1/websocket?apikey=${cloud.anonKey}&vsn=1.0.0`));
      await new Promise((resolve, reject) => { socket.once('open', resolve); socket.once('error', reject); });
      const pong = new Promise((resolve) => socket.once('pong', resolve));
      socket.ping();
      await pong; // control frames are answered by the server itself
      const reply = new Promise((resolve) => socket.once('message', (data) => resolve(JSON.parse(data.toString()))));
      socket.send(JSON.stringify({ topic: 'phoenix', event: 'heartbeat', payload: {}, ref: '7' }));
      const message = await reply;
      assert.equal(message.event, 'phx_reply');
      assert.equal(message.ref, '7');
      const closed = new Promise((resolve) => socket.once('close', resolve));
      socket.close();
      await closed;
    });

    it('refuses upgrades with the status the route gives, and 404 off any route', async () => {
      const cases = [
        { suffix: '/no/such/socket', status: 404 },
        { suffix: '/realtime/v1/websocket?vsn=1.0.0', status: 401 },
      ];
      for (const c of cases) {
        const socket = new WebSocket(wsUrl(c.suffix));
        const status = await new Promise((resolve, reject) => {
          socket.once('unexpected-response', (request, response) => { resolve(response.statusCode); request.destroy(); });
          socket.once('open', () => reject(new Error(`${c.suffix} was upgraded`)));
        });
        socket.on('error', () => {});
        assert.equal(status, c.status, c.suffix);
      }
    });
  });

  describe('fault injection', () => {
    const probe = (suffix = '', init = {}) => fetch(`${cloud.url}/probe${suffix}`, init);

    it('answers with the given status for the nth to nth+count-1 matching requests', async () => {
      await cloud.faults.clear();
      await cloud.faults.set({ path: '/probe', nth: 2, count: 2, action: 'status', status: 503, body: 'busy' });
      const seen = [];
      for (let i = 0; i < 4; i += 1) {
        const response = await probe(`/item${i}`);
        seen.push([response.status, await response.text()]);
      }
      assert.deepEqual(seen.map(([status]) => status), [404, 503, 503, 404]);
      assert.equal(seen[1][1], 'busy');
    });

    it('applies a rule only to its method and consumes the body of a faulted upload', async () => {
      await cloud.faults.clear();
      await cloud.faults.set({ path: '/probe', method: 'post', action: 'status', status: 500, body: 'injected' });
      assert.equal((await probe('', { method: 'GET' })).status, 404);
      const faulted = await probe('', { method: 'POST', body: Buffer.alloc(4 << 20, 1) });
      assert.equal(faulted.status, 500);
      assert.equal(await faulted.text(), 'injected');
      assert.equal((await probe('', { method: 'POST', body: 'x' })).status, 404, 'count defaults to 1');
    });

    it('resets the connection, also before a big body is read', async () => {
      await cloud.faults.clear();
      await cloud.faults.set({ path: '/probe', action: 'reset', count: 2 });
      await assert.rejects(probe());
      await assert.rejects(probe('/upload', { method: 'PUT', body: Buffer.alloc(32 << 20, 3) }));
      assert.equal((await probe()).status, 404, 'later requests are served');
    });

    it('logs every request since the last clear, in order, without its own calls', async () => {
      await cloud.faults.clear();
      await probe('/a%20b?x=1%202&y=+');
      await probe('/c', { method: 'DELETE' });
      await cloud.faults.set({ path: '/never', action: 'reset' });
      const log = await cloud.faults.log();
      assert.deepEqual(log.map(({ method, path: p, query }) => ({ method, path: p, query })), [
        { method: 'GET', path: '/probe/a b', query: 'x=1%202&y=+' },
        { method: 'DELETE', path: '/probe/c', query: '' },
      ]);
      for (const entry of log) assert.ok(!Number.isNaN(Date.parse(entry.time)), entry.time);
      await cloud.faults.clear();
      assert.deepEqual(await cloud.faults.log(), []);
    });

    it('refuses invalid rules with 400', async () => {
      const cases = [
        ['not JSON', '{"path":'],
        ['no path', JSON.stringify({ action: 'reset' })],
        ['unknown action', JSON.stringify({ path: '/x', action: 'explode' })],
        ['nth below 1', JSON.stringify({ path: '/x', action: 'reset', nth: 0 })],
        ['count not a number', JSON.stringify({ path: '/x', action: 'reset', count: 'two' })],
        ['status out of range', JSON.stringify({ path: '/x', action: 'status', status: 42 })],
        ['negative stall', JSON.stringify({ path: '/x', action: 'stall', stallMs: -1 })],
      ];
      for (const [name, body] of cases) {
        const response = await fetch(`${cloud.url}/__faults`, { method: 'POST', body });
        assert.equal(response.status, 400, name);
        assert.match((await response.json()).message, /invalid fault rule/, name);
      }
    });

    // Last: it ends the server.
    it('stalls a request without answering while others are served, until shutdown ends it', async () => {
      await cloud.faults.clear();
      await cloud.faults.set({ path: '/probe/stalled', action: 'stall', stallMs: 600_000 });
      let settled = false;
      const stalled = probe('/stalled').finally(() => { settled = true; });
      stalled.catch(() => {});
      await waitFor(async () => (await cloud.faults.log()).some((entry) => entry.path === '/probe/stalled'),
        'the stalled request to arrive');
      assert.equal((await probe('/other')).status, 404);
      assert.equal(settled, false, 'the stalled request is still unanswered');
      assert.deepEqual(await cloud.stop({ removeDataDir: false }), { code: 0, signal: null });
      await assert.rejects(stalled, 'closed without an answer');
      assert.deepEqual(postgresProcessesOf(cloud.dataDir), []);
    });
  });
});
