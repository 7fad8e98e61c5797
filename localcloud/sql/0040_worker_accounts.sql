-- 0040_worker_accounts.sql — what the server functions "create-worker-account" and
-- "delete-worker-account" do in the database. Called by the C++ server only (as the
-- superuser or service_role), with the caller's user id taken from the verified JWT; never
-- exposed through /rest/v1 (schema "localcloud").
--
-- Errors: 42501 the caller may not do this (-> 403), 22023 invalid input (-> 400),
-- 23505 e-mail or key already taken (-> 409), P0001 unknown server key (-> 404 suggested).
-- The server answers {"error": <message>} with that status (shows the "error" text).

-- lc_create_worker_account: a confirmed login account for a processing PC, tied to a server key.
--   p_caller         the administrator issuing it (JWT "sub")
--   p_email          the worker's login e-mail (trimmed, lower-cased here)
--   p_password_hash  the Argon2id encoded password made by the server
--   p_server_key     the PC's server key (the dialog's "SERVER KEY")
--   p_server_name    the PC's name ("새 워커 PC" when blank)
--   p_family_id      optional: the family to serve; default the caller's newest administered
--                    non-server family
-- Creates: auth.users (+ auth.identities 'email') row, confirmed; the family's server group
-- (families.group_type 'server', server_for_family_id = the family; reused when it exists) with
-- the worker as a 'worker' member; a profiles row; the pc_servers row (server_key, server_name,
-- assigned_email, server_role 'worker', family_id = the family, enabled, status 'offline').
-- An existing pc_servers row with that key is re-used when it belongs to the same family and is
-- not assigned to another e-mail.
-- Answers {"ok":true,"user_id","email","server_key","server_name","family_id","server_family_id",
-- "pc_server_id"}.
create or replace function localcloud.lc_create_worker_account(
    p_caller uuid, p_email text, p_password_hash text, p_server_key text, p_server_name text,
    p_family_id uuid default null)
returns jsonb
language plpgsql volatile security definer
set search_path = public, pg_temp
as $$
declare
    v_email        text := lower(btrim(coalesce(p_email, '')));
    v_key          text := btrim(coalesce(p_server_key, ''));
    v_name         text := coalesce(nullif(btrim(p_server_name), ''), '새 워커 PC');
    v_family       public.families;
    v_group_id     uuid;
    v_user_id      uuid;
    v_existing     public.pc_servers;
    v_server_id    uuid;
    v_caller_email text;
begin
    if p_caller is null then
        raise exception using errcode = '42501', message = 'sign-in required';
    end if;
    if v_email = '' or position('@' in v_email) = 0 then
        raise exception using errcode = '22023', message = 'a valid worker e-mail is required';
    end if;
    if coalesce(btrim(p_password_hash), '') = '' then
        raise exception using errcode = '22023', message = 'a password is required';
    end if;
    if v_key = '' then
        raise exception using errcode = '22023', message = 'serverKey is required';
    end if;

    -- the family served
    if p_family_id is not null then
        select * into v_family from public.families f where f.id = p_family_id;
        if not found or v_family.group_type = 'server'
           or not localcloud.user_is_family_admin(p_caller, v_family.id) then
            raise exception using errcode = '42501',
                message = 'only an administrator of the family can issue worker accounts for it';
        end if;
    else
        select f.* into v_family
        from public.family_members m
        join public.families f on f.id = m.family_id
        where m.user_id = p_caller and m.role in ('owner', 'admin') and f.group_type <> 'server'
        order by m.created_at desc
        limit 1;
        if not found then
            select f.* into v_family from public.families f
            where f.owner_user_id = p_caller and f.group_type <> 'server'
            order by f.created_at desc
            limit 1;
        end if;
        if v_family.id is null then
            raise exception using errcode = '42501',
                message = 'only an administrator of a family can issue worker accounts';
        end if;
    end if;

    if exists (select 1 from auth.users u where u.email = v_email) then
        raise exception using errcode = '23505',
            message = 'A user with this email address has already been registered';
    end if;

    select * into v_existing from public.pc_servers s where s.server_key = v_key for update;
    if found then
        if v_existing.family_id <> v_family.id then
            raise exception using errcode = '23505', message = 'this server key is already registered for another family';
        end if;
        if v_existing.assigned_email is not null and v_existing.assigned_email <> v_email then
            raise exception using errcode = '23505',
                message = format('this server key is already assigned to %s', v_existing.assigned_email);
        end if;
    end if;

    select lower(u.email) into v_caller_email from auth.users u where u.id = p_caller;

    -- the account, confirmed
    insert into auth.users (email, encrypted_password, email_confirmed_at, raw_app_meta_data, raw_user_meta_data)
    values (v_email, p_password_hash, now(),
            jsonb_build_object('provider', 'email', 'providers', jsonb_build_array('email'),
                               'tavlo_worker', true),
            jsonb_build_object('display_name', v_name, 'name', v_name, 'full_name', v_name))
    returning id into v_user_id;

    insert into auth.identities (provider_id, user_id, identity_data, provider, email)
    values (v_user_id::text, v_user_id,
            jsonb_build_object('sub', v_user_id::text, 'email', v_email,
                               'email_verified', true, 'phone_verified', false),
            'email', v_email);

    -- the family's server group
    select g.id into v_group_id
    from public.families g
    where g.group_type = 'server' and g.server_for_family_id = v_family.id
    order by g.created_at
    limit 1;
    if v_group_id is null then
        insert into public.families (name, owner_user_id, owner_email, group_type, server_for_family_id)
        values (coalesce(nullif(btrim(v_family.name), ''), 'TA:VLO') || ' 서버', p_caller, v_caller_email,
                'server', v_family.id)
        returning id into v_group_id;
    end if;

    insert into public.family_members (family_id, user_id, role, name)
    values (v_group_id, v_user_id, 'worker', v_name)
    on conflict (family_id, user_id) do update set role = 'worker', name = excluded.name;

    insert into public.profiles (user_id, email, provider, display_name)
    values (v_user_id, v_email, 'email', v_name)
    on conflict (user_id) do nothing;

    insert into public.pc_servers (server_key, server_name, family_id, assigned_email, server_role,
                                   enabled, status, created_by)
    values (v_key, v_name, v_family.id, v_email, 'worker', true, 'offline', p_caller)
    on conflict (server_key) do update set
        server_name    = excluded.server_name,
        assigned_email = excluded.assigned_email,
        server_role    = 'worker'
    returning id into v_server_id;

    return jsonb_build_object(
        'ok', true,
        'user_id', v_user_id,
        'email', v_email,
        'server_key', v_key,
        'server_name', v_name,
        'family_id', v_family.id,
        'server_family_id', v_group_id,
        'pc_server_id', v_server_id);
end
$$;

-- lc_delete_worker_account: removes a processing PC ("delete-worker-account").
--   * the caller must administer the row's family;
--   * jobs the key still holds are released (back to 'pending');
--   * the pc_servers row is deleted;
--   * the assigned account's memberships in the family's server group are removed, and the
--     account itself is deleted when it is a pure worker account: it belongs to no non-server
--     family, owns none, and no other pc_servers row is assigned to it. (An administrator's own
--     PC, registered with their own e-mail, is unlinked without deleting their account.)
--   * a server group left without members is deleted.
-- Answers {"ok":true,"server_key","email","released_jobs","removed_memberships","deleted_user",
-- "user_id"}.
create or replace function localcloud.lc_delete_worker_account(p_caller uuid, p_server_key text)
returns jsonb
language plpgsql volatile security definer
set search_path = public, pg_temp
as $$
declare
    v_key      text := btrim(coalesce(p_server_key, ''));
    v_row      public.pc_servers;
    v_user_id  uuid;
    v_released integer := 0;
    v_removed  integer := 0;
    v_deleted  boolean := false;
begin
    if p_caller is null then
        raise exception using errcode = '42501', message = 'sign-in required';
    end if;
    if v_key = '' then
        raise exception using errcode = '22023', message = 'serverKey is required';
    end if;
    select * into v_row from public.pc_servers s where s.server_key = v_key for update;
    if not found then
        raise exception using errcode = 'P0001', message = format('unknown server key: %s', v_key);
    end if;
    if not localcloud.user_is_family_admin(p_caller, v_row.family_id) then
        raise exception using errcode = '42501',
            message = 'only an administrator of the family can delete its server PCs';
    end if;

    with released as (
        update public.media_items m set
            pc_claim_status = case when m.processing_source = 'original_raw_pending' then 'pending' else 'done' end,
            pc_finished_at  = case when m.processing_source = 'original_raw_pending' then null else now() end,
            pc_claimed_by   = null,
            pc_claimed_at   = null
        where m.pc_claim_status = 'claimed' and m.pc_claimed_by = v_key
        returning 1
    )
    select count(*) into v_released from released;

    delete from public.pc_servers s where s.id = v_row.id;

    if v_row.assigned_email is not null then
        select u.id into v_user_id from auth.users u where u.email = lower(v_row.assigned_email);
    end if;

    if v_user_id is not null then
        with removed as (
            delete from public.family_members m
            using public.families g
            where m.family_id = g.id and m.user_id = v_user_id
              and g.group_type = 'server' and g.server_for_family_id = v_row.family_id
            returning 1
        )
        select count(*) into v_removed from removed;

        if not exists (select 1 from public.family_members m
                       join public.families f on f.id = m.family_id
                       where m.user_id = v_user_id and f.group_type <> 'server')
           and not exists (select 1 from public.families f
                           where f.owner_user_id = v_user_id and f.group_type <> 'server')
           and not exists (select 1 from public.pc_servers s
                           where lower(s.assigned_email) = lower(v_row.assigned_email)) then
            delete from auth.users u where u.id = v_user_id;  -- cascades sessions, tokens, profile, memberships
            v_deleted := true;
        end if;
    end if;

    delete from public.families g
    where g.group_type = 'server' and g.server_for_family_id = v_row.family_id
      and not exists (select 1 from public.family_members m where m.family_id = g.id);

    return jsonb_build_object(
        'ok', true,
        'server_key', v_key,
        'email', v_row.assigned_email,
        'released_jobs', v_released,
        'removed_memberships', v_removed,
        'deleted_user', v_deleted,
        'user_id', v_user_id);
end
$$;

revoke all on function
    localcloud.lc_create_worker_account(uuid, text, text, text, text, uuid),
    localcloud.lc_delete_worker_account(uuid, text)
    from public, anon, authenticated;
grant execute on function
    localcloud.lc_create_worker_account(uuid, text, text, text, text, uuid),
    localcloud.lc_delete_worker_account(uuid, text)
    to service_role;
