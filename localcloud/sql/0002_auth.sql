-- 0002_auth.sql — accounts (schema "auth") and Supabase's claim helpers.
--
-- The C++ auth service (/auth/v1) reads and writes these tables as the superuser.
-- Request roles may call the helper functions but never touch the tables.

create schema if not exists auth;
revoke all on schema auth from public;
grant usage on schema auth to anon, authenticated, service_role;

-- ---------------------------------------------------------------------------------------------
-- Claim helpers, as Supabase defines them (supabase/auth migrations 20220224000811 and
-- 20220531120530), made null-safe: an unset or empty setting, or an empty "sub", gives NULL.
-- ---------------------------------------------------------------------------------------------

create or replace function auth.jwt() returns jsonb
language sql stable
as $$
    select coalesce(
        nullif(current_setting('request.jwt.claim', true), ''),
        nullif(current_setting('request.jwt.claims', true), '')
    )::jsonb
$$;

create or replace function auth.uid() returns uuid
language sql stable
as $$
    select nullif(coalesce(
        nullif(current_setting('request.jwt.claim.sub', true), ''),
        nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'sub'
    ), '')::uuid
$$;

create or replace function auth.role() returns text
language sql stable
as $$
    select nullif(coalesce(
        nullif(current_setting('request.jwt.claim.role', true), ''),
        nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'role'
    ), '')::text
$$;

create or replace function auth.email() returns text
language sql stable
as $$
    select nullif(coalesce(
        nullif(current_setting('request.jwt.claim.email', true), ''),
        nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'email'
    ), '')::text
$$;

grant execute on function auth.jwt(), auth.uid(), auth.role(), auth.email()
    to anon, authenticated, service_role;

-- ---------------------------------------------------------------------------------------------
-- Tables
-- ---------------------------------------------------------------------------------------------

create or replace function auth.touch_updated_at() returns trigger
language plpgsql
as $$
begin
    new.updated_at := now();
    return new;
end
$$;

-- One row per account. `email` is stored trimmed and lower-cased (a trigger does it), so the
-- unique constraint is case-insensitive in effect. `encrypted_password` is the Argon2id
-- encoded string made by the server (NULL for accounts that only sign in with Google).
create table if not exists auth.users (
    id                   uuid primary key default gen_random_uuid(),
    aud                  text not null default 'authenticated',
    role                 text not null default 'authenticated',
    email                text unique,
    encrypted_password   text,
    email_confirmed_at   timestamptz,
    invited_at           timestamptz,
    confirmation_token   text,          -- SHA-256 hex of a pending confirmation token
    confirmation_sent_at timestamptz,
    recovery_token       text,          -- SHA-256 hex of a pending recovery token
    recovery_sent_at     timestamptz,
    last_sign_in_at      timestamptz,
    raw_app_meta_data    jsonb not null default '{"provider":"email","providers":["email"]}'::jsonb,
    raw_user_meta_data   jsonb not null default '{}'::jsonb,
    phone                text,
    is_anonymous         boolean not null default false,
    banned_until         timestamptz,
    deleted_at           timestamptz,
    created_at           timestamptz not null default now(),
    updated_at           timestamptz not null default now()
);

create or replace function auth.normalize_user() returns trigger
language plpgsql
as $$
begin
    new.email := nullif(lower(btrim(new.email)), '');
    new.raw_app_meta_data := coalesce(new.raw_app_meta_data, '{"provider":"email","providers":["email"]}'::jsonb);
    new.raw_user_meta_data := coalesce(new.raw_user_meta_data, '{}'::jsonb);
    if tg_op = 'UPDATE' then
        new.updated_at := now();
    end if;
    return new;
end
$$;

drop trigger if exists users_normalize on auth.users;
create trigger users_normalize before insert or update on auth.users
    for each row execute function auth.normalize_user();

-- Sign-in sessions. A session ends when `revoked` is set or `not_after` has passed.
create table if not exists auth.sessions (
    id           uuid primary key default gen_random_uuid(),
    user_id      uuid not null references auth.users(id) on delete cascade,
    created_at   timestamptz not null default now(),
    updated_at   timestamptz not null default now(),
    refreshed_at timestamptz,
    not_after    timestamptz,
    revoked      boolean not null default false,
    revoked_at   timestamptz,
    aal          text not null default 'aal1',
    user_agent   text,
    ip           text
);
create index if not exists sessions_user_id_idx on auth.sessions(user_id);

drop trigger if exists sessions_touch on auth.sessions;
create trigger sessions_touch before update on auth.sessions
    for each row execute function auth.touch_updated_at();

-- Refresh tokens: `token` holds the SHA-256 hex digest of the opaque token, never the token.
-- `parent` is the digest of the token this one replaced (rotation chain), NULL for the first.
create table if not exists auth.refresh_tokens (
    id         bigserial primary key,
    token      text not null unique,
    user_id    uuid not null references auth.users(id) on delete cascade,
    session_id uuid references auth.sessions(id) on delete cascade,
    revoked    boolean not null default false,
    parent     text,
    created_at timestamptz not null default now(),
    updated_at timestamptz not null default now()
);
create index if not exists refresh_tokens_session_id_idx on auth.refresh_tokens(session_id);
create index if not exists refresh_tokens_parent_idx on auth.refresh_tokens(parent);
create index if not exists refresh_tokens_user_id_idx on auth.refresh_tokens(user_id);

drop trigger if exists refresh_tokens_touch on auth.refresh_tokens;
create trigger refresh_tokens_touch before update on auth.refresh_tokens
    for each row execute function auth.touch_updated_at();

-- PKCE flow state: one row per authorize request; `auth_code` is what the redirect carries.
create table if not exists auth.flow_state (
    id                    uuid primary key default gen_random_uuid(),
    user_id               uuid references auth.users(id) on delete cascade,
    auth_code             text not null unique,
    code_challenge        text not null,
    code_challenge_method text not null default 's256',   -- 's256' or 'plain'
    provider              text not null,                  -- e.g. 'google'
    redirect_to           text,
    auth_code_issued_at   timestamptz,
    created_at            timestamptz not null default now(),
    updated_at            timestamptz not null default now()
);
create index if not exists flow_state_created_at_idx on auth.flow_state(created_at);

drop trigger if exists flow_state_touch on auth.flow_state;
create trigger flow_state_touch before update on auth.flow_state
    for each row execute function auth.touch_updated_at();

-- Identities (optional for the server; the user object's "identities" list can come from here).
create table if not exists auth.identities (
    id              uuid primary key default gen_random_uuid(),
    provider_id     text not null,          -- provider's user id; the user id for "email"
    user_id         uuid not null references auth.users(id) on delete cascade,
    identity_data   jsonb not null default '{}'::jsonb,
    provider        text not null,
    email           text,
    last_sign_in_at timestamptz,
    created_at      timestamptz not null default now(),
    updated_at      timestamptz not null default now(),
    unique (provider_id, provider)
);
create index if not exists identities_user_id_idx on auth.identities(user_id);

drop trigger if exists identities_touch on auth.identities;
create trigger identities_touch before update on auth.identities
    for each row execute function auth.touch_updated_at();

-- Only the server (superuser) and service_role touch account tables.
revoke all on all tables in schema auth from public, anon, authenticated;
revoke all on all sequences in schema auth from public, anon, authenticated;
grant select, insert, update, delete on all tables in schema auth to service_role;
grant usage, select on all sequences in schema auth to service_role;
