// The local cloud tried as an attacker would: joining other families, planting families on other
// people's e-mails, web pages calling the storage worker, writing other users' avatars, oversized sign-ups.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';

import { clientFor, startLocalCloud } from './localcloud_fixture.mjs';

const APP_ORIGIN = 'http://app.example:5173';
const EVIL_ORIGIN = 'http://evil.example';

let cloud;
let svc;
let owner;
let familyId;
const codes = {};

let counter = 0;
async function signedIn(tag) {
  counter += 1;
  const supabase = clientFor(cloud);
  const email = `${tag}-${process.pid}-${counter}@example.test`;
  const { data, error } = await supabase.auth.signUp({ email, password: 'secret-123' });
  assert.equal(error, null);
  return { supabase, email, id: data.user.id, token: data.session.access_token };
}

function randomCode() {
  return crypto.randomBytes(8).toString('hex').toUpperCase();
}

before(async () => {
  cloud = await startLocalCloud({ extraArgs: ['--cors-origin', APP_ORIGIN] });
  svc = clientFor(cloud, { key: cloud.serviceRoleKey });
  owner = await signedIn('owner');
  const { data: family, error } = await owner.supabase.from('families')
    .insert({ name: 'Invited family', owner_user_id: owner.id }).select('id').single();
  assert.equal(error, null);
  familyId = family.id;
  const invites = {
    active: { is_active: true },
    second: { is_active: true },
    inactive: { is_active: false },
    expired: { is_active: true, expires_at: new Date(Date.now() - 86_400_000).toISOString() },
  };
  for (const [name, fields] of Object.entries(invites)) {
    codes[name] = randomCode();
    const { error: inviteError } = await owner.supabase.from('family_invites')
      .insert({ code: codes[name], family_id: familyId, role: 'member', ...fields });
    assert.equal(inviteError, null, name);
  }
});

after(async () => {
  await cloud?.stop();
});

// The program's invite step: read the row by code, insert its own membership, mark the invite used.
async function acceptInvite(user, code) {
  const { data: invite, error } = await user.supabase.from('family_invites')
    .select('id, family_id, role, is_active, expires_at').eq('code', code).limit(1).maybeSingle();
  assert.equal(error, null);
  if (!invite) return { invite: null };
  const joined = await user.supabase.from('family_members')
    .insert({ family_id: invite.family_id, user_id: user.id, role: invite.role });
  if (joined.error) return { invite, joinError: joined.error };
  const marked = await user.supabase.from('family_invites')
    .update({ used_by: user.id, used_at: new Date().toISOString(), is_active: false }).eq('id', invite.id).select('id');
  return { invite, marked };
}

async function isMember(userId) {
  const { data } = await svc.from('family_members').select('id').eq('family_id', familyId).eq('user_id', userId);
  return data.length === 1;
}

describe('joining a family', () => {
  it('an outsider lists no invites, and reads one only by its exact code', async () => {
    const outsider = await signedIn('lister');
    const { data: all } = await outsider.supabase.from('family_invites').select('code');
    assert.deepEqual(all, []);
    const { data: byFamily } = await outsider.supabase.from('family_invites').select('code').eq('family_id', familyId);
    assert.deepEqual(byFamily, []);
    const { data: byPattern } = await outsider.supabase.from('family_invites').select('code').like('code', '%');
    assert.deepEqual(byPattern, []);
    const { data: exact } = await outsider.supabase.from('family_invites').select('code').eq('code', codes.second);
    assert.deepEqual(exact, [{ code: codes.second }]);
    const { data: ownerView } = await owner.supabase.from('family_invites').select('code').eq('family_id', familyId);
    assert.equal(ownerView.length, 4, 'the family administrator still lists them');
  });

  it('is refused without a code, with a wrong, inactive or expired one', async () => {
    const cases = [
      { name: 'no code', code: null },
      { name: 'wrong code', code: 'WRONG-CODE-0000' },
      { name: 'inactive code', code: () => codes.inactive },
      { name: 'expired code', code: () => codes.expired },
    ];
    for (const c of cases) {
      const user = await signedIn('joiner');
      const code = typeof c.code === 'function' ? c.code() : c.code;
      if (code) {
        const { invite, joinError } = await acceptInvite(user, code);
        if (invite) assert.ok(joinError, `${c.name}: the membership insert must fail`);
      }
      // The attack of the report: a plain insert naming the family.
      const direct = await user.supabase.from('family_members')
        .insert({ family_id: familyId, user_id: user.id, role: 'member' });
      assert.ok(direct.error, `${c.name}: a direct insert must fail`);
      assert.equal(await isMember(user.id), false, c.name);
    }
  });

  it('works with the right code exactly as the program does it, once', async () => {
    const joiner = await signedIn('welcome');
    const { invite, joinError, marked } = await acceptInvite(joiner, codes.active);
    assert.equal(joinError, undefined);
    assert.equal(invite.family_id, familyId);
    assert.equal(marked.error, null);
    assert.equal(marked.data.length, 1, 'the invite is marked used');
    assert.equal(await isMember(joiner.id), true);

    // Used up: the next holder of the same code cannot join with it.
    const late = await signedIn('late');
    const second = await acceptInvite(late, codes.active);
    assert.equal(second.invite.is_active, false);
    assert.ok(second.joinError);
    assert.equal(await isMember(late.id), false);
  });

  it('a code presented for one role does not admit another, nor another family', async () => {
    const user = await signedIn('climber');
    const { data: invite } = await user.supabase.from('family_invites')
      .select('id, family_id, role').eq('code', codes.second).maybeSingle();
    assert.equal(invite.role, 'member');
    const asAdmin = await user.supabase.from('family_members')
      .insert({ family_id: familyId, user_id: user.id, role: 'admin' });
    assert.ok(asAdmin.error);
    const { data: other } = await svc.from('families').insert({ name: 'Unrelated' }).select('id').single();
    const elsewhere = await user.supabase.from('family_members')
      .insert({ family_id: other.id, user_id: user.id, role: 'member' });
    assert.ok(elsewhere.error);
  });
});

describe('owning a family', () => {
  it('a family cannot be planted on someone else\'s e-mail, and the victim\'s sign-in never lands in one', async () => {
    const attacker = await signedIn('attacker');
    const victim = await signedIn('victim');
    const planted = await attacker.supabase.from('families')
      .insert({ name: 'Planted', owner_user_id: attacker.id, owner_email: victim.email });
    assert.ok(planted.error);
    assert.equal(planted.error.code, '42501');
    const foreignOwner = await attacker.supabase.from('families').insert({ name: 'Gift', owner_user_id: victim.id });
    assert.ok(foreignOwner.error);

    const { data: own } = await attacker.supabase.from('families')
      .insert({ name: 'Own', owner_user_id: attacker.id }).select('id, owner_email').single();
    assert.equal(own.owner_email, attacker.email);
    const retarget = await attacker.supabase.from('families').update({ owner_email: victim.email }).eq('id', own.id);
    assert.ok(retarget.error);

    // The owner repair after sign-in reads families by the user's id and e-mail: none of the attacker's.
    const { data: byEmail } = await victim.supabase.from('families')
      .select('id, owner_user_id, owner_email, group_type').eq('owner_email', victim.email).neq('group_type', 'server');
    assert.deepEqual(byEmail, []);
    const { data: memberships } = await victim.supabase.from('family_members')
      .select('family_id, families!inner(group_type)').eq('user_id', victim.id);
    assert.deepEqual(memberships, []);
  });

  it('a family made for an e-mail by the service still reaches its owner through the repair', async () => {
    const late = await signedIn('late-owner');
    const { data: family } = await svc.from('families')
      .insert({ name: 'Made for you', owner_email: late.email }).select('id').single();
    const { data: found } = await late.supabase.from('families').select('id').eq('owner_email', late.email);
    assert.deepEqual(found, [{ id: family.id }]);
    const repaired = await late.supabase.from('families')
      .update({ owner_user_id: late.id, owner_email: late.email }).eq('id', family.id).select('id');
    assert.equal(repaired.error, null);
    assert.equal(repaired.data.length, 1);
    const admin = await late.supabase.from('family_members')
      .upsert({ family_id: family.id, user_id: late.id, role: 'admin' }, { onConflict: 'family_id,user_id' });
    assert.equal(admin.error, null);
  });
});

describe('the storage worker and web pages', () => {
  const key = `tavlo/hardening/${process.pid}/kept.bin`;

  before(async () => {
    const presign = await fetch(`${cloud.workerUrl}/presign-put`, {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ key }),
    });
    const { putUrl } = await presign.json();
    const put = await fetch(putUrl, { method: 'PUT', headers: { 'x-amz-content-sha256': 'UNSIGNED-PAYLOAD' }, body: 'bytes' });
    assert.equal(put.status, 200);
  });

  async function stillThere() {
    return (await fetch(`${cloud.workerUrl}/media?key=${encodeURIComponent(key)}`)).status === 200;
  }

  it('refuses browser-style requests from other origins on list, media and delete', async () => {
    const cases = [
      { name: 'list', url: `/list?prefix=tavlo/`, init: {} },
      { name: 'media', url: `/media?key=${encodeURIComponent(key)}`, init: {} },
      { name: 'delete', url: '/delete', init: { method: 'POST', headers: { 'content-type': 'text/plain' }, body: JSON.stringify({ keys: [key] }) } },
      { name: 'delete as JSON', url: '/delete', init: { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ keys: [key] }) } },
    ];
    for (const c of cases) {
      const response = await fetch(cloud.workerUrl + c.url, { ...c.init, headers: { ...(c.init.headers ?? {}), origin: EVIL_ORIGIN } });
      assert.equal(response.status, 403, c.name);
      assert.equal(response.headers.get('access-control-allow-origin'), null, c.name);
    }
    assert.equal(await stillThere(), true);
  });

  it('JSON endpoints take only application/json bodies', async () => {
    for (const type of ['text/plain', 'application/x-www-form-urlencoded', 'multipart/form-data; boundary=x', 'application/jsonx']) {
      const response = await fetch(`${cloud.workerUrl}/delete`, {
        method: 'POST', headers: { 'content-type': type }, body: JSON.stringify({ keys: [key] }),
      });
      assert.equal(response.status, 415, type);
    }
    assert.equal(await stillThere(), true);
    const listed = await fetch(`${cloud.workerUrl}/list?prefix=tavlo/hardening/`, {
      headers: { origin: APP_ORIGIN },
    });
    assert.equal(listed.status, 200, 'a configured origin is served');
    assert.equal(listed.headers.get('access-control-allow-origin'), APP_ORIGIN);
  });
});

describe('avatars', () => {
  it('a signed-in user writes and signs only in their own folder; the service role anywhere', async () => {
    const alice = await signedIn('alice');
    const bob = await signedIn('bob');
    const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 1, 2, 3]);
    const own = await alice.supabase.storage.from('avatars').upload(`${alice.id}/face.png`, png, { contentType: 'image/png' });
    assert.equal(own.error, null);
    const intoBob = await alice.supabase.storage.from('avatars')
      .upload(`${bob.id}/face.png`, png, { contentType: 'image/png', upsert: true });
    assert.ok(intoBob.error);
    const atRoot = await alice.supabase.storage.from('avatars').upload('face.png', png, { contentType: 'image/png' });
    assert.ok(atRoot.error);

    const bobsOwn = await bob.supabase.storage.from('avatars').upload(`${bob.id}/face.png`, png, { contentType: 'image/png' });
    assert.equal(bobsOwn.error, null);
    const signBob = await alice.supabase.storage.from('avatars').createSignedUrl(`${bob.id}/face.png`, 60);
    assert.ok(signBob.error);
    const signOwn = await alice.supabase.storage.from('avatars').createSignedUrl(`${alice.id}/face.png`, 60);
    assert.equal(signOwn.error, null);
    const service = await svc.storage.from('avatars').createSignedUrl(`${bob.id}/face.png`, 60);
    assert.equal(service.error, null);
  });
});

describe('sign-up limits', () => {
  async function signUpRaw(body) {
    const response = await fetch(`${cloud.url}/auth/v1/signup`, {
      method: 'POST',
      headers: { apikey: cloud.anonKey, 'content-type': 'application/json', 'x-supabase-api-version': '2024-01-01' },
      body: JSON.stringify(body),
    });
    return { status: response.status, body: await response.json() };
  }

  it('refuses oversized metadata and passwords with GoTrue\'s error shape', async () => {
    const cases = [
      { name: 'metadata over 16 KiB', body: { password: 'secret-123', data: { note: 'x'.repeat(17 * 1024) } } },
      { name: 'password over 1 KiB', body: { password: 'p'.repeat(1025) } },
    ];
    for (const c of cases) {
      const { status, body } = await signUpRaw({ email: `big-${process.pid}-${c.name.length}@example.test`, ...c.body });
      assert.equal(status, 400, c.name);
      assert.equal(body.code, 'validation_failed', c.name);
    }
    const fits = await signUpRaw({ email: `fits-${process.pid}@example.test`, password: 'p'.repeat(1024), data: { note: 'x'.repeat(1000) } });
    assert.equal(fits.status, 200);

    const user = await signedIn('grower');
    const grown = await user.supabase.auth.updateUser({ data: { note: 'y'.repeat(17 * 1024) } });
    assert.ok(grown.error);
  });
});
