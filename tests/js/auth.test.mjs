// /auth/v1 against a real tavlo_localcloud, driven by the standard supabase-js client: sign-up,
// password and refresh grants (single-use refresh tokens), PKCE with the local Google stand-in,
// recovery mail, logout and the signed-in user.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fsp from 'node:fs/promises';
import path from 'node:path';

import { createClient } from '@supabase/supabase-js';
import WebSocket from 'ws';

import { startLocalCloud } from './localcloud_fixture.mjs';

let cloud;
let jwtSecret;

before(async () => {
  cloud = await startLocalCloud({});
  jwtSecret = (await fsp.readFile(path.join(cloud.dataDir, 'jwt_secret'), 'utf8')).trim();
});

after(async () => {
  await cloud?.stop();
});

// A Map-backed storage, so PKCE verifiers and sessions live in the test.
function memoryStorage() {
  const map = new Map();
  return {
    map,
    getItem: (key) => (map.has(key) ? map.get(key) : null),
    setItem: (key, value) => { map.set(key, value); },
    removeItem: (key) => { map.delete(key); },
  };
}

function client(target = cloud, auth = {}) {
  return createClient(target.url, target.anonKey, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false, ...auth },
    realtime: { transport: WebSocket }, // Node 20 has no global WebSocket
  });
}

function pkceClient(target = cloud) {
  const storage = memoryStorage();
  const supabase = client(target, { flowType: 'pkce', persistSession: true, storage });
  return { supabase, storage };
}

let counter = 0;
function uniqueEmail(tag) {
  counter += 1;
  return `${tag}-${process.pid}-${counter}@example.test`;
}

function claimsOf(token) {
  return JSON.parse(Buffer.from(token.split('.')[1], 'base64url').toString('utf8'));
}

function signJwt(claims, secret = jwtSecret) {
  const header = Buffer.from(JSON.stringify({ alg: 'HS256', typ: 'JWT' })).toString('base64url');
  const payload = Buffer.from(JSON.stringify(claims)).toString('base64url');
  const signature = crypto.createHmac('sha256', secret).update(`${header}.${payload}`).digest('base64url');
  return `${header}.${payload}.${signature}`;
}

async function signUp(supabase, tag, password = 'secret-123', data = {}) {
  const email = uniqueEmail(tag);
  const { data: result, error } = await supabase.auth.signUp({ email, password, options: { data } });
  assert.equal(error, null);
  return { email, password, ...result };
}

// Raw call to the auth API with the anon key, for wire-level checks.
async function authFetch(target, pathAndQuery, { method = 'POST', body, headers = {} } = {}) {
  const response = await fetch(`${target.url}/auth/v1${pathAndQuery}`, {
    method,
    headers: {
      ...(target.anonKey ? { apikey: target.anonKey } : {}),
      ...(body === undefined ? {} : { 'content-type': 'application/json' }),
      ...headers,
    },
    body: body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body),
    redirect: 'manual',
  });
  const text = await response.text();
  let json = null;
  try { json = JSON.parse(text); } catch { /* not JSON */ }
  return { status: response.status, headers: response.headers, json, text };
}

async function outboxLines(target = cloud) {
  try {
    const text = await fsp.readFile(path.join(target.dataDir, 'outbox.jsonl'), 'utf8');
    return text.split('\n').filter(Boolean).map((line) => JSON.parse(line));
  } catch (error) {
    if (error.code === 'ENOENT') return [];
    throw error;
  }
}

async function lastMailTo(email, target = cloud) {
  const mails = (await outboxLines(target)).filter((mail) => mail.to === email);
  assert.ok(mails.length > 0, `no mail to ${email} in the outbox`);
  return mails.at(-1);
}

describe('sign-up', () => {
  it('returns a session whose token and user carry the metadata', async () => {
    const supabase = client();
    const { email, session, user } = await signUp(supabase, 'signup', 'secret-123', { display_name: '하늘', name: 'Sky' });
    assert.ok(session, 'autoconfirm sign-up returns a session');
    assert.equal(session.token_type, 'bearer');
    assert.equal(session.expires_in, 3600);
    assert.ok(session.refresh_token.length >= 12);
    assert.equal(user.email, email);
    assert.deepEqual(user.user_metadata, { display_name: '하늘', name: 'Sky' });
    assert.deepEqual(user.app_metadata, { provider: 'email', providers: ['email'] });
    assert.equal(user.identities.length, 1);
    assert.equal(user.identities[0].provider, 'email');
    assert.ok(user.email_confirmed_at);

    const claims = claimsOf(session.access_token);
    assert.equal(claims.sub, user.id);
    assert.equal(claims.aud, 'authenticated');
    assert.equal(claims.role, 'authenticated');
    assert.equal(claims.email, email);
    assert.equal(claims.phone, '');
    assert.equal(claims.iss, `${cloud.url}/auth/v1`);
    assert.equal(claims.exp - claims.iat, 3600);
    assert.equal(claims.aal, 'aal1');
    assert.equal(claims.amr[0].method, 'password');
    assert.equal(claims.is_anonymous, false);
    assert.deepEqual(claims.user_metadata, { display_name: '하늘', name: 'Sky' });
    assert.match(claims.session_id, /^[0-9a-f-]{36}$/);
  });

  it('trims and lower-cases the e-mail address', async () => {
    const email = uniqueEmail('Case');
    const { data, error } = await client().auth.signUp({ email: `  ${email.toUpperCase()} `, password: 'secret-123' });
    assert.equal(error, null);
    assert.equal(data.user.email, email.toLowerCase());
  });

  it('refuses bad sign-ups with GoTrue errors', async () => {
    const taken = (await signUp(client(), 'taken')).email;
    const cases = [
      { name: 'existing user', email: taken, password: 'secret-123', status: 422, code: 'user_already_exists', message: 'User already registered' },
      { name: 'weak password', email: uniqueEmail('weak'), password: '12345', status: 422, code: 'weak_password', message: 'Password should be at least 6 characters.' },
      { name: 'missing password', email: uniqueEmail('nopass'), password: '', status: 400, code: 'validation_failed', message: 'Signup requires a valid password' },
      { name: 'invalid e-mail', email: 'not-an-address', password: 'secret-123', status: 400, code: 'validation_failed', message: 'Unable to validate email address: invalid format' },
    ];
    for (const c of cases) {
      const { data, error } = await client().auth.signUp({ email: c.email, password: c.password });
      assert.ok(error, `${c.name}: expected an error`);
      assert.equal(error.status, c.status, c.name);
      assert.equal(error.code, c.code, c.name);
      assert.equal(error.message, c.message, c.name);
      assert.equal(data.session, null, c.name);
    }
    const { error } = await client().auth.signUp({ email: uniqueEmail('weak'), password: 'abc' });
    assert.deepEqual(error.reasons, ['length']);
  });
});

describe('error shapes on the wire', () => {
  it('answers in the dated or legacy shape the request asks for', async () => {
    const body = { email: uniqueEmail('nobody'), password: 'whatever-1' };
    const dated = await authFetch(cloud, '/token?grant_type=password', { body, headers: { 'x-supabase-api-version': '2024-01-01' } });
    assert.equal(dated.status, 400);
    assert.deepEqual(dated.json, { code: 'invalid_credentials', message: 'Invalid login credentials' });
    assert.equal(dated.headers.get('x-supabase-api-version'), '2024-01-01');
    assert.equal(dated.headers.get('x-sb-error-code'), 'invalid_credentials');

    const legacy = await authFetch(cloud, '/token?grant_type=password', { body });
    assert.equal(legacy.status, 400);
    assert.deepEqual(legacy.json, { code: 400, error_code: 'invalid_credentials', msg: 'Invalid login credentials' });
  });

  it('rejects malformed input and unknown grants', async () => {
    const cases = [
      { path: '/signup', body: '{"email": ', status: 400, code: 'bad_json' },
      { path: '/signup', body: '[1, 2]', status: 400, code: 'bad_json' },
      { path: '/token?grant_type=password', body: 'nope', status: 400, code: 'bad_json' },
      { path: '/token?grant_type=magic', body: {}, status: 400, code: 'invalid_credentials', message: 'unsupported_grant_type' },
      { path: '/token?grant_type=refresh_token', body: { refresh_token: 'short' }, status: 400, code: 'validation_failed', message: 'Refresh token is not valid' },
      { path: '/token?grant_type=pkce', body: { auth_code: '', code_verifier: 'x' }, status: 400, code: 'validation_failed', message: 'invalid request: both auth code and code verifier should be non-empty' },
      { path: '/recover', body: {}, status: 400, code: 'validation_failed', message: 'Password recovery requires an email' },
    ];
    for (const c of cases) {
      const reply = await authFetch(cloud, c.path, { body: c.body, headers: { 'x-supabase-api-version': '2024-01-01' } });
      assert.equal(reply.status, c.status, `${c.path} ${JSON.stringify(c.body)}: ${reply.text}`);
      assert.equal(reply.json.code, c.code, c.path);
      if (c.message) assert.equal(reply.json.message, c.message, c.path);
      if (c.code === 'bad_json') assert.match(reply.json.message, /^Could not parse request body as JSON/);
    }
  });

  it('needs the project key like the hosted gateway', async () => {
    const none = await authFetch({ ...cloud, anonKey: undefined }, '/settings', { method: 'GET', headers: {} });
    assert.equal(none.status, 401);
    assert.equal(none.json.message, 'No API key found in request');
    const wrong = await authFetch({ ...cloud, anonKey: signJwt({ role: 'anon' }, 'another-secret-another-secret-00') }, '/settings', { method: 'GET' });
    assert.equal(wrong.status, 401);
    assert.equal(wrong.json.message, 'Invalid API key');
    const settings = await authFetch(cloud, '/settings', { method: 'GET' });
    assert.equal(settings.status, 200);
    assert.equal(settings.json.external.email, true);
    assert.equal(settings.json.external.google, true);
    assert.equal(settings.json.mailer_autoconfirm, true);
    const health = await authFetch(cloud, '/health', { method: 'GET' });
    assert.equal(health.status, 200);
    assert.equal(health.json.name, 'GoTrue');
  });
});

describe('password grant', () => {
  it('signs in with the e-mail in any case and spacing', async () => {
    const account = await signUp(client(), 'login');
    const supabase = client();
    const { data, error } = await supabase.auth.signInWithPassword({ email: ` ${account.email.toUpperCase()}`, password: account.password });
    assert.equal(error, null);
    assert.equal(data.user.id, account.user.id);
    assert.ok(data.user.last_sign_in_at);
    assert.notEqual(claimsOf(data.session.access_token).session_id, claimsOf(account.session.access_token).session_id);
  });

  it('gives the same error for a wrong password and an unknown account', async () => {
    const account = await signUp(client(), 'wrongpw');
    const cases = [
      { name: 'wrong password', email: account.email, password: 'not-the-password' },
      { name: 'unknown account', email: uniqueEmail('ghost'), password: account.password },
      { name: 'empty password', email: account.email, password: '' },
    ];
    for (const c of cases) {
      const { data, error } = await client().auth.signInWithPassword({ email: c.email, password: c.password });
      assert.ok(error, c.name);
      assert.equal(error.status, 400, c.name);
      assert.equal(error.code, 'invalid_credentials', c.name);
      assert.equal(error.message, 'Invalid login credentials', c.name);
      assert.equal(data.session, null, c.name);
    }
  });
});

describe('refresh tokens', () => {
  it('rotates on every use and refuses a reused token, ending the chain', async () => {
    const { session } = await signUp(client(), 'rotate');
    const supabase = client();
    const first = await supabase.auth.refreshSession({ refresh_token: session.refresh_token });
    assert.equal(first.error, null);
    assert.notEqual(first.data.session.refresh_token, session.refresh_token);
    assert.equal(claimsOf(first.data.session.access_token).session_id, claimsOf(session.access_token).session_id);

    const second = await client().auth.refreshSession({ refresh_token: first.data.session.refresh_token });
    assert.equal(second.error, null);

    // Replaying the first token: refused, and the chain it belonged to ends with it.
    const replay = await client().auth.refreshSession({ refresh_token: session.refresh_token });
    assert.equal(replay.error?.message, 'Invalid Refresh Token: Already Used');
    assert.equal(replay.error.code, 'refresh_token_already_used');
    assert.equal(replay.error.status, 400);
    const current = await client().auth.refreshSession({ refresh_token: second.data.session.refresh_token });
    assert.equal(current.error?.message, 'Invalid Refresh Token: Already Used');
  });

  it('does not know made-up tokens', async () => {
    const { error } = await client().auth.refreshSession({ refresh_token: 'abcdefghijklmnopqrstuvwxyz012345' });
    assert.equal(error?.message, 'Invalid Refresh Token: Refresh Token Not Found');
    assert.equal(error.code, 'refresh_token_not_found');
  });

  it('restores a session with setSession, refreshing an expired access token', async () => {
    const { user, session } = await signUp(client(), 'restore');
    const direct = client();
    const restored = await direct.auth.setSession({ access_token: session.access_token, refresh_token: session.refresh_token });
    assert.equal(restored.error, null);
    assert.equal(restored.data.user.id, user.id);

    // An expired access token makes the client refresh with the stored refresh token.
    const now = Math.floor(Date.now() / 1000);
    const expired = signJwt({ ...claimsOf(session.access_token), iat: now - 7200, exp: now - 3600 });
    const fromRefresh = await client().auth.setSession({ access_token: expired, refresh_token: session.refresh_token });
    assert.equal(fromRefresh.error, null);
    assert.equal(fromRefresh.data.session.user.id, user.id);
    assert.notEqual(fromRefresh.data.session.refresh_token, session.refresh_token);
  });
});

describe('signed-in user', () => {
  it('answers GET /user only for a valid, live token', async () => {
    const { user, session } = await signUp(client(), 'getuser');
    const ok = await client().auth.getUser(session.access_token);
    assert.equal(ok.error, null);
    assert.equal(ok.data.user.id, user.id);

    const now = Math.floor(Date.now() / 1000);
    const claims = claimsOf(session.access_token);
    const [h, p, s] = session.access_token.split('.');
    const forgedSignature = `${h}.${p}.${s.slice(0, -4)}${s.slice(-4) === 'AAAA' ? 'BBBB' : 'AAAA'}`;
    const cases = [
      { name: 'expired', token: signJwt({ ...claims, iat: now - 7200, exp: now - 3600 }), status: 403, code: 'bad_jwt' },
      { name: 'forged signature', token: forgedSignature, status: 403, code: 'bad_jwt' },
      { name: 'signed with another secret', token: signJwt(claims, 'someone-elses-secret-0123456789ab'), status: 403, code: 'bad_jwt' },
      { name: 'no sub (anon key)', token: cloud.anonKey, status: 403, code: 'bad_jwt', message: 'invalid claim: missing sub claim' },
      { name: 'deleted user', token: signJwt({ ...claims, sub: crypto.randomUUID() }), status: 403, code: 'user_not_found' },
      { name: 'ended session', token: signJwt({ ...claims, session_id: crypto.randomUUID() }), status: 403, code: 'session_not_found' },
    ];
    for (const c of cases) {
      const reply = await authFetch(cloud, '/user', {
        method: 'GET',
        headers: { authorization: `Bearer ${c.token}`, 'x-supabase-api-version': '2024-01-01' },
      });
      assert.equal(reply.status, c.status, `${c.name}: ${reply.text}`);
      assert.equal(reply.json.code, c.code, c.name);
      if (c.message) assert.equal(reply.json.message, c.message, c.name);
    }
    const missing = await authFetch(cloud, '/user', { method: 'GET', headers: { 'x-supabase-api-version': '2024-01-01' } });
    assert.equal(missing.status, 401);
    assert.equal(missing.json.code, 'no_authorization');
  });

  it('updates metadata and password with updateUser', async () => {
    const account = await signUp(client(), 'update', 'secret-123', { display_name: 'Old', keep: 1 });
    const supabase = client();
    await supabase.auth.setSession(account.session);
    const renamed = await supabase.auth.updateUser({ data: { display_name: 'New', keep: 1, drop: null } });
    assert.equal(renamed.error, null);
    assert.deepEqual(renamed.data.user.user_metadata, { display_name: 'New', keep: 1 });

    const same = await supabase.auth.updateUser({ password: 'secret-123' });
    assert.equal(same.error?.code, 'same_password');
    const weak = await supabase.auth.updateUser({ password: '123' });
    assert.equal(weak.error?.code, 'weak_password');

    const changed = await supabase.auth.updateUser({ password: 'brand-new-pw' });
    assert.equal(changed.error, null);
    const oldLogin = await client().auth.signInWithPassword({ email: account.email, password: 'secret-123' });
    assert.equal(oldLogin.error?.message, 'Invalid login credentials');
    const newLogin = await client().auth.signInWithPassword({ email: account.email, password: 'brand-new-pw' });
    assert.equal(newLogin.error, null);
  });
});

describe('logout', () => {
  it('local ends only this session; its refresh token is gone', async () => {
    const account = await signUp(client(), 'logout');
    const other = await client().auth.signInWithPassword({ email: account.email, password: account.password });
    const supabase = client();
    await supabase.auth.setSession(account.session);
    const { error } = await supabase.auth.signOut({ scope: 'local' });
    assert.equal(error, null);
    assert.equal((await supabase.auth.getSession()).data.session, null);

    const reuse = await client().auth.refreshSession({ refresh_token: account.session.refresh_token });
    assert.equal(reuse.error?.message, 'Invalid Refresh Token: Refresh Token Not Found');
    const gone = await authFetch(cloud, '/user', {
      method: 'GET',
      headers: { authorization: `Bearer ${account.session.access_token}`, 'x-supabase-api-version': '2024-01-01' },
    });
    assert.equal(gone.status, 403);
    assert.equal(gone.json.code, 'session_not_found');

    const untouched = await client().auth.refreshSession({ refresh_token: other.data.session.refresh_token });
    assert.equal(untouched.error, null);
  });

  it('others and global end the other or all sessions', async () => {
    const account = await signUp(client(), 'scopes');
    const signIn = async () => (await client().auth.signInWithPassword({ email: account.email, password: account.password })).data.session;
    const a = await signIn();
    const b = await signIn();
    const others = await authFetch(cloud, '/logout?scope=others', { headers: { authorization: `Bearer ${a.access_token}` } });
    assert.equal(others.status, 204);
    assert.equal((await client().auth.refreshSession({ refresh_token: b.refresh_token })).error?.code, 'refresh_token_not_found');
    assert.equal((await client().auth.refreshSession({ refresh_token: account.session.refresh_token })).error?.code, 'refresh_token_not_found');
    const aNext = await client().auth.refreshSession({ refresh_token: a.refresh_token });
    assert.equal(aNext.error, null);

    const c = await signIn();
    const global = await authFetch(cloud, '/logout?scope=global', { headers: { authorization: `Bearer ${c.access_token}` } });
    assert.equal(global.status, 204);
    assert.equal((await client().auth.refreshSession({ refresh_token: aNext.data.session.refresh_token })).error?.code, 'refresh_token_not_found');

    const bad = await authFetch(cloud, '/logout?scope=everyone', {
      headers: { authorization: `Bearer ${(await signIn()).access_token}`, 'x-supabase-api-version': '2024-01-01' },
    });
    assert.equal(bad.status, 400);
    assert.equal(bad.json.message, 'Unsupported logout scope "everyone"');
  });
});

// The local Google stand-in: /authorize shows an account chooser whose form leads back to the
// app's loopback redirect with a PKCE code.
function hiddenFlowId(html) {
  const match = /name="flow" value="([0-9a-f-]{36})"/.exec(html);
  assert.ok(match, 'chooser page carries the flow id');
  return match[1];
}

async function choose(flow, email, extra = {}) {
  const response = await fetch(`${cloud.url}/auth/v1/authorize/choose`, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ flow, email, ...extra }).toString(),
    redirect: 'manual',
  });
  return { status: response.status, location: response.headers.get('location'), text: await response.text() };
}

async function startGoogle(supabase, redirectTo = 'http://127.0.0.1:3000/auth/callback') {
  const { data, error } = await supabase.auth.signInWithOAuth({
    provider: 'google',
    options: { redirectTo, skipBrowserRedirect: true, queryParams: { prompt: 'select_account' } },
  });
  assert.equal(error, null);
  const page = await fetch(data.url);
  assert.equal(page.status, 200);
  assert.match(page.headers.get('content-type'), /^text\/html/);
  const html = await page.text();
  return { url: data.url, html, flow: hiddenFlowId(html) };
}

describe('PKCE sign-in with the Google stand-in', () => {
  it('creates the account, redirects with a code and exchanges it once', async () => {
    const { supabase, storage } = pkceClient();
    const email = uniqueEmail('google');
    const started = await startGoogle(supabase);
    assert.match(started.url, /code_challenge_method=s256/);
    assert.match(started.html, /Choose an account/);

    const chosen = await choose(started.flow, email, { name: 'Google Person' });
    assert.equal(chosen.status, 302, chosen.text);
    const location = new URL(chosen.location);
    assert.equal(`${location.origin}${location.pathname}`, 'http://127.0.0.1:3000/auth/callback');
    const code = location.searchParams.get('code');
    assert.match(code, /^[0-9a-f-]{36}$/);

    const verifierKey = [...storage.map.keys()].find((key) => key.endsWith('-code-verifier'));
    const verifier = storage.getItem(verifierKey);
    const { data, error } = await supabase.auth.exchangeCodeForSession(code);
    assert.equal(error, null);
    assert.equal(data.user.email, email);
    assert.equal(data.user.app_metadata.provider, 'google');
    assert.equal(data.user.user_metadata.full_name, 'Google Person');
    assert.equal(data.user.identities[0].provider, 'google');
    assert.ok(data.user.email_confirmed_at);
    assert.equal(claimsOf(data.session.access_token).amr[0].method, 'oauth');
    assert.equal((await supabase.auth.getSession()).data.session.user.id, data.user.id);

    // The code works once.
    const again = await authFetch(cloud, '/token?grant_type=pkce', {
      body: { auth_code: code, code_verifier: verifier.split('/')[0] },
      headers: { 'x-supabase-api-version': '2024-01-01' },
    });
    assert.equal(again.status, 404);
    assert.equal(again.json.code, 'flow_state_not_found');

    // The next chooser lists the account; picking it signs in the same user.
    const next = pkceClient();
    const second = await startGoogle(next.supabase);
    assert.ok(second.html.includes(`value="${email}"`), 'known Google account is listed');
    const picked = await choose(second.flow, email);
    const secondCode = new URL(picked.location).searchParams.get('code');
    const secondSession = await next.supabase.auth.exchangeCodeForSession(secondCode);
    assert.equal(secondSession.error, null);
    assert.equal(secondSession.data.user.id, data.user.id);
  });

  it('refuses a wrong code verifier', async () => {
    const { supabase } = pkceClient();
    const started = await startGoogle(supabase);
    const chosen = await choose(started.flow, uniqueEmail('verifier'));
    const code = new URL(chosen.location).searchParams.get('code');
    const wrong = await authFetch(cloud, '/token?grant_type=pkce', {
      body: { auth_code: code, code_verifier: 'x'.repeat(64) },
      headers: { 'x-supabase-api-version': '2024-01-01' },
    });
    assert.equal(wrong.status, 400);
    assert.equal(wrong.json.code, 'bad_code_verifier');
    // The right verifier still works afterwards.
    const { error } = await supabase.auth.exchangeCodeForSession(code);
    assert.equal(error, null);
  });

  it('accepts the plain method', async () => {
    const verifier = crypto.randomBytes(40).toString('hex');
    const page = await fetch(`${cloud.url}/auth/v1/authorize?provider=google&redirect_to=${encodeURIComponent('http://localhost:4000/cb?keep=1')}&code_challenge=${verifier}&code_challenge_method=plain`);
    const chosen = await choose(hiddenFlowId(await page.text()), uniqueEmail('plain'));
    const location = new URL(chosen.location);
    assert.equal(location.searchParams.get('keep'), '1');
    const exchanged = await authFetch(cloud, '/token?grant_type=pkce', { body: { auth_code: location.searchParams.get('code'), code_verifier: verifier } });
    assert.equal(exchanged.status, 200, exchanged.text);
    assert.ok(exchanged.json.access_token);
  });

  it('allows only loopback or own redirect targets', async () => {
    const challenge = crypto.randomBytes(32).toString('base64url');
    const authorize = (redirectTo) => fetch(`${cloud.url}/auth/v1/authorize?provider=google&redirect_to=${encodeURIComponent(redirectTo)}&code_challenge=${challenge}&code_challenge_method=s256`);
    const refused = [
      'https://evil.example/cb',
      'http://evil.example/cb',
      'http://127.0.0.1@evil.example/cb',
      'http://localhost.evil.example/cb',
      'http://127.0.0.2:3000/cb',
      'javascript:alert(1)',
      'https://127.0.0.1:3000/cb',
    ];
    for (const target of refused) {
      const response = await authorize(target);
      assert.equal(response.status, 400, target);
      assert.match((await response.json()).msg ?? '', /redirect_to/, target);
    }
    for (const target of ['http://127.0.0.1:3000/auth/callback', 'http://localhost:8080/', 'http://[::1]:9/x', `${cloud.url}/done`]) {
      const response = await authorize(target);
      assert.equal(response.status, 200, target);
      await response.text();
    }
    const badProvider = await fetch(`${cloud.url}/auth/v1/authorize?provider=github&redirect_to=http://127.0.0.1:3000/`);
    assert.equal(badProvider.status, 400);
    const halfPkce = await fetch(`${cloud.url}/auth/v1/authorize?provider=google&code_challenge=${challenge}`);
    assert.equal(halfPkce.status, 400);
  });

  it('escapes e-mail addresses on the chooser page', async () => {
    const nasty = `o'<b>&"x${process.pid}@example.test`;
    const first = await startGoogle(pkceClient().supabase);
    const created = await choose(first.flow, nasty);
    assert.equal(created.status, 302, created.text);
    const { html } = await startGoogle(pkceClient().supabase);
    assert.ok(html.includes(`o&#39;&lt;b&gt;&amp;&quot;x${process.pid}@example.test`));
    assert.ok(!html.includes('<b>'));
  });

  it('does not hand out password accounts, handles cancel and stale flows', async () => {
    const account = await signUp(client(), 'pwonly');
    const started = await startGoogle(pkceClient().supabase);
    const refused = await choose(started.flow, account.email);
    assert.equal(refused.status, 409);
    assert.equal(refused.location, null);
    assert.match(refused.text, /signs in with a password/);

    const invalid = await choose(started.flow, 'no-at-sign');
    assert.equal(invalid.status, 400);
    assert.match(invalid.text, /valid e-mail/);

    const cancelled = await choose(started.flow, '', { action: 'cancel' });
    assert.equal(cancelled.status, 302);
    const location = new URL(cancelled.location);
    assert.equal(location.searchParams.get('error'), 'access_denied');
    assert.equal(location.searchParams.get('code'), null);

    // The flow is finished: neither it nor a made-up one leads anywhere.
    for (const flow of [started.flow, crypto.randomUUID(), 'not-a-uuid']) {
      const stale = await choose(flow, uniqueEmail('stale'));
      assert.equal(stale.status, 400, flow);
      assert.equal(stale.location, null);
    }
  });

  it('implicit flow puts the session in the fragment', async () => {
    const email = uniqueEmail('implicit');
    const page = await fetch(`${cloud.url}/auth/v1/authorize?provider=google&redirect_to=${encodeURIComponent('http://127.0.0.1:3000/cb')}`);
    const chosen = await choose(hiddenFlowId(await page.text()), email);
    assert.equal(chosen.status, 302);
    const fragment = new URLSearchParams(new URL(chosen.location).hash.slice(1));
    assert.equal(fragment.get('token_type'), 'bearer');
    assert.equal(claimsOf(fragment.get('access_token')).email, email);
    const refreshed = await client().auth.refreshSession({ refresh_token: fragment.get('refresh_token') });
    assert.equal(refreshed.error, null);
  });
});

describe('password recovery', () => {
  it('mails a link whose page sets a new password', async () => {
    const account = await signUp(client(), 'recover');
    const { error } = await client().auth.resetPasswordForEmail(account.email);
    assert.equal(error, null);
    const mail = await lastMailTo(account.email);
    assert.equal(mail.subject, 'Reset Your Password');
    assert.ok(mail.time);
    const link = new URL(mail.link);
    assert.equal(link.origin, cloud.url);
    assert.equal(link.pathname, '/auth/v1/verify');
    assert.equal(link.searchParams.get('type'), 'recovery');

    const form = await fetch(mail.link);
    assert.equal(form.status, 200);
    const html = await form.text();
    assert.match(html, /Choose a new password/);
    const token = /name="token" value="([^"]+)"/.exec(html)[1];
    const post = (password) => fetch(`${cloud.url}/auth/v1/verify/password`, {
      method: 'POST',
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ token, password }).toString(),
    });
    const weak = await post('123');
    assert.equal(weak.status, 400);
    assert.match(await weak.text(), /at least 6 characters/);
    const saved = await post('after-reset-1');
    assert.equal(saved.status, 200);
    await saved.text();
    const login = await client().auth.signInWithPassword({ email: account.email, password: 'after-reset-1' });
    assert.equal(login.error, null);
    // The link was used up.
    const reused = await post('another-one-2');
    assert.equal(reused.status, 403);
    await reused.text();
  });

  it('answers the same for unknown addresses and writes no mail', async () => {
    const ghost = uniqueEmail('ghost-recover');
    const reply = await authFetch(cloud, '/recover', { body: { email: ghost } });
    assert.equal(reply.status, 200);
    assert.deepEqual(reply.json, {});
    assert.equal((await outboxLines()).filter((mail) => mail.to === ghost).length, 0);
  });

  it('PKCE recovery redirects with a code that signs in', async () => {
    const account = await signUp(client(), 'recover-pkce');
    const { supabase } = pkceClient();
    const { error } = await supabase.auth.resetPasswordForEmail(account.email, { redirectTo: 'http://127.0.0.1:3000/reset' });
    assert.equal(error, null);
    const mail = await lastMailTo(account.email);
    const followed = await fetch(mail.link, { redirect: 'manual' });
    assert.equal(followed.status, 302);
    const location = new URL(followed.headers.get('location'));
    assert.equal(location.pathname, '/reset');
    const exchanged = await supabase.auth.exchangeCodeForSession(location.searchParams.get('code'));
    assert.equal(exchanged.error, null);
    assert.equal(exchanged.data.user.id, account.user.id);
    assert.equal(claimsOf(exchanged.data.session.access_token).amr[0].method, 'recovery');
    // A used link leads back with an error.
    const again = await fetch(mail.link, { redirect: 'manual' });
    assert.equal(again.status, 302);
    assert.equal(new URL(again.headers.get('location')).searchParams.get('error_code'), 'otp_expired');
  });
});

describe('sign-up with confirmation required', () => {
  let strict;
  before(async () => { strict = await startLocalCloud({ confirmSignups: true }); });
  after(async () => { await strict?.stop(); });

  it('returns the user without a session until the mailed link is followed', async () => {
    const supabase = client(strict);
    const email = uniqueEmail('confirm');
    const { data, error } = await supabase.auth.signUp({ email, password: 'secret-123', options: { data: { name: 'C' } } });
    assert.equal(error, null);
    assert.equal(data.session, null);
    assert.equal(data.user.email, email);
    assert.equal(data.user.email_confirmed_at, undefined);
    assert.ok(data.user.confirmation_sent_at);
    assert.equal(data.user.identities.length, 1);

    const early = await client(strict).auth.signInWithPassword({ email, password: 'secret-123' });
    assert.equal(early.error?.message, 'Email not confirmed');
    assert.equal(early.error.code, 'email_not_confirmed');
    const wrong = await client(strict).auth.signInWithPassword({ email, password: 'wrong-password' });
    assert.equal(wrong.error?.message, 'Invalid login credentials');

    const mail = await lastMailTo(email, strict);
    assert.equal(mail.subject, 'Confirm Your Signup');
    const confirmed = await fetch(mail.link);
    assert.equal(confirmed.status, 200);
    assert.match(await confirmed.text(), /confirmed/);

    const login = await client(strict).auth.signInWithPassword({ email, password: 'secret-123' });
    assert.equal(login.error, null);
    assert.ok(login.data.user.email_confirmed_at);

    // Signing up again with a confirmed address reveals nothing.
    const again = await client(strict).auth.signUp({ email, password: 'other-pass-1' });
    assert.equal(again.error, null);
    assert.equal(again.data.session, null);
    assert.deepEqual(again.data.user.identities, []);
    assert.notEqual(again.data.user.id, login.data.user.id);

    const settings = await authFetch(strict, '/settings', { method: 'GET' });
    assert.equal(settings.json.mailer_autoconfirm, false);
  });
});
