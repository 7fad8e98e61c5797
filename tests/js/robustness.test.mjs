// The local cloud under floods: idle half-sent connections beyond its descriptor limit, and a
// storm of concurrent sign-ins. Bounded counts, no timing assertions.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';

import { clientFor, startLocalCloud } from './localcloud_fixture.mjs';

// Opens `count` connections that each send half a request head and then go quiet.
async function halfSentConnections(url, count) {
  const { hostname, port } = new URL(url);
  const sockets = [];
  const settled = [];
  for (let i = 0; i < count; i += 1) {
    const socket = net.connect({ host: hostname, port: Number(port) });
    socket.on('error', () => {}); // the server may end the oldest ones to make room
    settled.push(new Promise((resolve) => {
      socket.once('connect', () => {
        socket.write('GET /auth/v1/health HTTP/1.1\r\nHost: flood\r\nX-Half: ');
        resolve();
      });
      socket.once('close', resolve);
    }));
    sockets.push(socket);
  }
  await Promise.all(settled);
  return sockets;
}

describe('idle half-sent connections under a low descriptor limit', () => {
  let cloud;
  before(async () => {
    cloud = await startLocalCloud({ launcher: ['prlimit', '--nofile=256:256', '--'] });
  });
  after(async () => {
    await cloud?.stop();
  });

  it('2,000 of them leave health answering and the process alive', async () => {
    const sockets = await halfSentConnections(cloud.url, 2000);
    try {
      for (let round = 0; round < 3; round += 1) {
        const health = await fetch(`${cloud.url}/auth/v1/health`);
        assert.equal(health.status, 200);
        await health.arrayBuffer();
      }
      assert.equal(cloud.process.exitCode, null);
      assert.equal(cloud.process.signalCode, null);
    } finally {
      for (const socket of sockets) socket.destroy();
    }
    const { code } = await cloud.stop();
    assert.equal(code, 0, cloud.stderr());
  });
});

describe('a storm of sign-ins', () => {
  let cloud;
  let reader;
  const password = 'storm-password-1';
  const emails = [];

  before(async () => {
    cloud = await startLocalCloud({});
    for (let i = 0; i < 4; i += 1) {
      const email = `storm-${i}-${process.pid}@example.test`;
      const signUp = await clientFor(cloud).auth.signUp({ email, password });
      assert.equal(signUp.error, null);
      emails.push(email);
    }
    reader = clientFor(cloud);
    const { error } = await reader.auth.signInWithPassword({ email: emails[0], password });
    assert.equal(error, null);
    const { error: familyError } = await reader.from('families').insert({ name: 'Storm family', owner_user_id: (await reader.auth.getUser()).data.user.id });
    assert.equal(familyError, null);
  });
  after(async () => {
    await cloud?.stop();
  });

  async function signIn(email) {
    const response = await fetch(`${cloud.url}/auth/v1/token?grant_type=password`, {
      method: 'POST',
      headers: { apikey: cloud.anonKey, 'content-type': 'application/json' },
      body: JSON.stringify({ email, password }),
    });
    const body = await response.text();
    return { status: response.status, retryAfter: response.headers.get('retry-after'), body };
  }

  it('200 concurrent sign-ins answer 200 or 503 with Retry-After, and REST reads go on', async () => {
    const storm = Array.from({ length: 200 }, (_, i) => signIn(emails[i % emails.length]));
    const { data, error } = await reader.from('families').select('name');
    assert.equal(error, null);
    assert.deepEqual(data, [{ name: 'Storm family' }]);

    const results = await Promise.all(storm);
    const statuses = {};
    for (const r of results) statuses[r.status] = (statuses[r.status] ?? 0) + 1;
    for (const r of results) {
      assert.ok(r.status === 200 || r.status === 503, `status ${r.status}: ${r.body}`);
      if (r.status === 503) assert.match(r.retryAfter ?? '', /^\d+$/, 'a busy answer says when to retry');
      if (r.status === 200) assert.ok(JSON.parse(r.body).access_token);
    }
    assert.ok((statuses[200] ?? 0) > 0, JSON.stringify(statuses));
    assert.equal(cloud.process.exitCode, null);
  });
});
