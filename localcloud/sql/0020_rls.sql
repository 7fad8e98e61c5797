-- 0020_rls.sql — who may see and change which rows.
--
-- Summary (README "Database" has the full table):
--   * a user reads and writes the rows of the families they belong to;
--   * administrators ('owner'/'admin' members, or the family's owner_user_id) manage the
--     family's pc_servers, invites and memberships;
--   * a processing PC's account (pc_servers.assigned_email = the caller's e-mail, or a member of
--     the server group that serves the family) may read/write the served family's media_items
--     and storage total, and read/update its own pc_servers row (heartbeats);
--   * anon has no policy anywhere and sees nothing; service_role bypasses RLS.

-- ---------------------------------------------------------------------------------------------
-- Helper functions. SECURITY DEFINER so they can read the membership tables without recursing
-- into their policies. The *_family_ids() ones return arrays, used in policies as
-- `family_id = any ((select localcloud.x_family_ids())::uuid[])`, which PostgreSQL evaluates once per
-- statement (an InitPlan) instead of once per row.
-- ---------------------------------------------------------------------------------------------

-- The caller's e-mail, trimmed and lower-cased: the JWT's "email" claim, else the account's
-- e-mail; '' when there is none.
create or replace function localcloud.caller_email() returns text
language sql stable security definer
set search_path = public, pg_temp
as $$
    select coalesce(
        nullif(lower(btrim(auth.jwt() ->> 'email')), ''),
        (select lower(btrim(u.email)) from auth.users u where u.id = auth.uid()),
        '')
$$;

create or replace function localcloud.member_family_ids() returns uuid[]
language sql stable security definer
set search_path = public, pg_temp
as $$
    select coalesce(array_agg(m.family_id), array[]::uuid[])
    from public.family_members m
    where m.user_id = auth.uid()
$$;

-- Families the user administers: 'owner'/'admin' membership, or owner_user_id.
create or replace function localcloud.user_admin_family_ids(p_user uuid) returns uuid[]
language sql stable security definer
set search_path = public, pg_temp
as $$
    select coalesce(array_agg(distinct x.id), array[]::uuid[])
    from (
        select m.family_id as id from public.family_members m
        where m.user_id = p_user and m.role in ('owner', 'admin')
        union
        select f.id from public.families f where f.owner_user_id = p_user
    ) x
    where p_user is not null
$$;

create or replace function localcloud.admin_family_ids() returns uuid[]
language sql stable security definer
set search_path = public, pg_temp
as $$
    select localcloud.user_admin_family_ids(auth.uid())
$$;

-- Families the caller owns by owner_user_id or by owner_email (owner repair).
create or replace function localcloud.owned_family_ids() returns uuid[]
language sql stable security definer
set search_path = public, pg_temp
as $$
    select coalesce(array_agg(f.id), array[]::uuid[])
    from public.families f
    where auth.uid() is not null
      and (f.owner_user_id = auth.uid()
           or (f.owner_email is not null and lower(f.owner_email) = localcloud.caller_email()
               and localcloud.caller_email() <> ''))
$$;

-- Families whose media the caller may read and write: memberships, owned families, and the
-- families served by a processing PC tied to the caller (assigned e-mail or server group).
create or replace function localcloud.accessible_family_ids() returns uuid[]
language sql stable security definer
set search_path = public, pg_temp
as $$
    select coalesce(array_agg(distinct x.id), array[]::uuid[])
    from (
        select m.family_id as id from public.family_members m where m.user_id = auth.uid()
        union
        select f.id from public.families f where f.owner_user_id = auth.uid()
        union
        select g.server_for_family_id
        from public.family_members m
        join public.families g on g.id = m.family_id
        where m.user_id = auth.uid() and g.group_type = 'server' and g.server_for_family_id is not null
        union
        select s.family_id
        from public.pc_servers s
        where s.assigned_email is not null
          and lower(s.assigned_email) = localcloud.caller_email()
          and localcloud.caller_email() <> ''
    ) x
    where auth.uid() is not null and x.id is not null
$$;

create or replace function localcloud.is_family_member(p_family uuid) returns boolean
language sql stable security definer
set search_path = public, pg_temp
as $$
    select exists (select 1 from public.family_members m
                   where m.family_id = p_family and m.user_id = auth.uid())
$$;

create or replace function localcloud.user_is_family_admin(p_user uuid, p_family uuid) returns boolean
language sql stable security definer
set search_path = public, pg_temp
as $$
    select p_user is not null and p_family is not null and (
        exists (select 1 from public.family_members m
                where m.family_id = p_family and m.user_id = p_user and m.role in ('owner', 'admin'))
        or exists (select 1 from public.families f where f.id = p_family and f.owner_user_id = p_user))
$$;

create or replace function localcloud.is_family_admin(p_family uuid) returns boolean
language sql stable security definer
set search_path = public, pg_temp
as $$
    select localcloud.user_is_family_admin(auth.uid(), p_family)
$$;

-- true when p_email (a pc_servers.assigned_email) is the caller's e-mail.
create or replace function localcloud.is_caller_email(p_email text) returns boolean
language sql stable security definer
set search_path = public, pg_temp
as $$
    select p_email is not null and btrim(p_email) <> ''
       and lower(btrim(p_email)) = localcloud.caller_email()
$$;

-- Users who share a family with the caller (for reading profiles and presence).
create or replace function localcloud.co_member_user_ids() returns uuid[]
language sql stable security definer
set search_path = public, pg_temp
as $$
    select coalesce(array_agg(distinct o.user_id), array[]::uuid[])
    from public.family_members me
    join public.family_members o on o.family_id = me.family_id
    where me.user_id = auth.uid()
$$;

-- An active, unexpired invite of the family grants this role (step 6 inserts the
-- membership before step 7 marks the invite used).
create or replace function localcloud.has_valid_invite(p_family uuid, p_role text) returns boolean
language sql stable security definer
set search_path = public, pg_temp
as $$
    select exists (
        select 1 from public.family_invites i
        where i.family_id = p_family
          and i.is_active
          and (i.expires_at is null or i.expires_at > now())
          and coalesce(nullif(btrim(i.role), ''), 'member') = coalesce(nullif(btrim(p_role), ''), 'member'))
$$;

-- A non-admin may upsert a pc_servers row only when it is its own existing row, unchanged in
-- key, family and e-mail (this PC's registration upsert then takes the update path).
create or replace function localcloud.pc_server_self_upsert_allowed(p_key text, p_family uuid, p_email text)
returns boolean
language sql stable security definer
set search_path = public, pg_temp
as $$
    select localcloud.is_caller_email(p_email) and exists (
        select 1 from public.pc_servers s
        where s.server_key = btrim(p_key)
          and s.family_id = p_family
          and lower(s.assigned_email) = lower(btrim(p_email)))
$$;

-- Request roles bypass no rule; everything else (the superuser, service_role, SECURITY DEFINER
-- procedures owned by the superuser) is trusted by the guard triggers below.
create or replace function localcloud.is_request_role() returns boolean
language sql stable
as $$
    select current_user in ('anon', 'authenticated')
$$;

-- (user_admin_family_ids and user_is_family_admin take any user id: server-side only)
revoke all on function localcloud.user_admin_family_ids(uuid), localcloud.user_is_family_admin(uuid, uuid)
    from public, anon, authenticated;
grant execute on function localcloud.user_admin_family_ids(uuid), localcloud.user_is_family_admin(uuid, uuid)
    to service_role;
grant execute on function
    localcloud.caller_email(), localcloud.member_family_ids(),
    localcloud.admin_family_ids(), localcloud.owned_family_ids(), localcloud.accessible_family_ids(),
    localcloud.is_family_member(uuid),
    localcloud.is_family_admin(uuid), localcloud.is_caller_email(text), localcloud.co_member_user_ids(),
    localcloud.has_valid_invite(uuid, text), localcloud.pc_server_self_upsert_allowed(text, uuid, text),
    localcloud.is_request_role(), localcloud.touch_updated_at()
    to anon, authenticated, service_role;

-- ---------------------------------------------------------------------------------------------
-- Normalising and guarding triggers
-- ---------------------------------------------------------------------------------------------

-- families: owner_email lower-cased, group_type defaulted; request roles cannot turn a family
-- into a server group (or back), and only an owner/admin changes name and ownership.
create or replace function localcloud.families_before_write() returns trigger
language plpgsql
as $$
begin
    new.owner_email := nullif(lower(btrim(new.owner_email)), '');
    new.group_type := coalesce(nullif(btrim(new.group_type), ''), 'family');
    if not localcloud.is_request_role() then
        return new;
    end if;
    if tg_op = 'INSERT' then
        if new.group_type = 'server' or new.server_for_family_id is not null then
            raise exception using errcode = '42501',
                message = 'server groups are created by the server (create-worker-account) only';
        end if;
        if new.owner_email is null and new.owner_user_id = auth.uid() then
            new.owner_email := nullif(localcloud.caller_email(), '');
        end if;
        return new;
    end if;
    if new.group_type is distinct from old.group_type
       or new.server_for_family_id is distinct from old.server_for_family_id then
        raise exception using errcode = '42501', message = 'group_type and server_for_family_id cannot be changed';
    end if;
    if (new.name is distinct from old.name
        or new.owner_user_id is distinct from old.owner_user_id
        or new.owner_email is distinct from old.owner_email)
       and not (localcloud.is_family_admin(old.id)
                or old.owner_user_id = auth.uid()
                or (old.owner_email is not null and old.owner_email = localcloud.caller_email())) then
        raise exception using errcode = '42501',
            message = 'only an owner or administrator of the family can change its name or owner';
    end if;
    return new;
end
$$;

drop trigger if exists families_before_write on public.families;
create trigger families_before_write before insert or update on public.families
    for each row execute function localcloud.families_before_write();

-- A new (non-server) family gets its owner as an 'owner' member.
create or replace function localcloud.families_after_insert() returns trigger
language plpgsql
security definer
set search_path = public, pg_temp
as $$
begin
    if new.owner_user_id is not null and new.group_type <> 'server' then
        insert into public.family_members (family_id, user_id, role)
        values (new.id, new.owner_user_id, 'owner')
        on conflict (family_id, user_id) do nothing;
    end if;
    return null;
end
$$;

drop trigger if exists families_after_insert on public.families;
create trigger families_after_insert after insert on public.families
    for each row execute function localcloud.families_after_insert();

-- family_members: role defaulted.
create or replace function localcloud.family_members_before_write() returns trigger
language plpgsql
as $$
begin
    new.role := coalesce(nullif(lower(btrim(new.role)), ''), 'member');
    return new;
end
$$;

drop trigger if exists family_members_before_write on public.family_members;
create trigger family_members_before_write before insert or update on public.family_members
    for each row execute function localcloud.family_members_before_write();

-- family_invites: code trimmed and upper-cased; a non-admin (the invitee) may only mark it used.
create or replace function localcloud.family_invites_before_write() returns trigger
language plpgsql
as $$
begin
    new.code := upper(btrim(new.code));
    new.role := coalesce(nullif(btrim(new.role), ''), 'member');
    if tg_op = 'UPDATE' and localcloud.is_request_role() and not localcloud.is_family_admin(old.family_id) then
        if new.code is distinct from old.code or new.family_id is distinct from old.family_id
           or new.role is distinct from old.role or new.expires_at is distinct from old.expires_at
           or new.created_by is distinct from old.created_by
           or (new.is_active and not old.is_active)
           or (new.used_by is distinct from old.used_by and new.used_by is distinct from auth.uid()) then
            raise exception using errcode = '42501',
                message = 'only an administrator of the family can change an invite';
        end if;
    end if;
    return new;
end
$$;

drop trigger if exists family_invites_before_write on public.family_invites;
create trigger family_invites_before_write before insert or update on public.family_invites
    for each row execute function localcloud.family_invites_before_write();

-- pc_servers: key trimmed, e-mail lower-cased (NULL when empty), role and status defaulted;
-- a missing family_id is derived (see README); non-admins cannot move a row.
create or replace function localcloud.derive_pc_server_family(p_key text) returns uuid
language plpgsql stable security definer
set search_path = public, pg_temp
as $$
declare
    v_family uuid;
begin
    if auth.uid() is null then
        return null;
    end if;
    -- 1. an existing row with this key that the caller may write (an upsert that will take the
    --    update path); another family's key is not revealed
    select s.family_id into v_family
    from public.pc_servers s
    where s.server_key = btrim(p_key)
      and (s.family_id = any (localcloud.admin_family_ids()) or localcloud.is_caller_email(s.assigned_email));
    if v_family is not null then
        return v_family;
    end if;
    -- 2. the caller's newest administered non-server family (membership, then ownership)
    select m.family_id into v_family
    from public.family_members m
    join public.families f on f.id = m.family_id
    where m.user_id = auth.uid() and m.role in ('owner', 'admin') and f.group_type <> 'server'
    order by m.created_at desc
    limit 1;
    if v_family is null then
        select f.id into v_family from public.families f
        where f.owner_user_id = auth.uid() and f.group_type <> 'server'
        order by f.created_at desc
        limit 1;
    end if;
    -- 3. the family served by the caller's server group
    if v_family is null then
        select g.server_for_family_id into v_family
        from public.family_members m
        join public.families g on g.id = m.family_id
        where m.user_id = auth.uid() and g.group_type = 'server' and g.server_for_family_id is not null
        order by m.created_at desc
        limit 1;
    end if;
    return v_family;
end
$$;

create or replace function localcloud.pc_servers_before_write() returns trigger
language plpgsql
as $$
begin
    new.server_key := btrim(new.server_key);
    new.assigned_email := nullif(lower(btrim(new.assigned_email)), '');
    new.server_role := coalesce(nullif(btrim(new.server_role), ''), 'worker');
    new.status := coalesce(nullif(btrim(new.status), ''), 'offline');
    if new.server_key is null or new.server_key = '' then
        raise exception using errcode = '23502', message = 'server_key is required';
    end if;

    if tg_op = 'INSERT' and new.family_id is null then
        new.family_id := localcloud.derive_pc_server_family(new.server_key);
        if new.family_id is null then
            raise exception using errcode = '42501',
                message = 'pc_servers.family_id is missing and could not be derived: the caller administers no family';
        end if;
    end if;

    if tg_op = 'UPDATE' and localcloud.is_request_role() and not localcloud.is_family_admin(old.family_id) then
        if new.server_key is distinct from old.server_key
           or new.family_id is distinct from old.family_id
           or new.assigned_email is distinct from old.assigned_email then
            raise exception using errcode = '42501',
                message = 'only an administrator of the family can change server_key, family_id or assigned_email';
        end if;
    end if;
    return new;
end
$$;

drop trigger if exists pc_servers_before_write on public.pc_servers;
create trigger pc_servers_before_write before insert or update on public.pc_servers
    for each row execute function localcloud.pc_servers_before_write();

-- media_items: an empty storage_key is stored as NULL (it is unique); job state follows
-- processing_source (README "Server jobs").
create or replace function localcloud.media_items_job_state() returns trigger
language plpgsql
as $$
begin
    new.storage_key := nullif(btrim(new.storage_key), '');
    if tg_op = 'INSERT' then
        if new.processing_source = 'original_raw_pending' and new.pc_claim_status is null then
            new.pc_claim_status := 'pending';
        end if;
        new.pc_attempt_count := coalesce(new.pc_attempt_count, 0);
        return new;
    end if;

    new.pc_attempt_count := coalesce(new.pc_attempt_count, 0);
    if new.processing_source is distinct from old.processing_source
       and new.pc_claim_status is not distinct from old.pc_claim_status then
        if new.processing_source = 'original_raw_pending' then
            -- processing asked for (again)
            if new.pc_claim_status is null or new.pc_claim_status = 'done' then
                new.pc_claim_status := 'pending';
                new.pc_attempt_count := 0;
                new.pc_last_error := null;
                new.pc_claimed_by := null;
                new.pc_claimed_at := null;
                new.pc_finished_at := null;
            end if;
        elsif old.processing_source = 'original_raw_pending'
              and new.pc_claim_status in ('pending', 'failed') then
            -- processed by hand or otherwise: nothing left for a server.
            -- A 'claimed' row stays claimed until its server reports it.
            new.pc_claim_status := 'done';
            new.pc_claimed_by := null;
            new.pc_claimed_at := null;
            new.pc_finished_at := now();
        end if;
    end if;
    return new;
end
$$;

drop trigger if exists media_items_job_state on public.media_items;
create trigger media_items_job_state before insert or update on public.media_items
    for each row execute function localcloud.media_items_job_state();

grant execute on function
    localcloud.families_before_write(), localcloud.family_members_before_write(),
    localcloud.family_invites_before_write(), localcloud.media_items_job_state(),
    localcloud.pc_servers_before_write(), localcloud.derive_pc_server_family(text)
    to anon, authenticated, service_role;

-- ---------------------------------------------------------------------------------------------
-- Policies
-- ---------------------------------------------------------------------------------------------
alter table public.families       enable row level security;
alter table public.family_members enable row level security;
alter table public.family_invites enable row level security;
alter table public.profiles       enable row level security;
alter table public.user_presence  enable row level security;
alter table public.media_items    enable row level security;
alter table public.pc_servers     enable row level security;

-- families ------------------------------------------------------------------------------------
drop policy if exists families_select on public.families;
create policy families_select on public.families for select to authenticated
    using (owner_user_id = (select auth.uid())
           or id = any ((select localcloud.accessible_family_ids())::uuid[])
           or id = any ((select localcloud.owned_family_ids())::uuid[]));

drop policy if exists families_insert on public.families;
create policy families_insert on public.families for insert to authenticated
    with check (owner_user_id = (select auth.uid()));

drop policy if exists families_update on public.families;
create policy families_update on public.families for update to authenticated
    using (id = any ((select localcloud.accessible_family_ids())::uuid[])
           or id = any ((select localcloud.owned_family_ids())::uuid[]))
    with check (id = any ((select localcloud.accessible_family_ids())::uuid[])
                or id = any ((select localcloud.owned_family_ids())::uuid[])
                or owner_user_id = (select auth.uid()));

drop policy if exists families_delete on public.families;
create policy families_delete on public.families for delete to authenticated
    using (owner_user_id = (select auth.uid()) and group_type <> 'server');

-- family_members ------------------------------------------------------------------------------
drop policy if exists family_members_select on public.family_members;
create policy family_members_select on public.family_members for select to authenticated
    using (user_id = (select auth.uid())
           or family_id = any ((select localcloud.member_family_ids())::uuid[])
           or family_id = any ((select localcloud.admin_family_ids())::uuid[]));

drop policy if exists family_members_insert on public.family_members;
create policy family_members_insert on public.family_members for insert to authenticated
    with check (family_id = any ((select localcloud.admin_family_ids())::uuid[])
                or (user_id = (select auth.uid())
                    and (family_id = any ((select localcloud.owned_family_ids())::uuid[])
                         or localcloud.has_valid_invite(family_id, role))));

drop policy if exists family_members_update on public.family_members;
create policy family_members_update on public.family_members for update to authenticated
    using (family_id = any ((select localcloud.admin_family_ids())::uuid[])
           or user_id = (select auth.uid()))
    with check (family_id = any ((select localcloud.admin_family_ids())::uuid[])
                or (user_id = (select auth.uid())
                    and (role not in ('owner', 'admin')
                         or family_id = any ((select localcloud.owned_family_ids())::uuid[]))));

drop policy if exists family_members_delete on public.family_members;
create policy family_members_delete on public.family_members for delete to authenticated
    using (family_id = any ((select localcloud.admin_family_ids())::uuid[])
           or user_id = (select auth.uid()));

-- family_invites --------------------------------------------------------------------------------
-- Any signed-in user may read invites: sign-in looks a code up before the user belongs to
-- the family and tells apart unknown, inactive and expired codes. (README: known trade-off.)
drop policy if exists family_invites_select on public.family_invites;
create policy family_invites_select on public.family_invites for select to authenticated
    using (true);

drop policy if exists family_invites_insert on public.family_invites;
create policy family_invites_insert on public.family_invites for insert to authenticated
    with check (family_id = any ((select localcloud.admin_family_ids())::uuid[]));

drop policy if exists family_invites_update on public.family_invites;
create policy family_invites_update on public.family_invites for update to authenticated
    using (family_id = any ((select localcloud.admin_family_ids())::uuid[])
           or family_id = any ((select localcloud.member_family_ids())::uuid[]))
    with check (family_id = any ((select localcloud.admin_family_ids())::uuid[])
                or (family_id = any ((select localcloud.member_family_ids())::uuid[])
                    and used_by = (select auth.uid()) and not is_active));

drop policy if exists family_invites_delete on public.family_invites;
create policy family_invites_delete on public.family_invites for delete to authenticated
    using (family_id = any ((select localcloud.admin_family_ids())::uuid[]));

-- profiles --------------------------------------------------------------------------------------
drop policy if exists profiles_select on public.profiles;
create policy profiles_select on public.profiles for select to authenticated
    using (user_id = (select auth.uid()) or user_id = any ((select localcloud.co_member_user_ids())::uuid[]));

drop policy if exists profiles_insert on public.profiles;
create policy profiles_insert on public.profiles for insert to authenticated
    with check (user_id = (select auth.uid()));

drop policy if exists profiles_update on public.profiles;
create policy profiles_update on public.profiles for update to authenticated
    using (user_id = (select auth.uid()))
    with check (user_id = (select auth.uid()));

drop policy if exists profiles_delete on public.profiles;
create policy profiles_delete on public.profiles for delete to authenticated
    using (user_id = (select auth.uid()));

-- user_presence ---------------------------------------------------------------------------------
drop policy if exists user_presence_select on public.user_presence;
create policy user_presence_select on public.user_presence for select to authenticated
    using (user_id = (select auth.uid()) or family_id = any ((select localcloud.member_family_ids())::uuid[]));

drop policy if exists user_presence_insert on public.user_presence;
create policy user_presence_insert on public.user_presence for insert to authenticated
    with check (user_id = (select auth.uid())
                and (family_id is null or family_id = any ((select localcloud.accessible_family_ids())::uuid[])));

drop policy if exists user_presence_update on public.user_presence;
create policy user_presence_update on public.user_presence for update to authenticated
    using (user_id = (select auth.uid()))
    with check (user_id = (select auth.uid())
                and (family_id is null or family_id = any ((select localcloud.accessible_family_ids())::uuid[])));

drop policy if exists user_presence_delete on public.user_presence;
create policy user_presence_delete on public.user_presence for delete to authenticated
    using (user_id = (select auth.uid()));

-- media_items -----------------------------------------------------------------------------------
drop policy if exists media_items_select on public.media_items;
create policy media_items_select on public.media_items for select to authenticated
    using (family_id = any ((select localcloud.accessible_family_ids())::uuid[]));

drop policy if exists media_items_insert on public.media_items;
create policy media_items_insert on public.media_items for insert to authenticated
    with check (family_id = any ((select localcloud.accessible_family_ids())::uuid[]));

drop policy if exists media_items_update on public.media_items;
create policy media_items_update on public.media_items for update to authenticated
    using (family_id = any ((select localcloud.accessible_family_ids())::uuid[]))
    with check (family_id = any ((select localcloud.accessible_family_ids())::uuid[]));

drop policy if exists media_items_delete on public.media_items;
create policy media_items_delete on public.media_items for delete to authenticated
    using (family_id = any ((select localcloud.accessible_family_ids())::uuid[]));

-- pc_servers ------------------------------------------------------------------------------------
drop policy if exists pc_servers_select on public.pc_servers;
create policy pc_servers_select on public.pc_servers for select to authenticated
    using (family_id = any ((select localcloud.admin_family_ids())::uuid[])
           or localcloud.is_caller_email(assigned_email));

drop policy if exists pc_servers_insert on public.pc_servers;
create policy pc_servers_insert on public.pc_servers for insert to authenticated
    with check (family_id = any ((select localcloud.admin_family_ids())::uuid[])
                or localcloud.pc_server_self_upsert_allowed(server_key, family_id, assigned_email));

drop policy if exists pc_servers_update on public.pc_servers;
create policy pc_servers_update on public.pc_servers for update to authenticated
    using (family_id = any ((select localcloud.admin_family_ids())::uuid[])
           or localcloud.is_caller_email(assigned_email))
    with check (family_id = any ((select localcloud.admin_family_ids())::uuid[])
                or localcloud.is_caller_email(assigned_email));

drop policy if exists pc_servers_delete on public.pc_servers;
create policy pc_servers_delete on public.pc_servers for delete to authenticated
    using (family_id = any ((select localcloud.admin_family_ids())::uuid[]));
