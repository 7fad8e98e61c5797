// /rest/v1 conformance: postgrest-js (through supabase-js) and raw HTTP against a real tavlo_localcloud.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';

import { clientFor, startLocalCloud } from './localcloud_fixture.mjs';

let cloud;
let svc; // service-role client: bypasses row-level security
const users = {}; // a, b, c, d: { id, email, token, client }
const fam = {}; // f1, s1, f2: family ids

// Test-only schema made as the cluster superuser: shapes the app's tables do not have.
const PROBE_SQL = `
create table public.rest_probe (
  id integer primary key,
  label text,
  amount numeric,
  score integer,
  flag boolean,
  seen_at timestamptz,
  tags text[],
  meta jsonb,
  note text default 'from default',
  parent_id integer references public.rest_probe(id)
);
create table public.rest_probe_child (
  id serial primary key,
  probe_id integer not null references public.rest_probe(id),
  name text not null,
  position integer
);
grant select, insert, update, delete on public.rest_probe, public.rest_probe_child to service_role;
grant usage on sequence public.rest_probe_child_id_seq to service_role;
insert into public.rest_probe (id, label, amount, score, flag, seen_at, tags, meta, parent_id) values
  (1, 'alpha', 1.50, 10, true, '2024-01-01T00:00:00Z', '{a,b}', '{"k": 1, "deep": {"x": [1, 2]}}', null),
  (2, 'beta', 2.25, 20, false, null, '{b}', null, null),
  (3, 'Gamma, with comma', 10, null, null, '2024-03-01T12:00:00Z', '{}', '[]', null),
  (4, 'quote "q" (paren)', 0.001, 30, true, null, null, null, 1),
  (5, 'plus + space', -4, 5, false, '2023-12-31T23:59:59Z', null, null, 1),
  (6, 'percent 100% under_score', 12345678901234567890.123456789, 40, null, null, null, null, 2);
insert into public.rest_probe_child (probe_id, name, position) values
  (1, 'one-a', 1), (1, 'one-b', 2), (1, 'one-c', 3), (2, 'two-a', 1);
create function public.rest_add(a integer, b integer default 10) returns integer
  language sql immutable as $$ select a + b $$;
create function public.rest_probe_between(lo integer, hi integer) returns setof public.rest_probe
  language sql stable as $$ select * from public.rest_probe where id between lo and hi order by id $$;
create function public.rest_pairs(n integer) returns table(k integer, v text)
  language sql immutable as $$ select i, 'v' || i from generate_series(1, n) i $$;
create function public.rest_numbers(n integer) returns setof integer
  language sql immutable as $$ select generate_series(1, n) $$;
create function public.rest_touch(p_note text) returns void
  language sql volatile as $$ update public.rest_probe set note = p_note where id = 1 $$;
create function public.rest_fail(msg text) returns integer
  language plpgsql as $$ begin raise exception '%', msg using detail = 'the detail', hint = 'the hint'; end $$;
create function public.rest_echo(doc jsonb, ids integer[], at timestamptz) returns jsonb
  language sql immutable as $$ select jsonb_build_object('doc', doc, 'ids', ids, 'at', at) $$;
create function public.rest_one_probe(p_id integer) returns public.rest_probe
  language sql stable as $$ select * from public.rest_probe where id = p_id $$;
grant execute on function public.rest_add(integer, integer), public.rest_probe_between(integer, integer),
  public.rest_pairs(integer), public.rest_numbers(integer), public.rest_touch(text), public.rest_fail(text),
  public.rest_echo(jsonb, integer[], timestamptz), public.rest_one_probe(integer) to service_role;
`;

function psql(sql) {
  const c = cloud.config;
  const result = spawnSync('psql', ['-h', c.pg_socket_dir, '-p', String(c.pg_port), '-U', c.pg_user,
    '-d', c.pg_database, '-v', 'ON_ERROR_STOP=1', '-qAt', '-c', sql], { encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`psql failed: ${result.stderr}`);
  return result.stdout.trim();
}

// Raw HTTP, for what postgrest-js does not expose (headers, exact bodies).
async function rest(pathAndQuery, { method = 'GET', token, headers = {}, body } = {}) {
  const key = token ?? cloud.serviceRoleKey;
  const response = await fetch(`${cloud.url}/rest/v1/${pathAndQuery}`, {
    method,
    headers: {
      apikey: cloud.anonKey,
      authorization: `Bearer ${key}`,
      ...(body === undefined ? {} : { 'content-type': 'application/json' }),
      ...headers,
    },
    body: body === undefined ? undefined : (typeof body === 'string' ? body : JSON.stringify(body)),
  });
  const text = await response.text();
  let json;
  try { json = text ? JSON.parse(text) : undefined; } catch { json = undefined; }
  return { status: response.status, headers: response.headers, text, json };
}

function ok({ data, error }) {
  assert.equal(error, null, `unexpected error: ${JSON.stringify(error)}`);
  return data;
}

async function signUp(tag) {
  const email = `rest-${tag}-${crypto.randomUUID().slice(0, 8)}@example.com`;
  const anon = clientFor(cloud);
  const { data, error } = await anon.auth.signUp({ email, password: 'secret-123' });
  assert.equal(error, null, `sign-up failed: ${JSON.stringify(error)}`);
  assert.ok(data.session, 'sign-up returned no session');
  const token = data.session.access_token;
  const client = clientFor(cloud, { global: { headers: { Authorization: `Bearer ${token}` } } });
  return { id: data.user.id, email, token, client };
}

before(async () => {
  cloud = await startLocalCloud();
  svc = clientFor(cloud, { key: cloud.serviceRoleKey });
  psql(PROBE_SQL);
  for (const tag of ['a', 'b', 'c', 'd']) users[tag] = await signUp(tag);

  const families = ok(await svc.from('families').insert([
    // no owner_user_id: a trigger would add the owner as a member created now
    { name: 'Family One', group_type: 'family' },
    { name: 'Family Two', group_type: 'family' },
  ]).select('id, name'));
  fam.f1 = families.find((f) => f.name === 'Family One').id;
  fam.f2 = families.find((f) => f.name === 'Family Two').id;
  fam.s1 = ok(await svc.from('families').insert({ name: 'Server One', group_type: 'server', server_for_family_id: fam.f1 })
    .select('id').single()).id;
  // a's server membership is newer than its family membership: ordering alone would pick it.
  ok(await svc.from('family_members').insert([
    { family_id: fam.f1, user_id: users.a.id, role: 'admin', created_at: '2024-01-01T00:00:00Z' },
    { family_id: fam.s1, user_id: users.a.id, role: 'worker', created_at: '2024-06-01T00:00:00Z' },
    { family_id: fam.f2, user_id: users.b.id, role: 'admin', created_at: '2024-02-01T00:00:00Z' },
    { family_id: fam.s1, user_id: users.c.id, role: 'worker', created_at: '2024-03-01T00:00:00Z' },
  ]));
  ok(await svc.from('media_items').insert([
    { family_id: fam.f1, user_id: users.a.id, title: 'f1 video', storage_key: `k-${crypto.randomUUID()}`, bytes: 100 },
    { family_id: fam.f2, user_id: users.b.id, title: 'f2 photo', storage_key: `k-${crypto.randomUUID()}`, bytes: 50 },
  ]));
});

after(async () => {
  await cloud?.stop();
});

// The family lookup the program runs after sign-in.
function familyLookup(client, userId) {
  return client.from('family_members')
    .select('family_id, families!inner(group_type)')
    .eq('user_id', userId)
    .neq('families.group_type', 'server')
    .order('created_at', { ascending: false })
    .limit(1)
    .maybeSingle();
}

describe('the program\'s family lookup', () => {
  test('finds the newest non-server family, or nothing', async () => {
    const cases = [
      { user: 'a', expect: () => ({ family_id: fam.f1, families: { group_type: 'family' } }) },
      { user: 'b', expect: () => ({ family_id: fam.f2, families: { group_type: 'family' } }) },
      { user: 'c', expect: () => null }, // member of a server family only
      { user: 'd', expect: () => null }, // member of nothing
    ];
    for (const c of cases) {
      for (const [label, client] of [['service role', svc], ['own session', users[c.user].client]]) {
        const result = await familyLookup(client, users[c.user].id);
        assert.equal(result.error, null, `${c.user} via ${label}`);
        assert.equal(result.status, 200, `${c.user} via ${label}`);
        assert.deepEqual(result.data, c.expect(), `${c.user} via ${label}`);
      }
    }
  });

  test('without !inner the server family stays, with its embed nulled by the filter', async () => {
    const rows = ok(await svc.from('family_members').select('family_id, families(group_type)')
      .eq('user_id', users.a.id).neq('families.group_type', 'server').order('created_at', { ascending: false }));
    assert.deepEqual(rows, [
      { family_id: fam.s1, families: null },
      { family_id: fam.f1, families: { group_type: 'family' } },
    ]);
  });

  test('the wire request and response are PostgREST\'s', async () => {
    const query = `family_members?select=family_id,families!inner(group_type)&user_id=eq.${users.a.id}` +
      '&families.group_type=neq.server&order=created_at.desc&limit=1';
    const r = await rest(query, { token: users.a.token, headers: { 'accept-profile': 'public' } });
    assert.equal(r.status, 200);
    assert.match(r.headers.get('content-type'), /^application\/json; charset=utf-8$/);
    assert.equal(r.headers.get('content-range'), '0-0/*');
    assert.deepEqual(r.json, [{ family_id: fam.f1, families: { group_type: 'family' } }]);
  });
});

describe('select lists and embedding', () => {
  test('columns, aliases, star and JSON types', async () => {
    const rows = ok(await svc.from('rest_probe').select('ident:id, label, amount, flag, seen_at, tags, meta')
      .in('id', [1, 6]).order('id'));
    assert.deepEqual(rows[0], {
      ident: 1, label: 'alpha', amount: 1.5, flag: true, seen_at: '2024-01-01T00:00:00+00:00',
      tags: ['a', 'b'], meta: { k: 1, deep: { x: [1, 2] } },
    });
    // numeric precision is PostgreSQL's text, not a double's
    const raw = await rest('rest_probe?select=amount&id=eq.6');
    assert.equal(raw.text, '[{"amount":12345678901234567890.123456789}]');
    const star = ok(await svc.from('rest_probe').select('*').eq('id', 2).single());
    assert.deepEqual(Object.keys(star), ['id', 'label', 'amount', 'score', 'flag', 'seen_at', 'tags', 'meta', 'note', 'parent_id']);
  });

  test('to-one embeds are objects or null, to-many embeds arrays', async () => {
    const rows = ok(await svc.from('rest_probe')
      .select('id, parent:rest_probe!parent_id(id, label), rest_probe_child(name)')
      .in('id', [1, 3, 4]).order('id'));
    assert.deepEqual(rows, [
      { id: 1, parent: null, rest_probe_child: [{ name: 'one-a' }, { name: 'one-b' }, { name: 'one-c' }] },
      { id: 3, parent: null, rest_probe_child: [] },
      { id: 4, parent: { id: 1, label: 'alpha' }, rest_probe_child: [] },
    ]);
  });

  test('nested embeds, fk-name hints and embed modifiers', async () => {
    const members = ok(await svc.from('family_members')
      .select('role, families!family_members_family_id_fkey(name, pc_servers(server_key), family_members(role))')
      .eq('user_id', users.b.id));
    assert.deepEqual(members, [{ role: 'admin', families: { name: 'Family Two', pc_servers: [], family_members: [{ role: 'admin' }] } }]);

    const probe = ok(await svc.from('rest_probe')
      .select('id, rest_probe_child(name, rest_probe(label))')
      .eq('id', 1)
      .order('position', { referencedTable: 'rest_probe_child', ascending: false })
      .limit(2, { referencedTable: 'rest_probe_child' })
      .single());
    assert.deepEqual(probe, {
      id: 1,
      rest_probe_child: [{ name: 'one-c', rest_probe: { label: 'alpha' } }, { name: 'one-b', rest_probe: { label: 'alpha' } }],
    });
  });

  test('!inner and embed existence filters remove parents', async () => {
    const cases = [
      { query: 'rest_probe?select=id,rest_probe_child!inner(name)&order=id', ids: [1, 2] },
      { query: 'rest_probe?select=id,rest_probe_child!inner(name)&rest_probe_child.name=eq.two-a', ids: [2] },
      { query: 'rest_probe?select=id,rest_probe_child(name)&rest_probe_child=is.null&order=id', ids: [3, 4, 5, 6] },
      { query: 'rest_probe?select=id,rest_probe_child(name)&rest_probe_child=not.is.null&order=id', ids: [1, 2] },
      { query: 'rest_probe?select=id,parent:rest_probe!parent_id!inner(id)&order=id', ids: [4, 5, 6] },
    ];
    for (const c of cases) {
      const r = await rest(c.query);
      assert.equal(r.status, 200, c.query);
      assert.deepEqual(r.json.map((x) => x.id), c.ids, c.query);
    }
  });

  test('embedding errors', async () => {
    const cases = [
      { query: 'rest_probe?select=id,families(id)', status: 400, code: 'PGRST200',
        message: "Could not find a relationship between 'rest_probe' and 'families' in the schema cache" },
      { query: 'families?select=id,families(id)', status: 300, code: 'PGRST201',
        message: "Could not embed because more than one relationship was found for 'families' and 'families'" },
      { query: 'rest_probe?select=id,rest_probe_child!no_such_fk(name)', status: 400, code: 'PGRST200' },
      { query: 'rest_probe?select=id&rest_probe_child.name=eq.x', status: 400, code: 'PGRST108',
        message: "'rest_probe_child' is not an embedded resource in this request",
        hint: "Verify that 'rest_probe_child' is included in the 'select' query parameter." },
      { query: 'rest_probe?select=id,rest_probe_child(name)&rest_probe_child=eq.3', status: 400, code: 'PGRST120' },
      { query: 'rest_probe?select=id,nope', status: 400, code: '42703', message: 'column rest_probe.nope does not exist' },
      { query: 'rest_probe?select=id,rest_probe_child(nope)', status: 400, code: '42703' },
      { query: 'no_such_table', status: 404, code: '42P01' },
    ];
    for (const c of cases) {
      const r = await rest(c.query);
      assert.equal(r.status, c.status, c.query);
      assert.equal(r.json.code, c.code, c.query);
      assert.deepEqual(Object.keys(r.json).sort(), ['code', 'details', 'hint', 'message'], c.query);
      if (c.message) assert.equal(r.json.message, c.message, c.query);
      if (c.hint) assert.equal(r.json.hint, c.hint, c.query);
    }
  });
});

describe('filters', () => {
  test('operators through postgrest-js', async () => {
    const q = () => svc.from('rest_probe').select('id').order('id');
    const cases = [
      ['eq', q().eq('score', 10), [1]],
      ['neq (nulls excluded)', q().neq('score', 10), [2, 4, 5, 6]],
      ['gt', q().gt('score', 20), [4, 6]],
      ['gte', q().gte('score', 20), [2, 4, 6]],
      ['lt', q().lt('score', 10), [5]],
      ['lte', q().lte('score', 10), [1, 5]],
      ['numeric', q().gt('amount', 2), [2, 3, 6]],
      ['timestamptz', q().gte('seen_at', '2024-01-01T00:00:00Z'), [1, 3]],
      ['like with * and %', q().like('label', '*eta'), [2]],
      ['like keeps % as wildcard', q().like('label', 'percent%'), [6]],
      ['ilike', q().ilike('label', 'GAMMA*'), [3]],
      ['is null', q().is('flag', null), [3, 6]],
      ['is true', q().is('flag', true), [1, 4]],
      ['is false', q().is('flag', false), [2, 5]],
      ['not is null', q().not('flag', 'is', null), [1, 2, 4, 5]],
      ['in with a comma', q().in('label', ['beta', 'Gamma, with comma']), [2, 3]],
      ['in with parentheses', q().in('label', ['x (y)', 'alpha']), [1]],
      ['not in', q().not('id', 'in', '(1,2,3)'), [4, 5, 6]],
      ['plus and space in a value', q().eq('label', 'plus + space'), [5]],
      ['array literal', q().eq('tags', '{b}'), [2]],
      ['or', q().or('score.eq.10,label.eq.beta'), [1, 2]],
      ['or with nested and', q().or('and(score.gte.30,flag.is.true),id.eq.3'), [3, 4]],
      ['or with in and a quoted value', q().or('id.in.(5,6),label.eq."Gamma, with comma"'), [3, 5, 6]],
      ['several filters are AND-ed', q().gte('id', 2).lte('id', 4).neq('id', 3), [2, 4]],
      ['match', q().match({ score: 20, flag: false }), [2]],
    ];
    for (const [label, query, ids] of cases) {
      const data = ok(await query);
      assert.deepEqual(data.map((r) => r.id), ids, label);
    }
  });

  test('the wire grammar', async () => {
    const cases = [
      ['not.or=(id.eq.1,id.eq.2)', [3, 4, 5, 6]],
      ['and=(id.gt.1,or(id.eq.2,id.eq.6))', [2, 6]],
      ['label=in.("quote \\"q\\" (paren)",alpha)', [1, 4]],
      ['score=not.eq.10', [2, 4, 5, 6]],
      ['id=in.()', []],
      ['label=in.( alpha,beta)', [2]], // bare elements keep their spaces
      ['label=in.("",alpha)', [1]],
      ['label=eq.a,b', []],
      ['label=eq.Gamma, with comma', [3]],
    ];
    for (const [filter, ids] of cases) {
      const r = await rest(`rest_probe?select=id&order=id&${filter.replace(/ /g, '%20').replace(/"/g, '%22')}`);
      assert.equal(r.status, 200, `${filter}: ${r.text}`);
      assert.deepEqual(r.json.map((x) => x.id), ids, filter);
    }
  });

  test('malformed filters and values are 400 in PostgREST\'s shape', async () => {
    const cases = [
      ['id=zz.1', 'PGRST100'],
      ['id=eq', 'PGRST100'],
      ['id=in.1,2', 'PGRST100'],
      ['flag=is.maybe', 'PGRST100'],
      ['or=(id.eq.1', 'PGRST100'],
      ['or=(id.xx.1)', 'PGRST100'],
      ['nope=eq.1', '42703'],
      ['id=eq.not-a-number', '22P02'],
      ['seen_at=gt.yesterday-ish', '22007'],
      ['order=nope.desc', '42703'],
      ['order=id.sideways', 'PGRST100'],
      ['limit=-1', 'PGRST100'],
      ['offset=x', 'PGRST100'],
      ['select=id::text', 'PGRST100'],
      ['label=eq.alpha%00tail', '22021'], // a NUL would otherwise cut the value to "alpha"
    ];
    for (const [query, code] of cases) {
      const r = await rest(`rest_probe?${query}`);
      assert.equal(r.status, 400, `${query}: ${r.text}`);
      assert.equal(r.json.code, code, `${query}: ${r.text}`);
      assert.deepEqual(Object.keys(r.json).sort(), ['code', 'details', 'hint', 'message'], query);
    }
  });
});

describe('ordering, paging and counting', () => {
  test('order with nulls placement and several columns', async () => {
    const q = () => svc.from('rest_probe').select('id');
    const cases = [
      ['asc (nulls last by default)', q().order('score'), [5, 1, 2, 4, 6, 3]],
      ['desc nulls last', q().order('score', { ascending: false, nullsFirst: false }), [6, 4, 2, 1, 5, 3]],
      ['desc (nulls first by default)', q().order('score', { ascending: false }), [3, 6, 4, 2, 1, 5]],
      ['asc nulls first', q().order('score', { nullsFirst: true }), [3, 5, 1, 2, 4, 6]],
      ['two columns', q().order('flag', { ascending: false, nullsFirst: false }).order('id', { ascending: false }), [4, 1, 5, 2, 6, 3]],
    ];
    for (const [label, query, ids] of cases) assert.deepEqual(ok(await query).map((r) => r.id), ids, label);
  });

  test('range, limit, offset and counts', async () => {
    const page = await svc.from('rest_probe').select('id', { count: 'exact' }).order('id').range(1, 2);
    assert.equal(page.error, null);
    assert.deepEqual(page.data.map((r) => r.id), [2, 3]);
    assert.equal(page.count, 6);
    assert.equal(page.status, 206);

    const cases = [
      { query: 'select=id&order=id&limit=2', headers: {}, status: 200, range: '0-1/*', ids: [1, 2] },
      { query: 'select=id&order=id&limit=2&offset=4', headers: { prefer: 'count=exact' }, status: 206, range: '4-5/6', ids: [5, 6] },
      { query: 'select=id&order=id', headers: { prefer: 'count=exact' }, status: 200, range: '0-5/6', ids: [1, 2, 3, 4, 5, 6] },
      { query: 'select=id&order=id', headers: { range: '2-3', 'range-unit': 'items' }, status: 200, range: '2-3/*', ids: [3, 4] },
      { query: 'select=id&order=id', headers: { range: '4-' }, status: 200, range: '4-5/*', ids: [5, 6] },
      { query: 'select=id&order=id&limit=1', headers: { range: '2-5' }, status: 200, range: '2-2/*', ids: [3] },
      { query: 'select=id&id=gt.100', headers: { prefer: 'count=exact' }, status: 200, range: '*/0', ids: [] },
      { query: 'select=id&order=id&limit=0', headers: {}, status: 200, range: '*/*', ids: [] },
    ];
    for (const c of cases) {
      const r = await rest(`rest_probe?${c.query}`, { headers: c.headers });
      assert.equal(r.status, c.status, c.query);
      assert.equal(r.headers.get('content-range'), c.range, c.query);
      assert.deepEqual(r.json.map((x) => x.id), c.ids, c.query);
    }

    const head = await svc.from('rest_probe').select('*', { count: 'exact', head: true }).gt('id', 2);
    assert.equal(head.error, null);
    assert.equal(head.count, 4);
    assert.equal(head.data, null);

    const beyond = await rest('rest_probe?select=id&offset=10', { headers: { prefer: 'count=exact' } });
    assert.equal(beyond.status, 416);
    assert.equal(beyond.json.code, 'PGRST103');
    assert.equal(beyond.headers.get('content-range'), '*/6');
    const badRange = await rest('rest_probe?select=id', { headers: { range: '5-2' } });
    assert.equal(badRange.status, 416);
    assert.equal(badRange.json.code, 'PGRST103');
  });
});

describe('singular responses', () => {
  test('single() and maybeSingle()', async () => {
    const one = await svc.from('rest_probe').select('id, label').eq('id', 2).single();
    assert.equal(one.error, null);
    assert.deepEqual(one.data, { id: 2, label: 'beta' });

    for (const [label, query, rows] of [['no rows', (q) => q.eq('id', 99), 0], ['two rows', (q) => q.in('id', [1, 2]), 2]]) {
      const r = await query(svc.from('rest_probe').select('id')).single();
      assert.equal(r.status, 406, label);
      assert.deepEqual(r.error, {
        code: 'PGRST116',
        details: `The result contains ${rows} rows`,
        hint: null,
        message: 'JSON object requested, multiple (or no) rows returned',
      }, label);
    }

    const none = await svc.from('rest_probe').select('id').eq('id', 99).maybeSingle();
    assert.equal(none.error, null);
    assert.equal(none.data, null);
    const many = await svc.from('rest_probe').select('id').in('id', [1, 2]).maybeSingle();
    assert.equal(many.error.code, 'PGRST116');
  });

  test('the object media type on the wire (older maybeSingle and other clients)', async () => {
    const accept = { accept: 'application/vnd.pgrst.object+json' };
    const one = await rest('rest_probe?select=id,label&id=eq.1', { headers: accept });
    assert.equal(one.status, 200);
    assert.match(one.headers.get('content-type'), /^application\/vnd\.pgrst\.object\+json/);
    assert.equal(one.text, '{"id":1,"label":"alpha"}');

    const none = await rest('rest_probe?select=id&id=eq.99', { headers: accept });
    assert.equal(none.status, 406);
    assert.equal(none.text, '{"code":"PGRST116","details":"The result contains 0 rows","hint":null,"message":"JSON object requested, multiple (or no) rows returned"}');

    const stripped = await rest('rest_probe?select=id,flag,seen_at&id=eq.3',
      { headers: { accept: 'application/vnd.pgrst.object+json;nulls=stripped' } });
    assert.equal(stripped.text, '{"id":3,"seen_at":"2024-03-01T12:00:00+00:00"}');

    const csv = await rest('rest_probe?select=id', { headers: { accept: 'text/csv' } });
    assert.equal(csv.status, 406);
    assert.equal(csv.json.code, 'PGRST107');
  });
});

describe('writes', () => {
  test('insert: representation, minimal, bulk with columns and defaults', async () => {
    const inserted = await svc.from('rest_probe').insert({ id: 100, label: 'new', tags: ['x', 'y'], meta: { a: [1] } })
      .select('id, label, tags, meta, note');
    assert.equal(inserted.status, 201);
    assert.deepEqual(inserted.data, [{ id: 100, label: 'new', tags: ['x', 'y'], meta: { a: [1] }, note: 'from default' }]);

    const minimal = await svc.from('rest_probe').insert({ id: 101, label: 'quiet' });
    assert.equal(minimal.status, 201);
    assert.equal(minimal.data, null);
    assert.equal(minimal.error, null);

    // postgrest-js sends columns= with the union of keys: a key missing from a row is NULL,
    // a column named by no row keeps its default.
    const bulk = ok(await svc.from('rest_probe').insert([{ id: 102, label: 'b1', score: 7 }, { id: 103, score: 8 }])
      .select('id, label, score, note').order('id'));
    assert.deepEqual(bulk, [
      { id: 102, label: 'b1', score: 7, note: 'from default' },
      { id: 103, label: null, score: 8, note: 'from default' },
    ]);
    // with defaultToNull: false (Prefer: missing=default) a missing key takes the default
    const defaults = ok(await svc.from('rest_probe').insert([{ id: 104, note: 'given' }, { id: 105 }], { defaultToNull: false })
      .select('id, note'));
    assert.deepEqual(defaults, [{ id: 104, note: 'given' }, { id: 105, note: 'from default' }]);

    const single = await svc.from('rest_probe').insert({ id: 106, label: 'one' }).select('id').single();
    assert.deepEqual(single.data, { id: 106 });
    assert.equal(single.status, 201);

    // a singular insert of two rows fails and inserts nothing
    const two = await svc.from('rest_probe').insert([{ id: 107 }, { id: 108 }]).select('id').single();
    assert.equal(two.status, 406);
    assert.equal(two.error.details, 'The result contains 2 rows');
    assert.equal(psql('select count(*) from public.rest_probe where id in (107, 108)'), '0');
    const twoMinimal = await rest('rest_probe', {
      method: 'POST', headers: { accept: 'application/vnd.pgrst.object+json' }, body: [{ id: 107 }, { id: 108 }],
    });
    assert.equal(twoMinimal.status, 406);
    assert.equal(twoMinimal.json.details, 'The result contains 2 rows');
    assert.equal(psql('select count(*) from public.rest_probe where id in (107, 108)'), '0');

    const children = ok(await svc.from('rest_probe_child').insert({ probe_id: 100, name: 'kid' })
      .select('name, rest_probe(label)'));
    assert.deepEqual(children, [{ name: 'kid', rest_probe: { label: 'new' } }]);

    const wire = await rest('rest_probe?columns=%22id%22,%22label%22', {
      method: 'POST', headers: { prefer: 'return=headers-only' }, body: [{ id: 109, label: 'loc', score: 99 }],
    });
    assert.equal(wire.status, 201);
    assert.equal(wire.headers.get('location'), '/rest_probe?id=eq.109');
    assert.equal(psql('select coalesce(score::text, \'null\') from public.rest_probe where id = 109'), 'null');
  });

  test('update and delete with filters', async () => {
    ok(await svc.from('rest_probe').insert([{ id: 200, label: 'u', score: 1 }, { id: 201, label: 'u', score: 2 }, { id: 202, label: 'v', score: 3 }]));
    const updated = await svc.from('rest_probe').update({ score: 50, meta: { done: true } }).eq('label', 'u').select('id, score, meta').order('id');
    assert.equal(updated.status, 200);
    assert.deepEqual(updated.data, [{ id: 200, score: 50, meta: { done: true } }, { id: 201, score: 50, meta: { done: true } }]);

    const nothing = await svc.from('rest_probe').update({ score: 1 }).eq('id', 99999).select();
    assert.equal(nothing.status, 200);
    assert.deepEqual(nothing.data, []);

    const quiet = await svc.from('rest_probe').update({ label: 'w' }).eq('id', 202);
    assert.equal(quiet.status, 204);
    assert.equal(psql('select label from public.rest_probe where id = 202'), 'w');

    const wire = await rest('rest_probe?id=in.(200,201)', { method: 'PATCH', headers: { prefer: 'return=representation,count=exact' }, body: { note: 'n' } });
    assert.equal(wire.headers.get('content-range'), '0-1/2');

    const deleted = await svc.from('rest_probe').delete().in('id', [200, 201]).select('id');
    assert.equal(deleted.status, 200);
    assert.deepEqual(deleted.data.map((r) => r.id).sort(), [200, 201]);
    const quietDelete = await svc.from('rest_probe').delete().eq('id', 202);
    assert.equal(quietDelete.status, 204);
    assert.equal(psql('select count(*) from public.rest_probe where id between 200 and 202'), '0');

    // a singular update touching two rows is rolled back
    ok(await svc.from('rest_probe').insert([{ id: 203, label: 'x' }, { id: 204, label: 'x' }]));
    const two = await svc.from('rest_probe').update({ label: 'changed' }).eq('label', 'x').select().single();
    assert.equal(two.status, 406);
    assert.equal(psql("select count(*) from public.rest_probe where label = 'changed'"), '0');
  });

  test('upserts: merge, ignore, on_conflict and the primary key', async () => {
    const key = `srv-${crypto.randomUUID()}`;
    const first = await svc.from('pc_servers').upsert({ server_key: key, server_name: 'one', family_id: fam.f1 }, { onConflict: 'server_key' })
      .select('server_key, server_name');
    assert.equal(first.status, 201);
    assert.deepEqual(first.data, [{ server_key: key, server_name: 'one' }]);
    const second = await svc.from('pc_servers').upsert({ server_key: key, server_name: 'two', family_id: fam.f1 }, { onConflict: 'server_key' })
      .select('server_key, server_name');
    assert.equal(second.status, 200);
    assert.deepEqual(second.data, [{ server_key: key, server_name: 'two' }]);
    const ignored = await svc.from('pc_servers').upsert({ server_key: key, server_name: 'three', family_id: fam.f1 }, { onConflict: 'server_key', ignoreDuplicates: true })
      .select('server_key');
    assert.deepEqual(ignored.data, []);
    assert.equal(psql(`select server_name from public.pc_servers where server_key = '${key}'`), 'two');

    // the program's presence upsert names no conflict columns: the primary key decides
    for (const online of [true, false]) {
      const r = await users.a.client.from('user_presence').upsert({ user_id: users.a.id, family_id: fam.f1, email: users.a.email, is_online: online });
      assert.equal(r.error, null);
    }
    assert.equal(psql(`select is_online from public.user_presence where user_id = '${users.a.id}'`), 'f');

    // the program's profile upsert on user_id, with its own session
    for (const name of ['하늘', '별·달 아빠']) {
      const r = await users.a.client.from('profiles').upsert({ user_id: users.a.id, display_name: name }, { onConflict: 'user_id' }).select('display_name').single();
      assert.equal(r.error, null);
      assert.equal(r.data.display_name, name);
    }
  });

  test('write errors', async () => {
    const cases = [
      { label: 'duplicate key', run: () => svc.from('rest_probe').insert({ id: 1 }), status: 409, code: '23505' },
      { label: 'foreign key', run: () => svc.from('rest_probe_child').insert({ probe_id: 424242, name: 'x' }), status: 409, code: '23503' },
      { label: 'not null', run: () => svc.from('rest_probe_child').insert({ probe_id: 1 }), status: 400, code: '23502' },
      { label: 'bad value', run: () => svc.from('rest_probe').insert({ id: 'abc' }), status: 400, code: '22P02' },
      { label: 'unknown column', run: () => svc.from('rest_probe').insert({ id: 300, nope: 1 }), status: 400, code: 'PGRST204' },
      { label: 'unknown column on update', run: () => svc.from('rest_probe').update({ nope: 1 }).eq('id', 1), status: 400, code: 'PGRST204' },
      { label: 'unknown on_conflict column', run: () => svc.from('rest_probe').upsert({ id: 1 }, { onConflict: 'nope' }), status: 400, code: '42703' },
      { label: 'on_conflict without a unique key', run: () => svc.from('rest_probe').upsert({ id: 1 }, { onConflict: 'label' }), status: 400, code: '42P10' },
    ];
    for (const c of cases) {
      const r = await c.run();
      assert.equal(r.status, c.status, `${c.label}: ${JSON.stringify(r.error)}`);
      assert.equal(r.error.code, c.code, c.label);
    }
    for (const body of ['', '{"id": ', '[1, 2]']) {
      const r = await rest('rest_probe', { method: 'POST', body });
      assert.equal(r.status, 400, body);
      assert.equal(r.json.code, 'PGRST102', body);
    }
  });
});

describe('rpc', () => {
  test('scalar, set and table results', async () => {
    const cases = [
      ['scalar with a default argument', svc.rpc('rest_add', { a: 2 }), 12],
      ['scalar with both arguments', svc.rpc('rest_add', { a: 2, b: 3 }), 5],
      ['GET with query arguments', svc.rpc('rest_add', { a: 4, b: 1 }, { get: true }), 5],
      ['set of scalars', svc.rpc('rest_numbers', { n: 3 }), [1, 2, 3]],
      ['returns table', svc.rpc('rest_pairs', { n: 2 }), [{ k: 1, v: 'v1' }, { k: 2, v: 'v2' }]],
      ['setof a table, filtered and shaped', svc.rpc('rest_probe_between', { lo: 1, hi: 5 }).select('id, label').gt('score', 10).order('id', { ascending: false }),
        [{ id: 4, label: 'quote "q" (paren)' }, { id: 2, label: 'beta' }]],
      ['GET: arguments and filters side by side', svc.rpc('rest_probe_between', { lo: 1, hi: 5 }, { get: true }).select('id').gt('score', 10).order('id'),
        [{ id: 2 }, { id: 4 }]],
      ['single row type', svc.rpc('rest_one_probe', { p_id: 2 }).select('id'), null],
      ['json, array and time arguments', svc.rpc('rest_echo', { doc: { a: [1, { b: null }] }, ids: [3, 4], at: '2024-05-05T05:05:05Z' }),
        { doc: { a: [1, { b: null }] }, ids: [3, 4], at: '2024-05-05T05:05:05+00:00' }],
      ['null result', svc.rpc('rest_one_probe', { p_id: 999 }), null],
    ];
    for (const [label, call, expected] of cases) {
      const r = await call;
      assert.equal(r.error, null, `${label}: ${JSON.stringify(r.error)}`);
      if (label === 'single row type') {
        assert.equal(r.data.id, 2, label);
        assert.equal(r.data.label, 'beta', label);
      } else {
        assert.deepEqual(r.data, expected, label);
      }
    }
    const single = await svc.rpc('rest_probe_between', { lo: 2, hi: 2 }).select('label').single();
    assert.deepEqual(single.data, { label: 'beta' });
    const count = await svc.rpc('rest_pairs', { n: 5 }, { count: 'exact' }).range(0, 1);
    assert.equal(count.count, 5);
    assert.equal(count.data.length, 2);
  });

  test('void, errors and read-only functions', async () => {
    const touched = await svc.rpc('rest_touch', { p_note: 'touched' });
    assert.equal(touched.status, 204);
    assert.equal(touched.data, null);
    assert.equal(psql('select note from public.rest_probe where id = 1'), 'touched');
    const getVolatile = await svc.rpc('rest_touch', { p_note: 'again' }, { get: true });
    assert.equal(getVolatile.status, 405);
    assert.equal(getVolatile.error.code, '25006');

    const raised = await svc.rpc('rest_fail', { msg: 'nope!' });
    assert.equal(raised.status, 400);
    assert.deepEqual(raised.error, { code: 'P0001', details: 'the detail', hint: 'the hint', message: 'nope!' });

    const cases = [
      { fn: 'no_such_fn', args: {}, message: 'Could not find the function public.no_such_fn without parameters in the schema cache' },
      { fn: 'rest_add', args: { a: 1, zzz: 2 }, message: 'Could not find the function public.rest_add(a, zzz) in the schema cache' },
      { fn: 'rest_add', args: { b: 1 }, message: 'Could not find the function public.rest_add(b) in the schema cache' },
    ];
    for (const c of cases) {
      const r = await svc.rpc(c.fn, c.args);
      assert.equal(r.status, 404, c.fn);
      assert.equal(r.error.code, 'PGRST202', c.fn);
      assert.equal(r.error.message, c.message, c.fn);
    }
    const badArg = await svc.rpc('rest_add', { a: 'x' });
    assert.equal(badArg.status, 400);
    assert.equal(badArg.error.code, '22P02');
  });

  test('the program\'s procedures under its own session', async () => {
    const key = `assigned-${crypto.randomUUID()}`;
    ok(await svc.from('pc_servers').insert({ server_key: key, family_id: fam.s1, assigned_email: users.c.email }));
    const cases = [
      ['can_open_pc_server_tab', 'a', true],
      ['can_open_pc_server_tab', 'c', false],
      ['can_open_pc_server_tab', 'd', false],
      ['get_assigned_pc_server_key', 'c', key],
      ['get_assigned_pc_server_key', 'd', null],
    ];
    for (const [fn, user, expected] of cases) {
      const r = await users[user].client.rpc(fn);
      assert.equal(r.error, null, `${fn} as ${user}: ${JSON.stringify(r.error)}`);
      assert.equal(r.data, expected, `${fn} as ${user}`);
    }
  });
});

describe('unsafe input is refused and changes nothing', () => {
  test('identifiers and values cannot escape into SQL', async () => {
    const before = psql('select md5(string_agg(t::text, \',\' order by id)) from public.rest_probe t') + psql('select count(*) from public.families');
    const cases = [
      { label: 'select subquery', path: 'rest_probe?select=id,(select 1)' },
      { label: 'select statement', path: `rest_probe?select=${encodeURIComponent('id;drop table public.rest_probe')}` },
      { label: 'select quoted name', path: `rest_probe?select=${encodeURIComponent('"id"";drop table public.rest_probe;--"')}` },
      { label: 'embed name', path: `rest_probe?select=${encodeURIComponent('id,families;drop table public.families(id)')}` },
      { label: 'filter column', path: `rest_probe?${encodeURIComponent('id;delete from public.rest_probe')}=eq.1` },
      { label: 'filter operator', path: `rest_probe?id=${encodeURIComponent('eq;delete.1')}` },
      { label: 'or column', path: `rest_probe?or=${encodeURIComponent('(id.eq.1,true;delete from public.rest_probe.eq.1)')}` },
      { label: 'order', path: `rest_probe?order=${encodeURIComponent('id;delete from public.rest_probe')}` },
      { label: 'order direction', path: `rest_probe?order=${encodeURIComponent('id.desc;delete from public.rest_probe')}` },
      { label: 'on_conflict', method: 'POST', headers: { prefer: 'resolution=merge-duplicates' }, body: { id: 1, label: 'x' },
        path: `rest_probe?on_conflict=${encodeURIComponent('id) do nothing; delete from public.rest_probe; --')}` },
      { label: 'columns', method: 'POST', body: { id: 1 }, path: `rest_probe?columns=${encodeURIComponent('id") values (1); delete from public.rest_probe; --')}` },
      { label: 'body key', method: 'POST', body: { 'id") values (1); delete from public.rest_probe; --': 1 }, path: 'rest_probe' },
      { label: 'patch key', method: 'PATCH', body: { 'label" = null; --': 1 }, path: 'rest_probe?id=eq.1' },
      { label: 'rpc name', method: 'POST', body: {}, path: `rpc/${encodeURIComponent('rest_numbers(1); delete from public.rest_probe; --')}` },
      { label: 'rpc argument name', method: 'POST', body: { 'n := 1); delete from public.rest_probe; --': 1 }, path: 'rpc/rest_numbers', status: 404 },
    ];
    for (const c of cases) {
      const r = await rest(c.path, { method: c.method, headers: c.headers, body: c.body });
      assert.equal(r.status, c.status ?? 400, `${c.label}: ${r.status} ${r.text}`);
      assert.deepEqual(Object.keys(r.json).sort(), ['code', 'details', 'hint', 'message'], c.label);
    }
    // values are data, whatever they contain
    const values = ["alpha' or '1'='1", "'; delete from public.rest_probe; --", 'alpha" or 1=1 --'];
    for (const value of values) {
      assert.deepEqual(ok(await svc.from('rest_probe').select('id').eq('label', value)), [], value);
      assert.deepEqual(ok(await svc.from('rest_probe').select('id').in('label', [value, 'zz'])), [], value);
    }
    const after = psql('select md5(string_agg(t::text, \',\' order by id)) from public.rest_probe t') + psql('select count(*) from public.families');
    assert.equal(after, before);
  });
});

describe('roles and row-level security', () => {
  test('another family\'s rows are invisible and untouchable', async () => {
    const b = users.b.client;
    assert.deepEqual(ok(await b.from('families').select('id')).map((f) => f.id), [fam.f2]);
    assert.deepEqual(ok(await b.from('media_items').select('title')), [{ title: 'f2 photo' }]);
    assert.deepEqual(ok(await b.from('media_items').select('title').eq('family_id', fam.f1)), []);
    // embeds are filtered by the embedded table's policies too
    assert.deepEqual(ok(await b.from('family_members').select('family_id, families(name)').eq('user_id', users.b.id)),
      [{ family_id: fam.f2, families: { name: 'Family Two' } }]);

    const update = await b.from('families').update({ name: 'hijacked' }).eq('id', fam.f1).select();
    assert.deepEqual(update.data, []);
    const remove = await b.from('media_items').delete().eq('family_id', fam.f1).select();
    assert.deepEqual(remove.data, []);
    assert.equal(psql(`select name from public.families where id = '${fam.f1}'`), 'Family One');
    assert.equal(psql(`select count(*) from public.media_items where family_id = '${fam.f1}'`), '1');

    const join = await b.from('family_members').insert({ family_id: fam.f1, user_id: users.b.id, role: 'admin' });
    assert.equal(join.status, 403);
    assert.equal(join.error.code, '42501');
  });

  test('the anon key runs as anon; forged tokens and other schemas are refused', async () => {
    const anon = clientFor(cloud);
    assert.deepEqual(ok(await anon.from('families').select('id')), []); // no policy grants anon a row
    const insert = await anon.from('families').insert({ name: 'anon family' });
    assert.equal(insert.status, 401);
    assert.equal(insert.error.code, '42501');

    const forged = await rest('families', { token: `${cloud.serviceRoleKey.slice(0, -3)}abc` });
    assert.equal(forged.status, 401);

    const profile = await rest('rest_probe', { headers: { 'accept-profile': 'auth' } });
    assert.equal(profile.status, 406);
    assert.deepEqual(profile.json, { code: 'PGRST106', details: null, hint: 'Only the following schemas are exposed: public', message: 'Invalid schema: auth' });
    const contentProfile = await rest('rest_probe', { method: 'POST', headers: { 'content-profile': 'localcloud' }, body: { id: 1 } });
    assert.equal(contentProfile.status, 406);
  });
});
