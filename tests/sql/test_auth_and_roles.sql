-- Roles, claim helpers (auth.uid/role/jwt/email) and the account tables.
\o /dev/null

-- roles and their attributes
do $$
begin
    assert (select rolbypassrls from pg_roles where rolname = 'service_role'), 'service_role must bypass RLS';
    assert not (select rolcanlogin from pg_roles where rolname = 'anon'), 'anon is NOLOGIN';
    assert not (select rolcanlogin from pg_roles where rolname = 'authenticated'), 'authenticated is NOLOGIN';
    assert not (select rolcanlogin from pg_roles where rolname = 'service_role'), 'service_role is NOLOGIN';
    assert (select rolcanlogin and not rolinherit from pg_roles where rolname = 'authenticator'),
        'authenticator is LOGIN NOINHERIT';
    assert pg_has_role('authenticator', 'anon', 'member')
       and pg_has_role('authenticator', 'authenticated', 'member')
       and pg_has_role('authenticator', 'service_role', 'member'), 'authenticator is granted the three roles';
    assert to_regclass('public.schema_migrations') is not null, 'schema_migrations exists';
    assert (select count(*) from public.schema_migrations) >= 5, 'runner recorded the migrations';
end $$;

-- claim helpers with no, empty and real claims
do $$
begin
    perform set_config('request.jwt.claims', '', true);
    assert auth.uid() is null and auth.role() is null and auth.jwt() is null and auth.email() is null,
        'empty claims give NULLs';
    perform set_config('request.jwt.claims', '{"role":"anon"}', true);
    assert auth.uid() is null, 'anon has no uid';
    assert auth.role() = 'anon', 'role from claims';
    perform set_config('request.jwt.claims', '{"sub":"","role":"authenticated"}', true);
    assert auth.uid() is null, 'empty sub is NULL';
    perform set_config('request.jwt.claims',
        '{"sub":"6f1c1b1e-2f64-4b2a-9a55-0d6d1c7f3a11","role":"authenticated","email":"A@B.co"}', true);
    assert auth.uid() = '6f1c1b1e-2f64-4b2a-9a55-0d6d1c7f3a11'::uuid, 'uid from sub';
    assert auth.role() = 'authenticated';
    assert auth.email() = 'A@B.co';
    assert auth.jwt() ->> 'email' = 'A@B.co', 'jwt() is the claims as jsonb';
    -- the legacy per-claim setting wins, as on Supabase
    perform set_config('request.jwt.claim.sub', '11111111-1111-1111-1111-111111111111', true);
    assert auth.uid() = '11111111-1111-1111-1111-111111111111'::uuid, 'request.jwt.claim.sub first';
end $$;

-- the request roles may call the helpers
do $$
begin
    perform tests.login('6f1c1b1e-2f64-4b2a-9a55-0d6d1c7f3a11', 'x@y.z');
    assert auth.uid() = '6f1c1b1e-2f64-4b2a-9a55-0d6d1c7f3a11'::uuid;
    perform tests.login_anon();
    assert auth.uid() is null;
    perform tests.logout();
end $$;

-- auth.users: e-mail trimmed and lower-cased, unique whatever the case; defaults
do $$
declare
    v_id uuid;
    v_row auth.users;
begin
    insert into auth.users (email, encrypted_password) values ('  Mixed.Case@Example.COM ', 'hash') returning id into v_id;
    select * into v_row from auth.users where id = v_id;
    assert v_row.email = 'mixed.case@example.com', 'email lower-cased: ' || v_row.email;
    assert v_row.raw_app_meta_data = '{"provider":"email","providers":["email"]}'::jsonb, 'app metadata default';
    assert v_row.raw_user_meta_data = '{}'::jsonb, 'user metadata default';
    assert v_row.email_confirmed_at is null and v_row.created_at is not null;
    perform tests.expect_error($q$insert into auth.users (email) values ('MIXED.case@example.com')$q$, '23505');
    -- OAuth-only account: no password
    insert into auth.users (email) values ('oauth@example.com');
end $$;

-- sessions, refresh tokens, flow state, identities: shape and cascades
do $$
declare
    v_user uuid := tests.new_user('tokens@example.com');
    v_session uuid;
begin
    insert into auth.sessions (user_id, not_after) values (v_user, now() + interval '1 day') returning id into v_session;
    insert into auth.refresh_tokens (token, user_id, session_id) values (encode(sha256('tok1'), 'hex'), v_user, v_session);
    insert into auth.refresh_tokens (token, user_id, session_id, parent)
        values (encode(sha256('tok2'), 'hex'), v_user, v_session, encode(sha256('tok1'), 'hex'));
    perform tests.expect_error(
        format($q$insert into auth.refresh_tokens (token, user_id) values (%L, %L)$q$, encode(sha256('tok1'), 'hex'), v_user),
        '23505');
    assert (select not revoked from auth.refresh_tokens where token = encode(sha256('tok2'), 'hex'));
    insert into auth.flow_state (auth_code, code_challenge, code_challenge_method, provider, user_id)
        values ('code-1', 'challenge', 's256', 'google', v_user);
    insert into auth.identities (provider_id, user_id, provider, identity_data)
        values (v_user::text, v_user, 'email', '{}');
    delete from auth.users where id = v_user;
    assert not exists (select 1 from auth.sessions where user_id = v_user), 'sessions cascade';
    assert not exists (select 1 from auth.refresh_tokens where user_id = v_user), 'refresh tokens cascade';
    assert not exists (select 1 from auth.flow_state where user_id = v_user), 'flow state cascades';
    assert not exists (select 1 from auth.identities where user_id = v_user), 'identities cascade';
end $$;

-- request roles never touch account tables or the migration bookkeeping
do $$
begin
    perform tests.login(tests.new_user('nosy@example.com'));
    perform tests.expect_error('select * from auth.users', '42501');
    perform tests.expect_error('select * from auth.refresh_tokens', '42501');
    perform tests.expect_error('select * from public.schema_migrations', '42501');
    perform tests.login_anon();
    perform tests.expect_error('select * from auth.users', '42501');
    perform tests.logout();
end $$;

-- the private schema's worker-account helpers are not callable by request roles
do $$
begin
    perform tests.login(tests.new_user('caller@example.com'));
    perform tests.expect_error(
        $q$select localcloud.lc_create_worker_account(auth.uid(), 'w@example.com', 'h', 'k', 'n')$q$, '42501');
    perform tests.expect_error($q$select localcloud.lc_delete_worker_account(auth.uid(), 'k')$q$, '42501');
    perform tests.logout();
end $$;

-- helpers that take any user id are not callable by request roles
do $$
begin
    perform tests.login(tests.new_user('probe@example.com'));
    perform tests.expect_error($q$select localcloud.user_admin_family_ids(gen_random_uuid())$q$, '42501');
    perform tests.expect_error($q$select localcloud.user_is_family_admin(gen_random_uuid(), gen_random_uuid())$q$, '42501');
    perform tests.logout();
end $$;
