-- Test helpers, loaded into the template database after the migrations (never shipped).
create extension if not exists dblink;

create schema if not exists tests;
grant usage on schema tests to public;

-- A confirmed account; answers its id.
create or replace function tests.new_user(p_email text) returns uuid
language sql
as $$
    insert into auth.users (email, encrypted_password, email_confirmed_at)
    values (p_email, '$argon2id$v=19$m=65536,t=2,p=1$c2FsdA$aGFzaA', now())
    returning id
$$;

-- A family owned by p_owner (the families trigger makes the owner an 'owner' member).
create or replace function tests.new_family(p_owner uuid, p_name text) returns uuid
language sql
as $$
    insert into public.families (name, owner_user_id, owner_email)
    values (p_name, p_owner, (select email from auth.users where id = p_owner))
    returning id
$$;

create or replace function tests.add_member(p_family uuid, p_user uuid, p_role text,
                                            p_created_at timestamptz default now())
returns uuid
language sql
as $$
    insert into public.family_members (family_id, user_id, role, created_at)
    values (p_family, p_user, p_role, p_created_at)
    returning id
$$;

-- A processing PC of p_family.
create or replace function tests.new_server(p_family uuid, p_key text, p_email text,
                                            p_enabled boolean default true) returns uuid
language sql
as $$
    insert into public.pc_servers (server_key, server_name, family_id, assigned_email, enabled, status,
                                   last_heartbeat_at)
    values (p_key, 'PC ' || p_key, p_family, p_email, p_enabled, 'idle', now())
    returning id
$$;

-- A phone's item waiting for a PC.
create or replace function tests.add_pending(p_family uuid, p_owner uuid, p_batch text, p_name text,
                                             p_created_at timestamptz default clock_timestamp())
returns uuid
language sql
as $$
    insert into public.media_items (family_id, user_id, title, storage_key, original_raw_key,
                                    original_raw_uploaded, original_raw_bytes, original_raw_name,
                                    processing_source, upload_batch_id, media_type, is_video,
                                    pc_process_recipe, taken_at, created_at)
    values (p_family, p_owner, p_name,
            'tavlo/' || p_family || '/raw/2024-05-01/' || p_name || '.mp4',
            'tavlo/' || p_family || '/original_raw/2024-05-01/' || p_name || '.mov',
            true, 1000, p_name || '.mov', 'original_raw_pending', p_batch, 'video', true,
            '{"preset":"standard","filter":"none"}'::jsonb, '2024-05-01T10:00:00Z', p_created_at)
    returning id
$$;

-- Act as a signed-in user for the rest of the current transaction.
create or replace function tests.login(p_user uuid, p_email text default null) returns void
language plpgsql
as $$
begin
    execute 'reset role';
    perform set_config('request.jwt.claims',
        json_build_object('sub', p_user,
                          'email', coalesce(p_email, (select email from auth.users where id = p_user), ''),
                          'role', 'authenticated', 'aud', 'authenticated')::text, true);
    execute 'set local role authenticated';
end
$$;

create or replace function tests.login_anon() returns void
language plpgsql
as $$
begin
    execute 'reset role';
    perform set_config('request.jwt.claims', '{"role":"anon"}', true);
    execute 'set local role anon';
end
$$;

create or replace function tests.login_service() returns void
language plpgsql
as $$
begin
    execute 'reset role';
    perform set_config('request.jwt.claims', '{"role":"service_role"}', true);
    execute 'set local role service_role';
end
$$;

create or replace function tests.logout() returns void
language plpgsql
as $$
begin
    execute 'reset role';
    perform set_config('request.jwt.claims', '', true);
end
$$;

-- Runs p_sql and fails unless it raises SQLSTATE p_state (and, when given, a message
-- matching the LIKE pattern p_like).
create or replace function tests.expect_error(p_sql text, p_state text, p_like text default null)
returns void
language plpgsql
as $$
declare
    v_state text;
    v_msg   text;
begin
    begin
        execute p_sql;
    exception when others then
        get stacked diagnostics v_state = returned_sqlstate, v_msg = message_text;
    end;
    if v_state is null then
        raise exception 'expected SQLSTATE % from [%], but it succeeded', p_state, p_sql;
    end if;
    if v_state <> p_state then
        raise exception 'expected SQLSTATE % from [%], got %: %', p_state, p_sql, v_state, v_msg;
    end if;
    if p_like is not null and v_msg not like p_like then
        raise exception 'expected a message like "%" from [%], got: %', p_like, p_sql, v_msg;
    end if;
end
$$;

-- The number of rows a statement affects (for "0 rows changed" checks under RLS).
create or replace function tests.row_count(p_sql text) returns bigint
language plpgsql
as $$
declare
    v_count bigint;
begin
    execute p_sql;
    get diagnostics v_count = row_count;
    return v_count;
end
$$;

-- A dblink connection string to this database as the current superuser.
create or replace function tests.connstr() returns text
language sql stable
as $$
    select format('host=%s port=%s dbname=%s user=%s',
                  split_part(current_setting('unix_socket_directories'), ',', 1),
                  current_setting('port'), current_database(), session_user)
$$;

grant execute on all functions in schema tests to public;
