// `tavlo_localcloud seed-demo`: the demo family, its accounts, its processing PC and its media,
// checked through the running server with supabase-js and the storage worker, on a folder whose
// server runs and on a stopped one.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

import { clientFor, localCloudBinary, startLocalCloud } from './localcloud_fixture.mjs';

const run = promisify(execFile);

// Guards against a hung run only; nothing here measures speed.
const SEED_HANG_GUARD_MS = 10 * 60_000;

async function seed(dataDir) {
  try {
    return await run(localCloudBinary(), ['seed-demo', '--data-dir', dataDir], {
      timeout: SEED_HANG_GUARD_MS,
      maxBuffer: 16 * 1024 * 1024,
    });
  } catch (error) {
    error.message += `\n--- stdout ---\n${error.stdout}\n--- stderr ---\n${error.stderr}`;
    throw error;
  }
}

function printedAccounts(stdout) {
  const accounts = {};
  for (const match of stdout.matchAll(/^\s+(owner|member|worker)\s+(\S+@\S+)\s+password: (\S+)/gm)) {
    accounts[match[1]] = { email: match[2], password: match[3] };
  }
  return accounts;
}

function printedServerKey(stdout) {
  return /^server key: (\S+)/m.exec(stdout)?.[1];
}

async function signIn(cloud, { email, password }) {
  const supabase = clientFor(cloud);
  const { data, error } = await supabase.auth.signInWithPassword({ email, password });
  assert.equal(error, null, `${email} cannot sign in: ${error?.message}`);
  return { supabase, user: data.user };
}

async function head(cloud, key) {
  const response = await fetch(`${cloud.workerUrl}/media?key=${encodeURIComponent(key)}`, { method: 'HEAD' });
  return { status: response.status, size: Number(response.headers.get('content-length')) };
}

async function firstBytes(cloud, key, count) {
  const response = await fetch(`${cloud.workerUrl}/media?key=${encodeURIComponent(key)}`, {
    headers: { range: `bytes=0-${count - 1}` },
  });
  assert.equal(response.status, 206, key);
  return Buffer.from(await response.arrayBuffer());
}

async function listPrefix(cloud, prefix) {
  const response = await fetch(`${cloud.workerUrl}/list?prefix=${encodeURIComponent(prefix)}`);
  const body = await response.json();
  assert.equal(body.ok, true);
  return body.items;
}

const isJpeg = (bytes) => bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff;
const isIsoMedia = (bytes) => bytes.subarray(4, 8).toString('latin1') === 'ftyp';

// Everything the seed writes, as the service role reads it.
async function snapshot(cloud) {
  const service = clientFor(cloud, { key: cloud.serviceRoleKey });
  const read = async (table, columns, order) => {
    const { data, error } = await service.from(table).select(columns).order(order);
    assert.equal(error, null, `${table}: ${error?.message}`);
    return data;
  };
  return {
    families: await read('families', 'id, name, group_type, owner_user_id, storage_bytes, storage_updated_at, updated_at', 'id'),
    members: await read('family_members', 'id, family_id, user_id, role, name, updated_at', 'id'),
    invites: await read('family_invites', 'id, code, family_id, is_active, updated_at', 'id'),
    profiles: await read('profiles', 'user_id, email, display_name, updated_at', 'user_id'),
    servers: await read('pc_servers', 'id, server_key, family_id, assigned_email, updated_at', 'id'),
    media: await read('media_items', '*', 'id'),
  };
}

describe('seed-demo while the server runs', () => {
  let cloud;
  let first;
  let accounts;
  let serverKey;
  let familyId;

  before(async () => {
    cloud = await startLocalCloud({});
    first = await seed(cloud.dataDir);
    accounts = printedAccounts(first.stdout);
    serverKey = printedServerKey(first.stdout);
  });

  after(async () => {
    await cloud?.stop();
  });

  it('prints the demo accounts, the server key and client.json, and keeps the passwords in a private file', async () => {
    assert.deepEqual(Object.keys(accounts).sort(), ['member', 'owner', 'worker'], first.stdout);
    assert.equal(serverKey, 'demo-pc-server');
    assert.match(first.stdout, new RegExp(`^client\\.json: ${path.join(cloud.dataDir, 'client.json')}$`, 'm'));

    const file = path.join(cloud.dataDir, 'demo_accounts.json');
    assert.equal(fs.statSync(file).mode & 0o777, 0o600);
    const stored = JSON.parse(await fsp.readFile(file, 'utf8'));
    for (const [role, account] of Object.entries(accounts)) {
      const entry = stored.accounts.find((candidate) => candidate.email === account.email);
      assert.equal(entry?.role, role);
      assert.equal(entry.password, account.password);
      assert.ok(account.password.length >= 16, 'generated passwords are long');
    }
    assert.equal(new Set(Object.values(accounts).map((account) => account.password)).size, 3);
  });

  it('the owner signs in and sees the demo family, its members, its invite and its media', async () => {
    const owner = await signIn(cloud, accounts.owner);
    const { data: families, error } = await owner.supabase
      .from('families').select('id, name, group_type, owner_user_id, storage_bytes').eq('group_type', 'family');
    assert.equal(error, null);
    assert.equal(families.length, 1);
    const family = families[0];
    familyId = family.id;
    assert.equal(family.name, '데모 가족');
    assert.equal(family.owner_user_id, owner.user.id);

    const { data: members } = await owner.supabase.from('family_members').select('user_id, role').eq('family_id', familyId);
    const member = await signIn(cloud, accounts.member);
    assert.deepEqual(
      members.map((row) => [row.user_id, row.role]).sort(),
      [[owner.user.id, 'owner'], [member.user.id, 'member']].sort(),
    );

    const invite = /^invite code: (\S+)$/m.exec(first.stdout)?.[1];
    const { data: invites } = await owner.supabase
      .from('family_invites').select('code, is_active, role').eq('family_id', familyId);
    assert.deepEqual(invites, [{ code: invite, is_active: true, role: 'member' }]);

    const { data: media } = await owner.supabase.from('media_items').select('*').eq('family_id', familyId);
    const videos = media.filter((row) => row.processing_source === 'pc' && row.media_type === 'video');
    const album = media.filter((row) => row.media_type === 'album_photo');
    const pending = media.filter((row) => row.processing_source === 'original_raw_pending');
    assert.equal(videos.length, 1);
    assert.equal(album.length, 3);
    assert.equal(pending.length, 3);
    assert.equal(media.length, 7);
    assert.equal(new Set(album.map((row) => row.group_id)).size, 1);
    assert.deepEqual(album.map((row) => row.group_index).sort(), [0, 1, 2]);
    assert.ok(album.every((row) => row.group_count === 3 && row.thumb_key && row.processing_source === 'pc'));

    // The family total counts originals, compressed copies and feed files.
    const total = media.reduce((sum, row) => sum
      + (row.original_raw_deleted === true ? 0 : row.original_raw_bytes)
      + (row.cloud_raw_deleted === true ? 0 : row.cloud_raw_bytes)
      + row.thumb_bytes + row.preview_bytes + row.poster_bytes + row.hls_bytes + row.grid_bytes + row.other_bytes, 0);
    assert.ok(total > 0);
    assert.equal(family.storage_bytes, total);

    // The member reads the same library.
    const { data: memberMedia } = await member.supabase.from('media_items').select('id').eq('family_id', familyId);
    assert.equal(memberMedia.length, 7);
  });

  it('every object of the finished rows is in the worker store with the recorded size, under the key layout', async () => {
    const owner = await signIn(cloud, accounts.owner);
    const { data: media } = await owner.supabase.from('media_items').select('*').eq('family_id', familyId);
    const prefix = `tavlo/${familyId}`;
    const dated = (kind, ext) => new RegExp(`^${prefix}/${kind}/\\d{4}-\\d{2}-\\d{2}/[^/]+\\.${ext}$`);

    const video = media.find((row) => row.processing_source === 'pc' && row.media_type === 'video');
    assert.match(video.storage_key, dated('raw', 'mp4'));
    assert.equal(video.cloud_raw_key, video.storage_key);
    const [, date, base] = /\/raw\/([^/]+)\/([^/]+)\.mp4$/.exec(video.storage_key);
    assert.equal(video.thumb_key, `${prefix}/thumb/${date}/${base}.jpg`);
    assert.equal(video.poster_key, `${prefix}/poster/${date}/${base}.jpg`);
    assert.equal(video.preview_key, `${prefix}/preview/${date}/${base}.mp4`);
    assert.equal(video.hls_master_key, `${prefix}/hls/${date}/${base}/master.m3u8`);
    assert.match(video.original_raw_key, new RegExp(`^${prefix}/original_raw/${date}/${base}\\.[a-z0-9]+$`));
    assert.ok(video.duration_sec > 0);

    const sized = [
      [video.cloud_raw_key, video.cloud_raw_bytes],
      [video.thumb_key, video.thumb_bytes],
      [video.poster_key, video.poster_bytes],
      [video.preview_key, video.preview_bytes],
      [video.original_raw_key, video.original_raw_bytes],
    ];
    for (const photo of media.filter((row) => row.media_type === 'album_photo')) {
      assert.match(photo.storage_key, dated('original_raw', 'jpg'));
      assert.equal(photo.original_raw_key, photo.storage_key);
      assert.equal(photo.thumb_key, photo.storage_key.replace(/\.jpg$/, '_thumb.jpg'));
      sized.push([photo.original_raw_key, photo.original_raw_bytes], [photo.thumb_key, photo.thumb_bytes]);
    }
    for (const [key, bytes] of sized) {
      assert.ok(bytes > 0, `${key} has a recorded size`);
      assert.deepEqual(await head(cloud, key), { status: 200, size: bytes }, key);
    }

    for (const key of [video.thumb_key, video.poster_key, ...media.filter((row) => row.media_type === 'album_photo').map((row) => row.thumb_key)]) {
      assert.ok(isJpeg(await firstBytes(cloud, key, 4)), `${key} is a JPEG`);
    }
    for (const key of [video.cloud_raw_key, video.preview_key, video.original_raw_key]) {
      assert.ok(isIsoMedia(await firstBytes(cloud, key, 12)), `${key} is an MP4/QuickTime file`);
    }

    // HLS: the master names index.m3u8, whose segments all exist; the files add up to hls_bytes.
    const hlsFolder = video.hls_master_key.replace(/\/master\.m3u8$/, '');
    const master = await (await fetch(`${cloud.workerUrl}/media?key=${encodeURIComponent(video.hls_master_key)}`)).text();
    assert.match(master, /^#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-STREAM-INF:BANDWIDTH=2800000,CODECS="avc1\.42e01e,mp4a\.40\.2"\nindex\.m3u8\n$/);
    const index = await (await fetch(`${cloud.workerUrl}/media?key=${encodeURIComponent(`${hlsFolder}/index.m3u8`)}`)).text();
    const segments = index.split('\n').filter((line) => line.endsWith('.ts'));
    assert.ok(segments.length >= 1, index);
    const files = await listPrefix(cloud, `${hlsFolder}/`);
    const names = files.map((item) => item.key.slice(hlsFolder.length + 1)).sort();
    assert.deepEqual(names, ['index.m3u8', 'master.m3u8', ...segments].sort());
    assert.equal(files.reduce((sum, item) => sum + item.size, 0), video.hls_bytes);
    for (const segment of segments) {
      assert.equal((await firstBytes(cloud, `${hlsFolder}/${segment}`, 1))[0], 0x47, `${segment} is an MPEG-TS file`);
    }

    // Pending rows: only the original exists, at its recorded size.
    for (const row of media.filter((item) => item.processing_source === 'original_raw_pending')) {
      assert.deepEqual(await head(cloud, row.original_raw_key), { status: 200, size: row.original_raw_bytes });
      assert.equal((await head(cloud, row.storage_key)).status, 404, 'the compressed copy is not made yet');
    }
  });

  it('the worker account finds its server key and claims the pending phone items', async () => {
    const worker = await signIn(cloud, accounts.worker);
    const assigned = await worker.supabase.rpc('get_assigned_pc_server_key');
    assert.equal(assigned.error, null);
    assert.equal(assigned.data, serverKey);

    const { data: jobs, error } = await worker.supabase.rpc('claim_next_pc_media_job', { p_server_key: serverKey });
    assert.equal(error, null, error?.message);
    assert.equal(jobs.length, 3);
    const prefix = `tavlo/${familyId}`;
    assert.equal(new Set(jobs.map((job) => job.upload_batch_id)).size, 1);
    for (const job of jobs) {
      assert.equal(job.family_id, familyId);
      assert.equal(job.pc_claim_status, 'claimed');
      assert.equal(job.pc_claimed_by, serverKey);
      assert.equal(job.original_raw_uploaded, true);
      assert.ok(job.original_raw_name);
      assert.ok(job.user_id);
      const original = new RegExp(`^${prefix}/original_raw/(\\d{4}-\\d{2}-\\d{2})/([^/]+)\\.(mov|mp4|jpg)$`).exec(job.original_raw_key);
      assert.ok(original, job.original_raw_key);
      assert.equal(job.storage_key, `${prefix}/raw/${original[1]}/${original[2]}.mp4`);
      assert.equal(typeof job.pc_process_recipe.uploadPreset, 'string');
      for (const [key, value] of Object.entries(job.pc_process_recipe)) {
        if (key !== 'uploadPreset') assert.equal(typeof value, 'number', `recipe ${key}`);
      }
      // The claimed original downloads whole.
      const download = await fetch(`${cloud.workerUrl}/media?key=${encodeURIComponent(job.original_raw_key)}`);
      assert.equal((await download.arrayBuffer()).byteLength, job.original_raw_bytes);
    }
    const videos = jobs.filter((job) => job.media_type === 'video');
    assert.equal(videos.length, 2);
    assert.ok(videos.some((job) => 'trimStartSec' in job.pc_process_recipe && 'trimEndSec' in job.pc_process_recipe));
    assert.equal(jobs.filter((job) => job.media_type === 'photo').length, 1);
  });

  it('a second run changes nothing and prints the same accounts', async () => {
    const before = await snapshot(cloud);
    const file = path.join(cloud.dataDir, 'demo_accounts.json');
    const storedBefore = await fsp.readFile(file, 'utf8');

    const second = await seed(cloud.dataDir);
    assert.deepEqual(printedAccounts(second.stdout), accounts);
    assert.equal(printedServerKey(second.stdout), serverKey);
    assert.equal(/^invite code: (\S+)$/m.exec(second.stdout)?.[1], /^invite code: (\S+)$/m.exec(first.stdout)?.[1]);
    assert.equal(await fsp.readFile(file, 'utf8'), storedBefore);
    assert.deepEqual(await snapshot(cloud), before);

    // The claimed jobs stay claimed, and the passwords still work.
    assert.equal(before.media.filter((row) => row.pc_claim_status === 'claimed').length, 3);
    await signIn(cloud, accounts.worker);
  });
});

describe('seed-demo on a stopped data folder', () => {
  let dataDir;
  let cloud;

  before(async () => {
    dataDir = await fsp.mkdtemp(path.join(os.tmpdir(), 'seed-demo-'));
  });

  after(async () => {
    await cloud?.stop();
    if (dataDir) await fsp.rm(dataDir, { recursive: true, force: true });
  });

  it('creates the cluster, seeds it and stops it; serve then shows the same data', async () => {
    const { stdout } = await seed(dataDir);
    const accounts = printedAccounts(stdout);
    assert.deepEqual(Object.keys(accounts).sort(), ['member', 'owner', 'worker']);
    assert.equal(fs.existsSync(path.join(dataDir, 'client.json')), false, 'only serve writes client.json');

    // The cluster was stopped again: serve can take the folder.
    cloud = await startLocalCloud({ dataDir });
    const owner = await signIn(cloud, accounts.owner);
    const { data: media } = await owner.supabase.from('media_items').select('*');
    assert.equal(media.length, 7);
    for (const row of media) {
      assert.deepEqual(await head(cloud, row.original_raw_key), { status: 200, size: row.original_raw_bytes });
      if (row.thumb_key) assert.deepEqual(await head(cloud, row.thumb_key), { status: 200, size: row.thumb_bytes });
      if (row.cloud_raw_key) assert.deepEqual(await head(cloud, row.cloud_raw_key), { status: 200, size: row.cloud_raw_bytes });
    }

    const worker = await signIn(cloud, accounts.worker);
    const { data: jobs, error } = await worker.supabase.rpc('claim_next_pc_media_job', { p_server_key: 'demo-pc-server' });
    assert.equal(error, null);
    assert.equal(jobs.length, 3);
  });
});
