-- 0001_roles.sql — roles, bookkeeping and private schemas of the local cloud.
--
-- The server connects as the cluster superuser and, per request, runs
--   SET LOCAL ROLE <anon|authenticated|service_role>;
--   SELECT set_config('request.jwt.claims', <claims json>, true);
-- exactly as PostgREST does on hosted Supabase (see localcloud/README.md, "Database").
-- Every statement here is idempotent so a re-run on an existing cluster does no harm.

create table if not exists public.schema_migrations (
    name       text primary key,
    applied_at timestamptz default now()
);

do $roles$
begin
    if not exists (select 1 from pg_roles where rolname = 'anon') then
        create role anon nologin noinherit;
    end if;
    if not exists (select 1 from pg_roles where rolname = 'authenticated') then
        create role authenticated nologin noinherit;
    end if;
    if not exists (select 1 from pg_roles where rolname = 'service_role') then
        create role service_role nologin noinherit bypassrls;
    end if;
    if not exists (select 1 from pg_roles where rolname = 'authenticator') then
        create role authenticator login noinherit;
    end if;
end
$roles$;

-- Keep the attributes right even when the roles already existed.
alter role service_role bypassrls;
alter role authenticator noinherit;

grant anon, authenticated, service_role to authenticator;

-- The request roles never see the migration bookkeeping.
alter table public.schema_migrations enable row level security;
revoke all on table public.schema_migrations from public;

-- Functions are executable by PUBLIC by default; in this database nothing is, unless granted.
alter default privileges revoke execute on functions from public;

-- Private schema for helpers used by row-level security, triggers and the server itself.
-- It is never exposed through /rest/v1 (the server exposes the schema "public" only).
create schema if not exists localcloud;
revoke all on schema localcloud from public;
grant usage on schema localcloud to anon, authenticated, service_role;
alter default privileges in schema localcloud revoke execute on functions from public;

grant usage on schema public to anon, authenticated, service_role;
