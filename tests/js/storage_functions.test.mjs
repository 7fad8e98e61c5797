// Avatar signed URLs under /storage/v1 and the server functions create-worker-account /
// delete-worker-account under /functions/v1, against a real tavlo_localcloud with supabase-js.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { createClient } from '@supabase/supabase-js';
import WebSocket from 'ws';

import { startLocalCloud } from './localcloud_fixture.mjs';

let cloud;

before(async () => {
  cloud = await startLocalCloud({});
});

after(async () => {
  await cloud?.stop();
});

function client(key = cloud.anonKey) {
  return createClient(cloud.url, key, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    realtime: { transport: WebSocket }, // Node 20 has no global WebSocket
  });
}

let counter = 0;
function uniqueEmail(tag) {
  counter += 1;
  return `${tag}-${process.pid}-${counter}@example.test`;
}

// A signed-in supabase-js client for a new account.
async function signedIn(tag) {
  const supabase = client();
  const email = uniqueEmail(tag);
  const { data, error } = await supabase.auth.signUp({ email, password: 'secret-123' });
  assert.equal(error, null);
  return { supabase, email, user: data.user, session: data.session };
}

// A request with the path exactly as given (fetch would normalise "..").
function rawRequest(method, rawPath, { headers = {}, body } = {}) {
  const target = new URL(cloud.url);
  return new Promise((resolve, reject) => {
    const request = http.request({ host: target.hostname, port: target.port, method, path: rawPath, headers }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        let json = null;
        try { json = JSON.parse(text); } catch { /* not JSON */ }
        resolve({ status: response.statusCode, json, text });
      });
    });
    request.on('error', reject);
    request.end(body);
  });
}

const PNG = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), crypto.randomBytes(300)]);

describe('avatar signed URLs', () => {
  let owner;
  before(async () => {
    owner = await signedIn('avatar');
  });

  it('signs an uploaded avatar; the URL serves it without credentials', async () => {
    const objectPath = `${owner.user.id}/profile 1.png`;
    const upload = await owner.supabase.storage.from('avatars').upload(objectPath, PNG, { contentType: 'image/png' });
    assert.equal(upload.error, null);
    assert.equal(upload.data.fullPath, `avatars/${objectPath}`);

    const { data, error } = await owner.supabase.storage.from('avatars').createSignedUrl(objectPath, 604800);
    assert.equal(error, null);
    assert.ok(data.signedUrl.startsWith(`${cloud.url}/storage/v1/object/sign/avatars/`), data.signedUrl);

    const response = await fetch(data.signedUrl);
    assert.equal(response.status, 200);
    assert.equal(response.headers.get('content-type'), 'image/png');
    assert.equal(response.headers.get('accept-ranges'), 'bytes');
    assert.ok(response.headers.get('etag'));
    assert.ok(Buffer.from(await response.arrayBuffer()).equals(PNG));

    const token = new URL(data.signedUrl).searchParams.get('token');
    const claims = JSON.parse(Buffer.from(token.split('.')[1], 'base64url').toString('utf8'));
    assert.equal(claims.url, `avatars/${objectPath}`);
    assert.equal(claims.exp - claims.iat, 604800);

    const partial = await fetch(data.signedUrl, { headers: { range: 'bytes=2-9' } });
    assert.equal(partial.status, 206);
    assert.equal(partial.headers.get('content-range'), `bytes 2-9/${PNG.length}`);
    assert.ok(Buffer.from(await partial.arrayBuffer()).equals(PNG.subarray(2, 10)));

    const download = await owner.supabase.storage.from('avatars').createSignedUrl(objectPath, 60, { download: 'me.png' });
    const attachment = await fetch(download.data.signedUrl);
    assert.match(attachment.headers.get('content-disposition'), /^attachment; filename=me\.png/);
    await attachment.arrayBuffer();
  });

  it('refuses tampered, misused and expired tokens', async () => {
    const objectPath = `${owner.user.id}/tamper.png`;
    await owner.supabase.storage.from('avatars').upload(objectPath, PNG, { contentType: 'image/png' });
    await owner.supabase.storage.from('avatars').upload(`${owner.user.id}/other.png`, PNG, { contentType: 'image/png' });
    const { data } = await owner.supabase.storage.from('avatars').createSignedUrl(objectPath, 600);
    const signed = new URL(data.signedUrl);
    const token = signed.searchParams.get('token');
    const [h, p, s] = token.split('.');

    // A token that claims another object, signed with the API secret instead of the URL key.
    const claims = JSON.parse(Buffer.from(p, 'base64url').toString('utf8'));
    const otherPayload = Buffer.from(JSON.stringify({ ...claims, url: `avatars/${owner.user.id}/other.png` })).toString('base64url');

    const base = `${cloud.url}/storage/v1/object/sign/avatars/${encodeURIComponent(owner.user.id)}`;
    const cases = [
      { name: 'signature changed', url: `${base}/tamper.png?token=${h}.${p}.${s.slice(0, -3)}${s.endsWith('AAA') ? 'BBB' : 'AAA'}`, code: 'InvalidJWT' },
      { name: 'payload changed', url: `${base}/other.png?token=${h}.${otherPayload}.${s}`, code: 'InvalidJWT' },
      { name: 'user access token', url: `${base}/tamper.png?token=${owner.session.access_token}`, code: 'InvalidJWT' },
      { name: 'token of another object', url: `${base}/other.png?token=${token}`, code: 'InvalidSignature' },
      { name: 'no token', url: `${base}/tamper.png`, code: 'InvalidRequest' },
    ];
    for (const c of cases) {
      const response = await fetch(c.url);
      assert.equal(response.status, 400, c.name);
      const body = await response.json();
      assert.equal(body.code, c.code, c.name);
      assert.equal(typeof body.statusCode, 'string', c.name);
      assert.ok(body.message, c.name);
    }

    const short = await owner.supabase.storage.from('avatars').createSignedUrl(objectPath, 1);
    await sleep(2100);
    const expired = await fetch(short.data.signedUrl);
    assert.equal(expired.status, 400);
    const body = await expired.json();
    assert.equal(body.code, 'ExpiredToken');
    assert.equal(body.message, 'The provided token has expired.');
  });

  it('refuses missing objects, other buckets and anonymous callers', async () => {
    const missing = await owner.supabase.storage.from('avatars').createSignedUrl(`${owner.user.id}/none.png`, 60);
    assert.equal(missing.error?.message, 'Object not found');
    assert.equal(missing.error.statusCode, '404');

    const bucket = await owner.supabase.storage.from('media').createSignedUrl('x.png', 60);
    assert.equal(bucket.error?.message, 'Bucket not found');

    const anon = client();
    const anonSign = await anon.storage.from('avatars').createSignedUrl(`${owner.user.id}/tamper.png`, 60);
    assert.equal(anonSign.error?.statusCode, '403');
    const anonUpload = await anon.storage.from('avatars').upload('anon.png', PNG);
    assert.equal(anonUpload.error?.statusCode, '403');

    const badBody = await fetch(`${cloud.url}/storage/v1/object/sign/avatars/${owner.user.id}/tamper.png`, {
      method: 'POST',
      headers: { apikey: cloud.anonKey, authorization: `Bearer ${owner.session.access_token}`, 'content-type': 'application/json' },
      body: '{"expiresIn":',
    });
    assert.equal(badBody.status, 400);
    assert.match((await badBody.json()).message, /JSON/);
  });

  it('keeps uploads inside the bucket and does not overwrite without upsert', async () => {
    const auth = { apikey: cloud.anonKey, authorization: `Bearer ${owner.session.access_token}`, 'content-type': 'image/png' };
    const badPaths = [
      '/storage/v1/object/avatars/a/../escape.png',
      '/storage/v1/object/avatars/../escape.png',
      '/storage/v1/object/avatars/a/%2e%2e/escape.png',
      '/storage/v1/object/avatars/a/./b.png',
      '/storage/v1/object/avatars//lead.png',
      '/storage/v1/object/avatars/a//b.png',
      '/storage/v1/object/avatars/a%5Cb.png',
      '/storage/v1/object/avatars/a%00b.png',
      '/storage/v1/object/avatars/',
    ];
    for (const badPath of badPaths) {
      const reply = await rawRequest('POST', badPath, { headers: auth, body: PNG });
      assert.equal(reply.status, 400, `${badPath}: ${reply.text}`);
      assert.equal(reply.json?.code, 'InvalidKey', badPath);
    }
    assert.equal(fs.existsSync(path.join(cloud.dataDir, 'escape.png')), false);
    assert.equal(fs.existsSync(path.join(cloud.dataDir, 'avatars', 'escape.png')), false);

    const objectPath = `${owner.user.id}/once.png`;
    const first = await owner.supabase.storage.from('avatars').upload(objectPath, PNG, { contentType: 'image/png' });
    assert.equal(first.error, null);
    const second = await owner.supabase.storage.from('avatars').upload(objectPath, Buffer.from('other'), { contentType: 'image/png' });
    assert.equal(second.error?.statusCode, '409');
    const replacement = Buffer.from('replacement bytes');
    const upsert = await owner.supabase.storage.from('avatars').upload(objectPath, replacement, { contentType: 'image/png', upsert: true });
    assert.equal(upsert.error, null);
    const { data } = await owner.supabase.storage.from('avatars').createSignedUrl(objectPath, 60);
    assert.ok(Buffer.from(await (await fetch(data.signedUrl)).arrayBuffer()).equals(replacement));
  });

  it('accepts multipart uploads (Blob bodies)', async () => {
    const objectPath = `${owner.user.id}/blob.png`;
    const { error } = await owner.supabase.storage.from('avatars').upload(objectPath, new Blob([PNG], { type: 'image/png' }));
    assert.equal(error, null);
    const { data } = await owner.supabase.storage.from('avatars').createSignedUrl(objectPath, 60);
    assert.ok(Buffer.from(await (await fetch(data.signedUrl)).arrayBuffer()).equals(PNG));
  });
});

describe('worker-account functions', () => {
  let service;
  let admin;
  let member;
  let familyId;

  before(async () => {
    service = client(cloud.serviceRoleKey);
    admin = await signedIn('family-admin');
    member = await signedIn('family-member');
    const family = await service.from('families')
      .insert({ name: 'Test family', owner_user_id: admin.user.id, owner_email: admin.email })
      .select('id')
      .single();
    assert.equal(family.error, null, JSON.stringify(family.error));
    familyId = family.data.id;
    const joined = await service.from('family_members').insert({ family_id: familyId, user_id: member.user.id, role: 'member' });
    assert.equal(joined.error, null, JSON.stringify(joined.error));
  });

  async function errorOf(result) {
    assert.ok(result.error, 'expected a failure');
    assert.equal(result.error.name, 'FunctionsHttpError');
    const body = await result.error.context.json();
    return { status: result.error.context.status, text: body.error };
  }

  it('an administrator issues a worker account that signs in with its server key, then deletes it', async () => {
    const serverKey = `pc_server_${Date.now()}000_${crypto.randomBytes(3).toString('hex')}`;
    const email = uniqueEmail('worker');
    const created = await admin.supabase.functions.invoke('create-worker-account', {
      body: { email: `  ${email.toUpperCase()} `, password: 'worker-pass-1', serverName: 'PC 01', serverKey },
    });
    assert.equal(created.error, null);
    assert.equal(created.data.ok, true);
    assert.equal(created.data.email, email);

    const worker = client();
    const login = await worker.auth.signInWithPassword({ email, password: 'worker-pass-1' });
    assert.equal(login.error, null);
    const assigned = await worker.rpc('get_assigned_pc_server_key');
    assert.equal(assigned.error, null, JSON.stringify(assigned.error));
    assert.equal(assigned.data, serverKey);
    const row = await service.from('pc_servers').select('server_name, assigned_email, family_id').eq('server_key', serverKey).single();
    assert.deepEqual(row.data, { server_name: 'PC 01', assigned_email: email, family_id: familyId });

    const again = await errorOf(await admin.supabase.functions.invoke('create-worker-account', {
      body: { email, password: 'worker-pass-1', serverName: 'PC 02', serverKey: `${serverKey}_2` },
    }));
    assert.equal(again.status, 409);
    assert.match(again.text, /already been registered/);

    const refused = await errorOf(await member.supabase.functions.invoke('delete-worker-account', { body: { serverKey } }));
    assert.equal(refused.status, 403);
    assert.match(refused.text, /administrator/);

    const deleted = await admin.supabase.functions.invoke('delete-worker-account', { body: { serverKey } });
    assert.equal(deleted.error, null);
    assert.equal(deleted.data.ok, true);
    assert.equal(deleted.data.deleted_user, true);
    const gone = await service.from('pc_servers').select('id').eq('server_key', serverKey);
    assert.deepEqual(gone.data, []);
    const loginAfter = await client().auth.signInWithPassword({ email, password: 'worker-pass-1' });
    assert.equal(loginAfter.error?.message, 'Invalid login credentials');
    const refresh = await client().auth.refreshSession({ refresh_token: login.data.session.refresh_token });
    assert.equal(refresh.error?.code, 'refresh_token_not_found');

    const unknown = await errorOf(await admin.supabase.functions.invoke('delete-worker-account', { body: { serverKey } }));
    assert.equal(unknown.status, 404);
  });

  it('refuses non-administrators, anonymous callers and bad input with an "error" text', async () => {
    const draft = (overrides = {}) => ({
      email: uniqueEmail('worker-refused'),
      password: 'worker-pass-1',
      serverName: 'PC',
      serverKey: `pc_server_${crypto.randomBytes(6).toString('hex')}`,
      ...overrides,
    });
    const cases = [
      { name: 'family member', caller: () => member.supabase, body: draft(), status: 403, text: /administrator/ },
      { name: 'anonymous', caller: () => client(), body: draft(), status: 401, text: /sign-in required/ },
      { name: 'short password', caller: () => admin.supabase, body: draft({ password: '12345' }), status: 400, text: /at least 6/ },
      { name: 'bad e-mail', caller: () => admin.supabase, body: draft({ email: 'nobody' }), status: 400, text: /e-mail/ },
      { name: 'no server key', caller: () => admin.supabase, body: draft({ serverKey: '  ' }), status: 400, text: /serverKey/ },
      { name: 'number as e-mail', caller: () => admin.supabase, body: draft({ email: 42 }), status: 400, text: /email/ },
    ];
    for (const c of cases) {
      const result = await c.caller().functions.invoke('create-worker-account', { body: c.body });
      const { status, text } = await errorOf(result);
      assert.equal(status, c.status, c.name);
      assert.match(text, c.text, c.name);
    }
    const pcs = await service.from('pc_servers').select('id').eq('family_id', familyId);
    assert.deepEqual(pcs.data, []);

    const malformed = await fetch(`${cloud.url}/functions/v1/create-worker-account`, {
      method: 'POST',
      headers: { apikey: cloud.anonKey, authorization: `Bearer ${admin.session.access_token}`, 'content-type': 'application/json' },
      body: '{"email":',
    });
    assert.equal(malformed.status, 400);
    assert.match((await malformed.json()).error, /Invalid JSON/);

    const forged = await fetch(`${cloud.url}/functions/v1/delete-worker-account`, {
      method: 'POST',
      headers: { apikey: cloud.anonKey, authorization: `Bearer ${admin.session.access_token}x`, 'content-type': 'application/json' },
      body: '{"serverKey":"x"}',
    });
    assert.equal(forged.status, 401);
    await forged.text();

    const unknownFunction = await admin.supabase.functions.invoke('no-such-function', { body: {} });
    assert.equal(unknownFunction.error?.context.status, 404);
  });
});
