-- 0050_family_join_guards.sql — who may join a family and who may claim to own one.
--
-- * Invites: a non-administrator reads an invite only by asking for its exact code (the server
--   passes the request's `code=eq.` value as the setting `request.invite_code`). When such a read
--   finds an active, unexpired invite, the server records that this user presented it
--   (localcloud.record_invite_presentation). A user adds themselves to a family only with the
--   family and role of an invite they presented shortly before, and only while that invite is
--   still active; marking it used closes the door behind them.
-- * Families: a request role that inserts a family, or changes its owner fields, names itself as
--   owner_user_id and its own confirmed e-mail as owner_email. The owner repair after sign-in then
--   only finds families its user really owns.
-- * Memberships: a request role cannot move a membership row to another family or user.

-- How long a presented invite code lets its user join (the sign-in flow needs seconds).
create or replace function localcloud.invite_presentation_ttl() returns interval
language sql immutable
as $$ select interval '10 minutes' $$;

create table if not exists localcloud.invite_presentations (
    user_id      uuid not null references auth.users(id) on delete cascade,
    invite_id    uuid not null references public.family_invites(id) on delete cascade,
    presented_at timestamptz not null default now(),
    primary key (user_id, invite_id)
);
revoke all on localcloud.invite_presentations from public, anon, authenticated, service_role;

-- Called by the server (not by request roles) after a by-code invite read of p_user.
create or replace function localcloud.record_invite_presentation(p_user uuid, p_code text) returns boolean
language plpgsql volatile security definer
set search_path = public, pg_temp
as $$
begin
    delete from localcloud.invite_presentations
    where presented_at < now() - localcloud.invite_presentation_ttl();
    insert into localcloud.invite_presentations (user_id, invite_id)
    select p_user, i.id
    from public.family_invites i
    where p_user is not null
      and i.code = upper(btrim(p_code))
      and i.is_active
      and (i.expires_at is null or i.expires_at > now())
    on conflict (user_id, invite_id) do update set presented_at = now();
    return found;
end
$$;
revoke all on function localcloud.record_invite_presentation(uuid, text) from public, anon, authenticated, service_role;

-- The code of the request's `code=eq.` filter on family_invites ('' when none).
create or replace function localcloud.requested_invite_code() returns text
language sql stable
as $$
    select coalesce(upper(btrim(current_setting('request.invite_code', true))), '')
$$;

-- Invites the caller presented within the time limit.
create or replace function localcloud.presented_invite_ids() returns uuid[]
language sql stable security definer
set search_path = public, pg_temp
as $$
    select coalesce(array_agg(p.invite_id), array[]::uuid[])
    from localcloud.invite_presentations p
    where p.user_id = auth.uid()
      and p.presented_at > now() - localcloud.invite_presentation_ttl()
$$;

-- The caller presented an active, unexpired invite of this family with this role.
create or replace function localcloud.has_presented_invite(p_family uuid, p_role text) returns boolean
language sql stable security definer
set search_path = public, pg_temp
as $$
    select exists (
        select 1
        from localcloud.invite_presentations p
        join public.family_invites i on i.id = p.invite_id
        where p.user_id = auth.uid()
          and p.presented_at > now() - localcloud.invite_presentation_ttl()
          and i.family_id = p_family
          and i.is_active
          and (i.expires_at is null or i.expires_at > now())
          and coalesce(nullif(btrim(i.role), ''), 'member') = coalesce(nullif(btrim(p_role), ''), 'member'))
$$;

-- The caller's account e-mail once confirmed, trimmed and lower-cased; '' otherwise. Unlike the
-- token's claim it cannot be an address the caller merely typed in.
create or replace function localcloud.caller_confirmed_email() returns text
language sql stable security definer
set search_path = public, pg_temp
as $$
    select coalesce((select lower(btrim(u.email)) from auth.users u
                     where u.id = auth.uid() and u.email_confirmed_at is not null), '')
$$;

-- Owner by e-mail follows the confirmed account e-mail too.
create or replace function localcloud.owned_family_ids() returns uuid[]
language sql stable security definer
set search_path = public, pg_temp
as $$
    select coalesce(array_agg(f.id), array[]::uuid[])
    from public.families f
    where auth.uid() is not null
      and (f.owner_user_id = auth.uid()
           or (f.owner_email is not null and localcloud.caller_confirmed_email() <> ''
               and lower(f.owner_email) = localcloud.caller_confirmed_email()))
$$;

-- The old check (any active invite of the family) is no longer used by a policy.
revoke all on function localcloud.has_valid_invite(uuid, text) from public, anon, authenticated;

grant execute on function
    localcloud.requested_invite_code(), localcloud.presented_invite_ids(),
    localcloud.has_presented_invite(uuid, text), localcloud.caller_confirmed_email(),
    localcloud.invite_presentation_ttl()
    to anon, authenticated, service_role;

-- families: owner fields written by a request role name the caller ---------------------------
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
            new.owner_email := nullif(localcloud.caller_confirmed_email(), '');
        end if;
        perform localcloud.check_family_owner_is_caller(new.owner_user_id, new.owner_email);
        return new;
    end if;
    if new.group_type is distinct from old.group_type
       or new.server_for_family_id is distinct from old.server_for_family_id then
        raise exception using errcode = '42501', message = 'group_type and server_for_family_id cannot be changed';
    end if;
    if new.owner_user_id is distinct from old.owner_user_id or new.owner_email is distinct from old.owner_email then
        perform localcloud.check_family_owner_is_caller(new.owner_user_id, new.owner_email);
    end if;
    if (new.name is distinct from old.name
        or new.owner_user_id is distinct from old.owner_user_id
        or new.owner_email is distinct from old.owner_email)
       and not (localcloud.is_family_admin(old.id)
                or old.owner_user_id = auth.uid()
                or (old.owner_email is not null and old.owner_email = localcloud.caller_confirmed_email())) then
        raise exception using errcode = '42501',
            message = 'only an owner or administrator of the family can change its name or owner';
    end if;
    return new;
end
$$;

create or replace function localcloud.check_family_owner_is_caller(p_owner uuid, p_email text) returns void
language plpgsql stable
as $$
begin
    if p_owner is distinct from auth.uid() then
        raise exception using errcode = '42501', message = 'a family''s owner_user_id must be the caller';
    end if;
    if p_email is not null and p_email is distinct from nullif(localcloud.caller_confirmed_email(), '') then
        raise exception using errcode = '42501',
            message = 'a family''s owner_email must be the caller''s own confirmed e-mail';
    end if;
end
$$;
grant execute on function localcloud.check_family_owner_is_caller(uuid, text) to anon, authenticated, service_role;

-- family_members: a request role keeps a membership in its family and with its user --------------
create or replace function localcloud.family_members_before_write() returns trigger
language plpgsql
as $$
begin
    new.role := coalesce(nullif(lower(btrim(new.role)), ''), 'member');
    if tg_op = 'UPDATE' and localcloud.is_request_role()
       and (new.family_id is distinct from old.family_id or new.user_id is distinct from old.user_id) then
        raise exception using errcode = '42501', message = 'a membership cannot move to another family or user';
    end if;
    return new;
end
$$;

-- policies -------------------------------------------------------------------------------------
drop policy if exists family_members_insert on public.family_members;
create policy family_members_insert on public.family_members for insert to authenticated
    with check (family_id = any ((select localcloud.admin_family_ids())::uuid[])
                or (user_id = (select auth.uid())
                    and (family_id = any ((select localcloud.owned_family_ids())::uuid[])
                         or localcloud.has_presented_invite(family_id, role))));

drop policy if exists family_invites_select on public.family_invites;
create policy family_invites_select on public.family_invites for select to authenticated
    using (family_id = any ((select localcloud.admin_family_ids())::uuid[])
           or code = (select localcloud.requested_invite_code())
           or id = any ((select localcloud.presented_invite_ids())::uuid[]));

drop policy if exists family_invites_update on public.family_invites;
create policy family_invites_update on public.family_invites for update to authenticated
    using (family_id = any ((select localcloud.admin_family_ids())::uuid[])
           or id = any ((select localcloud.presented_invite_ids())::uuid[]))
    with check (family_id = any ((select localcloud.admin_family_ids())::uuid[])
                or (id = any ((select localcloud.presented_invite_ids())::uuid[])
                    and used_by = (select auth.uid()) and not is_active));
