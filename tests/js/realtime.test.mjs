// The realtime endpoint (/realtime/v1/websocket): Phoenix channels with postgres_changes, driven
// through @supabase/supabase-js and, for wire details, through a raw WebSocket.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

import WebSocket from 'ws';

import { clientFor, startLocalCloud } from './localcloud_fixture.mjs';

const WAIT_MS = 15_000;
const TIMESTAMP = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/;

function signToken(secret, claims) {
  const head = Buffer.from(JSON.stringify({ alg: 'HS256', typ: 'JWT' })).toString('base64url');
  const body = Buffer.from(JSON.stringify(claims)).toString('base64url');
  const signature = crypto.createHmac('sha256', secret).update(`${head}.${body}`).digest('base64url');
  return `${head}.${body}.${signature}`;
}

const now = () => Math.floor(Date.now() / 1000);

function psql(config, sql) {
  const result = spawnSync('psql', [
    '-X', '-q', '-t', '-A', '-v', 'ON_ERROR_STOP=1',
    '-h', config.pg_socket_dir, '-p', String(config.pg_port),
    '-U', config.pg_user, '-d', config.pg_database, '-c', sql,
  ], { encoding: 'utf8' });
  assert.equal(result.status, 0, `psql failed: ${result.stderr}`);
  return result.stdout.trim();
}

// Things that arrive over time (callbacks, frames); waitFor() resolves on the first match.
class Inbox {
  constructor() {
    this.items = [];
    this.waiters = [];
  }

  push(item) {
    this.items.push(item);
    for (const waiter of [...this.waiters]) {
      if (waiter.predicate(item)) {
        this.waiters.splice(this.waiters.indexOf(waiter), 1);
        clearTimeout(waiter.timer);
        waiter.resolve(item);
      }
    }
  }

  waitFor(predicate, what) {
    const found = this.items.find(predicate);
    if (found) return Promise.resolve(found);
    return new Promise((resolve, reject) => {
      const waiter = { predicate, resolve };
      waiter.timer = setTimeout(() => {
        this.waiters.splice(this.waiters.indexOf(waiter), 1);
        reject(new Error(`timed out waiting for ${what}; got ${JSON.stringify(this.items, null, 1).slice(0, 3000)}`));
      }, WAIT_MS);
      this.waiters.push(waiter);
    });
  }
}

// Resolves on SUBSCRIBED; rejects with the client's error on CHANNEL_ERROR or TIMED_OUT.
function subscribed(channel) {
  return new Promise((resolve, reject) => {
    channel.subscribe((status, error) => {
      if (status === 'SUBSCRIBED') resolve(channel);
      else if (status === 'CHANNEL_ERROR' || status === 'TIMED_OUT') reject(error ?? new Error(status));
    });
  });
}

// The outcome of a join that is expected to fail: the error the subscribe callback reports.
function joinError(channel) {
  return new Promise((resolve, reject) => {
    channel.subscribe((status, error) => {
      if (status === 'SUBSCRIBED') reject(new Error('the join succeeded'));
      else if (status === 'CHANNEL_ERROR') resolve(error);
    });
  });
}

// A raw Phoenix socket speaking vsn 1.0.0 (objects) or 2.0.0 (arrays).
class PhxSocket {
  static async open(cloud, { vsn, apikey = cloud.anonKey }) {
    const url = `${cloud.url.replace(/^http/, 'ws')}/realtime/v1/websocket?apikey=${apikey}&vsn=${vsn}`;
    const socket = new WebSocket(url);
    await new Promise((resolve, reject) => { socket.once('open', resolve); socket.once('error', reject); });
    return new PhxSocket(socket, vsn);
  }

  constructor(socket, vsn) {
    this.socket = socket;
    this.vsn = vsn;
    this.inbox = new Inbox();
    this.ref = 0;
    socket.on('message', (data) => {
      const raw = JSON.parse(data.toString());
      const message = vsn === '2.0.0'
        ? { join_ref: raw[0], ref: raw[1], topic: raw[2], event: raw[3], payload: raw[4] }
        : { ...raw };
      this.inbox.push({ ...message, raw });
    });
  }

  // Sends a push and returns its ref; a join is its own join_ref, as realtime-js sends it.
  push(topic, event, payload, joinRef = null) {
    const ref = String(++this.ref);
    if (event === 'phx_join') joinRef = ref;
    const frame = this.vsn === '2.0.0'
      ? [joinRef, ref, topic, event, payload]
      : { topic, event, payload, ref, join_ref: joinRef };
    this.socket.send(JSON.stringify(frame));
    return ref;
  }

  reply(ref) {
    return this.inbox.waitFor((m) => m.event === 'phx_reply' && m.ref === ref, `the reply to ref ${ref}`);
  }

  next(predicate, what) {
    return this.inbox.waitFor(predicate, what);
  }

  async close() {
    if (this.socket.readyState === WebSocket.CLOSED) return;
    const closed = new Promise((resolve) => this.socket.once('close', resolve));
    this.socket.close();
    await closed;
  }
}

describe('realtime', () => {
  let cloud;
  let secret;
  let service;
  const clients = [];
  let familyA;
  let familyB;
  let alice; // member of A
  let bob;   // member of B

  function newClient(options) {
    const client = clientFor(cloud, options);
    clients.push(client);
    return client;
  }

  async function newFamily(name) {
    const { data, error } = await service.from('families').insert({ name }).select().single();
    assert.ifError(error);
    return data.id;
  }

  // A signed-up user, member of `familyId`, with a client whose realtime socket uses their token.
  async function newMember(familyId) {
    const client = newClient();
    const email = `rt-${crypto.randomUUID()}@example.com`;
    const { data, error } = await client.auth.signUp({ email, password: 'realtime-Pass-123' });
    assert.ifError(error);
    assert.ok(data.session, 'sign-up gives a session');
    const member = await service.from('family_members')
      .insert({ family_id: familyId, user_id: data.user.id, role: 'member' });
    assert.ifError(member.error);
    await client.realtime.setAuth(data.session.access_token);
    return { client, user: data.user, token: data.session.access_token };
  }

  async function insertMedia(familyId, fields = {}) {
    const { data, error } = await service.from('media_items')
      .insert({ family_id: familyId, title: 'clip', ...fields }).select().single();
    assert.ifError(error);
    return data;
  }

  async function updateMedia(id, fields) {
    const { error } = await service.from('media_items').update(fields).eq('id', id);
    assert.ifError(error);
  }

  async function deleteMedia(id) {
    const { error } = await service.from('media_items').delete().eq('id', id);
    assert.ifError(error);
  }

  // Subscribes `client` to media_items changes; returns the channel and its received payloads.
  async function watchMedia(client, name, { event = '*', filter } = {}) {
    const inbox = new Inbox();
    const params = { event, schema: 'public', table: 'media_items', ...(filter ? { filter } : {}) };
    const channel = client.channel(name).on('postgres_changes', params, (payload) => inbox.push(payload));
    await subscribed(channel);
    return { channel, inbox };
  }

  const summary = (payload) => [payload.eventType, payload.eventType === 'DELETE' ? payload.old.id : payload.new.id];
  const isEvent = (type, id) => (p) => p.eventType === type && (type === 'DELETE' ? p.old.id : p.new.id) === id;

  before(async () => {
    cloud = await startLocalCloud();
    secret = fs.readFileSync(path.join(cloud.dataDir, 'jwt_secret'), 'utf8').trim();
    service = newClient({ key: cloud.serviceRoleKey });
    familyA = await newFamily('Family A');
    familyB = await newFamily('Family B');
    alice = await newMember(familyA);
    bob = await newMember(familyB);
  });

  after(async () => {
    for (const client of clients) {
      await client.removeAllChannels();
      client.realtime.disconnect();
    }
    if (cloud) await cloud.stop();
  });

  describe('postgres_changes through supabase-js', () => {
    for (const vsn of ['2.0.0', '1.0.0']) {
      it(`delivers INSERT, UPDATE and DELETE of the filtered family to a member, in order (vsn ${vsn})`, async () => {
        const client = newClient({ realtime: { vsn } });
        await client.realtime.setAuth(alice.token);
        const { inbox } = await watchMedia(client, `pc-cloud-media-${familyA}`, { filter: `family_id=eq.${familyA}` });

        await insertMedia(familyB, { title: 'other family' });
        const row = await insertMedia(familyA, { title: 'first', bytes: 42, pc_process_recipe: { crf: 23 } });
        await updateMedia(row.id, { title: 'renamed' });
        await deleteMedia(row.id);
        await inbox.waitFor(isEvent('DELETE', row.id), 'the DELETE');

        assert.deepEqual(inbox.items.map(summary), [['INSERT', row.id], ['UPDATE', row.id], ['DELETE', row.id]]);
        const [inserted, updated, deleted] = inbox.items;
        assert.equal(inserted.schema, 'public');
        assert.equal(inserted.table, 'media_items');
        assert.match(inserted.commit_timestamp, TIMESTAMP);
        assert.equal(inserted.errors, null);
        assert.deepEqual(inserted.old, {});
        assert.equal(inserted.new.family_id, familyA);
        assert.equal(inserted.new.title, 'first');
        assert.equal(inserted.new.bytes, 42);
        assert.deepEqual(inserted.new.pc_process_recipe, { crf: 23 });
        assert.equal(updated.new.title, 'renamed');
        assert.equal(updated.old.id, row.id);
        assert.deepEqual(deleted.new, {});
        assert.equal(deleted.old.family_id, familyA);
      });
    }

    it('without a filter, each subscriber gets exactly the rows its role and claims may read', async () => {
      const watchers = {
        alice: await watchMedia(alice.client, 'pc-server-auto-pending'),
        bob: await watchMedia(bob.client, 'pc-server-auto-pending'),
        service: await watchMedia(newClient({ key: cloud.serviceRoleKey }), 'pc-server-auto-pending'),
      };

      const a1 = await insertMedia(familyA);
      const b1 = await insertMedia(familyB);
      await updateMedia(a1.id, { title: 'a1 again' });
      await updateMedia(b1.id, { title: 'b1 again' });
      await updateMedia(a1.id, { family_id: familyB, title: 'moved to B' });
      await deleteMedia(a1.id);
      await deleteMedia(b1.id);
      // The last rows of each family mark the end of the sequence on every socket.
      const a2 = await insertMedia(familyA);
      const b2 = await insertMedia(familyB);

      const expected = {
        alice: [['INSERT', a1.id], ['UPDATE', a1.id], ['INSERT', a2.id]],
        bob: [['INSERT', b1.id], ['UPDATE', b1.id], ['UPDATE', a1.id], ['DELETE', a1.id], ['DELETE', b1.id],
          ['INSERT', b2.id]],
        service: [['INSERT', a1.id], ['INSERT', b1.id], ['UPDATE', a1.id], ['UPDATE', b1.id], ['UPDATE', a1.id],
          ['DELETE', a1.id], ['DELETE', b1.id], ['INSERT', a2.id], ['INSERT', b2.id]],
      };
      for (const [who, rows] of Object.entries(expected)) {
        const [type, id] = rows.at(-1);
        await watchers[who].inbox.waitFor(isEvent(type, id), `${who}'s last event`);
        assert.deepEqual(watchers[who].inbox.items.map(summary), rows, who);
      }
      // The row moved into bob's family: its earlier values were not bob's to read.
      const moved = watchers.bob.inbox.items[2];
      assert.equal(moved.new.title, 'moved to B');
      assert.deepEqual(moved.old, { id: a1.id });
    });

    it('evaluates filter operators against the row, with values typed like the column', async () => {
      const cases = [
        { filter: 'bytes=eq.100', hit: true },
        { filter: 'bytes=neq.100', hit: false },
        { filter: 'bytes=lt.101', hit: true },
        { filter: 'bytes=lt.100', hit: false },
        { filter: 'bytes=lte.100', hit: true },
        { filter: 'bytes=gt.99', hit: true },
        { filter: 'bytes=gt.100', hit: false },
        { filter: 'bytes=gte.100', hit: true },
        { filter: 'bytes=gt.9', hit: true }, // numeric, not text, order
        { filter: 'media_type=in.(photo,video)', hit: true },
        { filter: 'media_type=in.(photo,album_photo)', hit: false },
        { filter: 'title=eq."a,b (c)"', hit: true }, // quoted the way the filter builder quotes
        { filter: 'title=eq.a', hit: false },
        { filter: 'is_video=eq.true', hit: true },
        { filter: 'bytes=gte.100,media_type=eq.video', hit: true }, // comma: AND
        { filter: 'bytes=gte.100,media_type=eq.photo', hit: false },
        { filter: `family_id=eq.${familyB}`, hit: false },
      ];
      const hits = cases.map(() => 0);
      const done = new Inbox();
      let channel = alice.client.channel('filters');
      cases.forEach((c, i) => {
        channel = channel.on('postgres_changes',
          { event: 'INSERT', schema: 'public', table: 'media_items', filter: c.filter }, () => { hits[i] += 1; });
      });
      // Bound last: callbacks of one message run in binding order, so this one comes after the others.
      channel = channel.on('postgres_changes',
        { event: 'INSERT', schema: 'public', table: 'media_items', filter: `family_id=eq.${familyA}` },
        (payload) => done.push(payload));
      await subscribed(channel);

      const row = await insertMedia(familyA, { bytes: 100, media_type: 'video', title: 'a,b (c)', is_video: true });
      await done.waitFor((p) => p.new.id === row.id, 'the catch-all binding');
      for (const [i, c] of cases.entries()) assert.equal(hits[i], c.hit ? 1 : 0, c.filter);
    });

    it('joins, but reports in a system message, bindings it cannot serve', async () => {
      const cases = [
        { params: { table: 'media_items', filter: 'bytes=eq.not-a-number' }, message: /Error parsing `filter` params/ },
        { params: { table: 'media_items', filter: 'no_such_column=eq.1' }, message: /no_such_column/ },
        { params: { table: 'media_items', filter: 'bytes=like.1' }, message: /unsupported operator/ },
        { params: { table: 'media_items', filter: 'bytes' }, message: /Error parsing `filter` params/ },
        { params: { table: 'no_such_table' }, message: /no_such_table/ },
        { params: { table: 'media_items; drop table media_items' }, message: /does not exist/ },
      ];
      for (const c of cases) {
        const system = new Inbox();
        const channel = alice.client.channel(`bad-${crypto.randomUUID()}`)
          .on('postgres_changes', { event: '*', schema: 'public', ...c.params }, () => {})
          .on('system', {}, (payload) => system.push(payload));
        await subscribed(channel);
        const report = await system.waitFor((p) => p.status === 'error', `a system error for ${JSON.stringify(c.params)}`);
        assert.equal(report.extension, 'postgres_changes');
        assert.match(report.message, c.message, JSON.stringify(c.params));
        await alice.client.removeChannel(channel);
      }
      const { error } = await service.from('media_items').select('id').limit(1);
      assert.ifError(error, 'media_items is still there');
    });

    it('refuses a join whose access token is forged, expired or not a JWT', async () => {
      const sub = alice.user.id;
      const cases = [
        { name: 'forged', token: signToken('not-the-secret', { sub, role: 'authenticated', exp: now() + 600 }),
          reason: /^InvalidJWTToken: Failed to validate JWT signature$/ },
        { name: 'expired', token: signToken(secret, { sub, role: 'authenticated', exp: now() - 60 }),
          reason: /^InvalidJWTToken: Token has expired \d+ seconds ago$/ },
        { name: 'no exp', token: signToken(secret, { sub, role: 'authenticated' }),
          reason: /^InvalidJWTToken: Fields `role` and `exp` are required in JWT$/ },
        { name: 'not a JWT', token: 'not-a-jwt', reason: /^InvalidJWTToken: The token provided is not a valid JWT$/ },
        { name: 'role the server does not grant', token: signToken(secret, { sub, role: 'postgres', exp: now() + 600 }),
          reason: /^InvalidJWTToken: Role `postgres` is not allowed$/ },
      ];
      for (const c of cases) {
        const client = newClient();
        await client.realtime.setAuth(c.token);
        const channel = client.channel(`forged-${c.name}`)
          .on('postgres_changes', { event: '*', schema: 'public', table: 'media_items' }, () => {});
        const error = await joinError(channel);
        assert.match(error.message, c.reason, c.name);
        await client.removeAllChannels();
        client.realtime.disconnect();
      }
    });

    it('stops delivering to a channel after it leaves, while another channel on the socket goes on', async () => {
      const leaving = await watchMedia(alice.client, 'leaving', { filter: `family_id=eq.${familyA}` });
      const staying = await watchMedia(alice.client, 'staying', { filter: `family_id=eq.${familyA}` });
      const first = await insertMedia(familyA);
      await leaving.inbox.waitFor(isEvent('INSERT', first.id), 'the first row on the leaving channel');

      assert.equal(await alice.client.removeChannel(leaving.channel), 'ok');
      const second = await insertMedia(familyA);
      await staying.inbox.waitFor(isEvent('INSERT', second.id), 'the second row on the staying channel');
      assert.deepEqual(leaving.inbox.items.map(summary), [['INSERT', first.id]]);
      assert.deepEqual(staying.inbox.items.map(summary), [['INSERT', first.id], ['INSERT', second.id]]);
    });

    it('sends the whole row when the change notification had to be cut, and still checks who sees it', async () => {
      const aliceWatch = await watchMedia(alice.client, 'big-rows-a');
      const bobWatch = await watchMedia(bob.client, 'big-rows-b');
      const recipe = { steps: Array.from({ length: 400 }, (_, i) => ({ step: i, note: `step number ${i} of the recipe` })) };
      assert.ok(JSON.stringify(recipe).length > 16000);

      const row = await insertMedia(familyA, { title: 'big' });
      await updateMedia(row.id, { pc_process_recipe: recipe });
      const updated = await aliceWatch.inbox.waitFor(isEvent('UPDATE', row.id), 'the UPDATE of the big row');
      assert.deepEqual(updated.new.pc_process_recipe, recipe, 'read back from the table');
      assert.equal(updated.errors, null);

      await deleteMedia(row.id);
      const marker = await insertMedia(familyB);
      const deleted = await aliceWatch.inbox.waitFor(isEvent('DELETE', row.id), 'the DELETE of the big row');
      assert.deepEqual(deleted.errors, ['Error 413: Payload Too Large']);
      assert.equal(deleted.old.family_id, familyA, 'small values are kept');
      assert.ok(!('pc_process_recipe' in deleted.old));
      // A DELETE notification cut down to the key cannot be judged by its content: it goes to the
      // channels that were sent the row before. Built by the same SQL function the trigger uses.
      const seen = await insertMedia(familyA);
      await aliceWatch.inbox.waitFor(isEvent('INSERT', seen.id), 'the INSERT of the row');
      assert.match(seen.id, /^[0-9a-f-]{36}$/);
      psql(cloud.config, `select pg_notify('tavlo_realtime', localcloud.realtime_payload('public', 'media_items',
        'DELETE', null, to_jsonb(m), localcloud.realtime_pk_columns('public.media_items'::regclass), 100))
        from public.media_items m where m.id = '${seen.id}'`);
      const marker2 = await insertMedia(familyB);
      const keyOnly = await aliceWatch.inbox.waitFor(isEvent('DELETE', seen.id), 'the key-only DELETE');
      assert.deepEqual(keyOnly.old, { id: seen.id });
      await bobWatch.inbox.waitFor(isEvent('INSERT', marker2.id), "bob's own rows");
      assert.deepEqual(bobWatch.inbox.items.map(summary), [['INSERT', marker.id], ['INSERT', marker2.id]]);
    });
  });

  describe('Phoenix wire protocol', () => {
    for (const vsn of ['1.0.0', '2.0.0']) {
      it(`vsn ${vsn}: heartbeat, join reply, system message, change events, unmatched topics, leave`, async () => {
        const socket = await PhxSocket.open(cloud, { vsn });
        try {
          const heartbeat = socket.push('phoenix', 'heartbeat', {});
          const beat = await socket.reply(heartbeat);
          assert.equal(beat.topic, 'phoenix');
          assert.deepEqual(beat.payload, { status: 'ok', response: {} });

          const topic = `realtime:wire-${vsn}`;
          const bindings = [
            { event: '*', schema: 'public', table: 'media_items', filter: `family_id=eq.${familyA}` },
            { event: 'INSERT', schema: 'public', table: 'media_items' },
            { event: 'DELETE', schema: 'public', table: 'pc_servers' },
          ];
          const joinPayload = {
            config: { broadcast: { ack: false, self: false }, presence: { key: '', enabled: false },
              postgres_changes: bindings, private: false },
            access_token: alice.token,
          };
          const joinRef = socket.push(topic, 'phx_join', joinPayload);
          const joined = await socket.reply(joinRef);
          assert.equal(joined.payload.status, 'ok');
          const echoed = joined.payload.response.postgres_changes;
          assert.equal(echoed.length, bindings.length);
          echoed.forEach((binding, i) => {
            const { id, ...rest } = binding;
            assert.deepEqual(rest, bindings[i], 'each binding comes back exactly as sent');
            assert.ok(Number.isSafeInteger(id) && id > 0, `id ${id}`);
          });
          assert.equal(new Set(echoed.map((b) => b.id)).size, bindings.length, 'distinct ids');
          const system = await socket.next((m) => m.event === 'system', 'the system message');
          assert.deepEqual(system.payload, {
            extension: 'postgres_changes', status: 'ok', message: 'Subscribed to PostgreSQL', channel: `wire-${vsn}` });

          const row = await insertMedia(familyA, { bytes: 7 });
          const change = await socket.next((m) => m.event === 'postgres_changes', 'the change event');
          assert.equal(change.topic, topic);
          assert.equal(change.ref, null);
          assert.equal(change.join_ref ?? null, null);
          assert.deepEqual(change.payload.ids.sort(), [echoed[0].id, echoed[1].id].sort());
          const { data } = change.payload;
          assert.equal(data.type, 'INSERT');
          assert.equal(data.schema, 'public');
          assert.equal(data.table, 'media_items');
          assert.equal(data.errors, null);
          assert.equal(data.record.id, row.id);
          assert.equal(data.record.bytes, 7);
          assert.ok(!('old_record' in data));
          assert.match(data.commit_timestamp, TIMESTAMP);
          const types = Object.fromEntries(data.columns.map((c) => [c.name, c.type]));
          assert.deepEqual([types.id, types.bytes, types.title, types.pc_process_recipe, types.is_video, types.created_at],
            ['uuid', 'int8', 'text', 'jsonb', 'bool', 'timestamptz']);

          const stray = socket.push('realtime:never-joined', 'phx_leave', {});
          assert.deepEqual((await socket.reply(stray)).payload,
            { status: 'error', response: { reason: 'unmatched topic' } });

          // Joining the same topic again replaces the channel and gives the same ids.
          const rejoinRef = socket.push(topic, 'phx_join', joinPayload);
          const closedOld = await socket.next((m) => m.event === 'phx_close' && m.ref === joinRef, 'phx_close of the first join');
          assert.equal(closedOld.topic, topic);
          const rejoined = await socket.reply(rejoinRef);
          assert.deepEqual(rejoined.payload.response.postgres_changes, echoed);

          const leaveRef = socket.push(topic, 'phx_leave', {}, rejoinRef);
          const left = await socket.reply(leaveRef);
          assert.deepEqual(left.payload, { status: 'ok', response: {} });
          const closed = await socket.next((m) => m.event === 'phx_close' && m.ref === rejoinRef, 'phx_close');
          assert.deepEqual(closed.payload, {});

          if (vsn === '1.0.0') {
            for (const m of socket.inbox.items) assert.ok(!('join_ref' in m.raw), `no join_ref in ${JSON.stringify(m.raw)}`);
          } else {
            assert.equal(joined.join_ref, joinRef);
            assert.equal(closed.join_ref, rejoinRef);
            assert.equal(system.join_ref, joinRef);
          }
        } finally {
          await socket.close();
        }
      });
    }

    it('re-checks the claims on access_token: a new identity changes what is delivered, a bad token ends the channel', async () => {
      const socket = await PhxSocket.open(cloud, { vsn: '2.0.0' });
      try {
        const join = (topic) => socket.push(topic, 'phx_join', {
          config: { postgres_changes: [{ event: 'INSERT', schema: 'public', table: 'media_items' }] },
          access_token: alice.token,
        });
        const switchingRef = join('realtime:switching');
        const endingRef = join('realtime:ending');
        assert.equal((await socket.reply(switchingRef)).payload.status, 'ok');
        assert.equal((await socket.reply(endingRef)).payload.status, 'ok');

        socket.push('realtime:switching', 'access_token', { access_token: bob.token }, switchingRef);
        const forged = signToken('not-the-secret', { sub: alice.user.id, role: 'authenticated', exp: now() + 600 });
        socket.push('realtime:ending', 'access_token', { access_token: forged }, endingRef);
        const systemError = await socket.next(
          (m) => m.event === 'system' && m.topic === 'realtime:ending' && m.payload.status === 'error', 'the system error');
        assert.deepEqual(systemError.payload, {
          extension: 'system', status: 'error', message: 'Failed to validate JWT signature', channel: 'ending' });
        const closed = await socket.next((m) => m.event === 'phx_close' && m.topic === 'realtime:ending', 'phx_close');
        assert.equal(closed.ref, endingRef);
        // Messages of one socket are handled in order, so this reply means the token switch is done.
        await socket.reply(socket.push('phoenix', 'heartbeat', {}));

        const a = await insertMedia(familyA);
        const b = await insertMedia(familyB);
        const change = await socket.next((m) => m.event === 'postgres_changes', 'a change event');
        assert.equal(change.payload.data.record.id, b.id, 'the family of the new token, not of the old one');
        const events = socket.inbox.items.filter((m) => m.event === 'postgres_changes');
        assert.deepEqual(events.map((m) => [m.topic, m.payload.data.record.id]), [['realtime:switching', b.id]]);
        assert.notEqual(a.id, b.id);
      } finally {
        await socket.close();
      }
    });

    it('ends a channel whose token has expired, with a system message and phx_close', async () => {
      const socket = await PhxSocket.open(cloud, { vsn: '2.0.0' });
      try {
        const exp = now() + 1;
        const shortLived = signToken(secret, { sub: alice.user.id, role: 'authenticated', aud: 'authenticated', exp });
        const joinRef = socket.push('realtime:short', 'phx_join', {
          config: { postgres_changes: [{ event: '*', schema: 'public', table: 'media_items' }] },
          access_token: shortLived,
        });
        assert.equal((await socket.reply(joinRef)).payload.status, 'ok');
        await new Promise((resolve) => setTimeout(resolve, Math.max(0, (exp + 1) * 1000 - Date.now())));
        await insertMedia(familyA); // the next change (or heartbeat) notices the expiry
        const expired = await socket.next((m) => m.event === 'system' && m.payload.status === 'error', 'the system error');
        assert.equal(expired.payload.extension, 'system');
        assert.match(expired.payload.message, /^Token has expired \d+ seconds ago$/);
        const closed = await socket.next((m) => m.event === 'phx_close', 'phx_close');
        assert.equal(closed.ref, joinRef);
        assert.deepEqual(socket.inbox.items.filter((m) => m.event === 'postgres_changes'), []);
      } finally {
        await socket.close();
      }
    });

    it('keeps delivering after the database connection of the listener is cut', async () => {
      const listeners = () => psql(cloud.config,
        "select pid from pg_stat_activity where query = 'listen tavlo_realtime' order by pid").split('\n').filter(Boolean);
      const before = listeners();
      assert.equal(before.length, 1, `one listening connection: ${before}`);
      const { inbox } = await watchMedia(alice.client, 'after-reconnect', { filter: `family_id=eq.${familyA}` });
      psql(cloud.config, `select pg_terminate_backend(${before[0]})`);
      const deadline = Date.now() + WAIT_MS;
      while (!listeners().some((pid) => !before.includes(pid))) {
        assert.ok(Date.now() < deadline, 'the listener did not reconnect');
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      const row = await insertMedia(familyA);
      await inbox.waitFor(isEvent('INSERT', row.id), 'a change after the reconnect');
    });

    it('refuses the upgrade when the apikey is missing, forged or expired', async () => {
      const cases = [
        { name: 'missing', query: 'vsn=1.0.0', error: 'API key is missing' },
        { name: 'forged', query: `apikey=${signToken('not-the-secret', { role: 'anon', exp: now() + 600 })}&vsn=1.0.0`,
          error: 'Failed to validate JWT signature' },
        { name: 'expired', query: `apikey=${signToken(secret, { role: 'anon', exp: now() - 60 })}&vsn=1.0.0`,
          error: 'Token has expired' },
        { name: 'not a JWT', query: 'apikey=abc&vsn=1.0.0', error: 'The token provided is not a valid JWT' },
      ];
      for (const c of cases) {
        const socket = new WebSocket(`${cloud.url.replace(/^http/, 'ws')}/realtime/v1/websocket?${c.query}`);
        socket.on('error', () => {});
        const { status, body } = await new Promise((resolve, reject) => {
          socket.once('unexpected-response', (request, response) => {
            let text = '';
            response.setEncoding('utf8');
            response.on('data', (chunk) => { text += chunk; });
            response.on('end', () => resolve({ status: response.statusCode, body: JSON.parse(text) }));
          });
          socket.once('open', () => reject(new Error(`${c.name}: upgraded`)));
        });
        assert.equal(status, 401, c.name);
        assert.deepEqual(body, { error: c.error }, c.name);
      }
    });
  });
});
