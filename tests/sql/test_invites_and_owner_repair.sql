-- Post-login steps under RLS: joining by invite code and the owner repair.
\o /dev/null

create temporary table ctx as
select tests.new_user('owner@f.example') as owner,
       tests.new_user('joiner@j.example') as joiner,
       tests.new_user('late@owner.example') as late_owner;
alter table ctx add column fam uuid, add column fam2 uuid;
update ctx set fam = tests.new_family(owner, 'Invite family');
grant select on ctx to public;

-- the owner (admin) creates invites; codes are stored upper-cased
do $$
declare c ctx;
begin
    select * into c from ctx;
    perform tests.login(c.owner);
    insert into public.family_invites (code, family_id, role) values (' abc123 ', c.fam, 'member');
    insert into public.family_invites (code, family_id, role, is_active) values ('OFF001', c.fam, 'member', false);
    insert into public.family_invites (code, family_id, role, expires_at)
        values ('OLD001', c.fam, 'member', now() - interval '1 day');
    insert into public.family_invites (code, family_id, role) values ('ADM001', c.fam, 'admin');
    perform tests.logout();
    assert exists (select 1 from public.family_invites where code = 'ABC123');
end $$;

-- a stranger cannot create invites for the family
do $$
declare c ctx;
begin
    select * into c from ctx;
    perform tests.login(c.joiner);
    perform tests.expect_error(
        format($q$insert into public.family_invites (code, family_id) values ('X1', %L)$q$, c.fam), '42501');
    perform tests.logout();
end $$;

-- an outsider lists no invites; asking by exact code (the server's request.invite_code) finds one
do $$
declare c ctx;
begin
    select * into c from ctx;
    perform tests.login(c.joiner);
    assert (select count(*) from public.family_invites) = 0, 'an outsider lists no invites';
    perform set_config('request.invite_code', 'ABC123', true);
    assert (select count(*) from public.family_invites) = 1, 'only the asked-for invite';
    perform set_config('request.invite_code', '', true);
    -- holding no presented code, a self-insert with the invite's family and role is refused
    perform tests.expect_error(
        format($q$insert into public.family_members (family_id, user_id, role) values (%L, %L, 'member')$q$, c.fam, c.joiner),
        '42501');
    perform tests.logout();
    -- inactive and expired codes are readable by code but give no right to join
    assert not localcloud.record_invite_presentation(c.joiner, 'OFF001');
    assert not localcloud.record_invite_presentation(c.joiner, 'OLD001');
    perform tests.login(c.joiner);
    perform tests.expect_error(
        format($q$insert into public.family_members (family_id, user_id, role) values (%L, %L, 'member')$q$, c.fam, c.joiner),
        '42501');
    perform tests.logout();
end $$;

-- the joiner looks codes up (found, inactive, expired are all readable), joins, marks it used
do $$
declare c ctx;
declare v_inv record;
begin
    select * into c from ctx;
    assert localcloud.record_invite_presentation(c.joiner, 'abc123 '), 'the server records the presented code';
    perform tests.login(c.joiner);
    perform set_config('request.invite_code', 'ABC123', true);
    select id, family_id, role, is_active, expires_at into v_inv from public.family_invites where code = 'ABC123';
    assert v_inv.id is not null and v_inv.is_active, 'invite visible to a non-member by its code';
    perform set_config('request.invite_code', 'OFF001', true);
    assert (select not is_active from public.family_invites where code = 'OFF001'), 'inactive invite readable';
    perform set_config('request.invite_code', 'OLD001', true);
    assert (select expires_at < now() from public.family_invites where code = 'OLD001'), 'expired invite readable';
    perform set_config('request.invite_code', '', true);
    -- joining with a role the invite does not grant is refused
    perform tests.expect_error(
        format($q$insert into public.family_members (family_id, user_id, role) values (%L, %L, 'owner')$q$, c.fam, c.joiner),
        '42501');
    -- the admin invite was not presented: its role is refused too
    perform tests.expect_error(
        format($q$insert into public.family_members (family_id, user_id, role) values (%L, %L, 'admin')$q$, c.fam, c.joiner),
        '42501');
    -- with the presented invite's role it works
    insert into public.family_members (family_id, user_id, role) values (v_inv.family_id, c.joiner, v_inv.role);
    update public.family_invites set used_by = c.joiner, used_at = now(), is_active = false where id = v_inv.id;
    -- a member cannot re-activate or retarget an invite
    perform tests.expect_error(format($q$update public.family_invites set is_active = true where id = %L$q$, v_inv.id),
                               '42501');
    -- an invite the member did not present cannot even be targeted
    perform set_config('request.invite_code', 'ADM001', true);
    assert tests.row_count($q$update public.family_invites set role = 'owner' where code = 'ADM001'$q$) = 0;
    perform set_config('request.invite_code', '', true);
    perform tests.logout();
    assert (select used_by from public.family_invites where id = v_inv.id) = c.joiner;
    assert exists (select 1 from public.family_members where family_id = c.fam and user_id = c.joiner and role = 'member');
end $$;

-- without a valid invite (inactive or expired), joining is refused
do $$
declare c ctx;
declare v_other uuid := tests.new_user('other@o.example');
begin
    select * into c from ctx;
    update public.family_invites set is_active = false where code in ('ABC123', 'ADM001');
    perform tests.login(v_other);
    perform tests.expect_error(
        format($q$insert into public.family_members (family_id, user_id, role) values (%L, %L, 'member')$q$, c.fam, v_other),
        '42501');
    perform tests.logout();
end $$;

-- owner repair: a family owned by e-mail only becomes the user's, with an admin membership
do $$
declare c ctx;
declare v_fam uuid;
declare v_n integer;
begin
    select * into c from ctx;
    -- made by the phone app for an e-mail before the account existed
    insert into public.families (name, owner_email) values ('Email-owned', 'LATE@owner.example') returning id into v_fam;
    update ctx set fam2 = v_fam;
    assert (select owner_email from public.families where id = v_fam) = 'late@owner.example';

    perform tests.login(c.late_owner);
    select count(*) into v_n from public.families where owner_email = 'late@owner.example' and group_type <> 'server';
    assert v_n = 1, 'owner by e-mail sees the family';
    update public.families set owner_user_id = c.late_owner, owner_email = 'late@owner.example' where id = v_fam;
    insert into public.family_members (family_id, user_id, role) values (v_fam, c.late_owner, 'admin')
        on conflict (family_id, user_id) do update set role = excluded.role;
    -- and again (idempotent at the next sign-in)
    insert into public.family_members (family_id, user_id, role) values (v_fam, c.late_owner, 'admin')
        on conflict (family_id, user_id) do update set role = excluded.role;
    assert public.can_open_pc_server_tab(), 'now an administrator';
    perform tests.logout();
    assert (select owner_user_id from public.families where id = v_fam) = c.late_owner;
end $$;

-- a family cannot be planted on someone else's e-mail, nor handed to someone else
do $$
declare c ctx;
declare v_own uuid;
begin
    select * into c from ctx;
    perform tests.login(c.joiner);
    perform tests.expect_error(
        format($q$insert into public.families (name, owner_user_id, owner_email) values ('Planted', %L, 'late@owner.example')$q$,
               c.joiner), '42501');
    perform tests.expect_error(
        format($q$insert into public.families (name, owner_user_id) values ('Someone else''s', %L)$q$, c.owner), '42501');
    insert into public.families (name, owner_user_id) values ('Own', c.joiner) returning id into v_own;
    assert (select owner_email from public.families where id = v_own) = 'joiner@j.example', 'own e-mail filled in';
    perform tests.expect_error(
        format($q$update public.families set owner_email = 'late@owner.example' where id = %L$q$, v_own), '42501');
    perform tests.expect_error(
        format($q$update public.families set owner_user_id = %L where id = %L$q$, c.owner, v_own), '42501');
    -- a member cannot move their membership row into another family
    perform tests.expect_error(
        format($q$update public.family_members set family_id = %L where family_id = %L and user_id = %L$q$,
               c.fam2, v_own, c.joiner), '42501');
    perform tests.logout();
end $$;

-- a stranger cannot take over a family by writing owner fields
do $$
declare c ctx;
begin
    select * into c from ctx;
    perform tests.login(c.joiner);
    -- joiner is a member of fam but not its owner or admin
    perform tests.expect_error(
        format($q$update public.families set owner_user_id = %L, owner_email = 'joiner@j.example' where id = %L$q$,
               c.joiner, c.fam), '42501');
    -- fam2 is invisible to the joiner: nothing changes
    assert tests.row_count(format($q$update public.families set owner_user_id = %L where id = %L$q$, c.joiner, c.fam2)) = 0;
    perform tests.logout();
end $$;
