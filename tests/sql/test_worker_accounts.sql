-- localcloud.lc_create_worker_account / lc_delete_worker_account (server functions).
\o /dev/null

create temporary table ctx as
select tests.new_user('owner@a.example')  as owner_a,
       tests.new_user('admin@a.example')  as admin_a,
       tests.new_user('member@a.example') as member_a,
       tests.new_user('owner@b.example')  as owner_b;
alter table ctx add column fam_a uuid, add column fam_b uuid, add column worker uuid;
update ctx set fam_a = tests.new_family(owner_a, 'Family A'), fam_b = tests.new_family(owner_b, 'Family B');
select tests.add_member(fam_a, admin_a, 'admin'), tests.add_member(fam_a, member_a, 'member') from ctx;
grant select, update on ctx to public;

-- issuing a worker account
do $$
declare c ctx;
declare v jsonb;
declare v_user auth.users;
declare v_srv public.pc_servers;
declare v_grp public.families;
begin
    select * into c from ctx;
    v := localcloud.lc_create_worker_account(c.admin_a, '  Worker1@A.Example ', '$argon2id$v=19$m=65536,t=2,p=1$abc$def',
                                             'pc_server_1_abc', '  PC 01 ');
    assert (v ->> 'ok')::boolean and v ->> 'email' = 'worker1@a.example' and v ->> 'server_key' = 'pc_server_1_abc'
       and v ->> 'server_name' = 'PC 01' and (v ->> 'family_id')::uuid = c.fam_a, v::text;
    update ctx set worker = (v ->> 'user_id')::uuid;

    select * into v_user from auth.users where id = (v ->> 'user_id')::uuid;
    assert v_user.email = 'worker1@a.example' and v_user.email_confirmed_at is not null
       and v_user.encrypted_password = '$argon2id$v=19$m=65536,t=2,p=1$abc$def', 'confirmed account with the hash';
    assert v_user.raw_user_meta_data ->> 'display_name' = 'PC 01';
    assert exists (select 1 from auth.identities where user_id = v_user.id and provider = 'email');

    select * into v_grp from public.families where id = (v ->> 'server_family_id')::uuid;
    assert v_grp.group_type = 'server' and v_grp.server_for_family_id = c.fam_a, 'server group of family A';
    assert exists (select 1 from public.family_members where family_id = v_grp.id and user_id = v_user.id and role = 'worker');
    assert (select count(*) from public.family_members where user_id = v_user.id) = 1, 'member of the server group only';

    select * into v_srv from public.pc_servers where server_key = 'pc_server_1_abc';
    assert v_srv.id = (v ->> 'pc_server_id')::uuid and v_srv.family_id = c.fam_a and v_srv.assigned_email = 'worker1@a.example'
       and v_srv.server_role = 'worker' and v_srv.server_name = 'PC 01' and v_srv.enabled, 'pc_servers row';
    assert exists (select 1 from public.profiles where user_id = v_user.id and display_name = 'PC 01');

    -- a second worker reuses the family's server group
    v := localcloud.lc_create_worker_account(c.owner_a, 'worker2@a.example', 'hash2', 'pc_server_2', '');
    assert (v ->> 'server_family_id')::uuid = v_grp.id, 'server group reused';
    assert v ->> 'server_name' = '새 워커 PC', 'default name';
end $$;

-- the worker signs in: server-only with its key, serving family A
do $$
declare c ctx;
declare v jsonb;
begin
    select * into c from ctx;
    perform tests.add_pending(c.fam_a, c.owner_a, 'B1', 'clip');
    perform tests.login(c.worker, 'worker1@a.example');
    assert public.get_assigned_pc_server_key() = 'pc_server_1_abc';
    assert not public.can_open_pc_server_tab();
    assert not exists (select 1 from public.family_members m join public.families f on f.id = m.family_id
                       where m.user_id = c.worker and f.group_type <> 'server'), 'no user family: server-only';
    v := public.claim_next_pc_media_job('pc_server_1_abc');
    assert jsonb_array_length(v) = 1;
    assert (select count(*) from public.pc_servers) = 1, 'the worker sees its own PC';
    perform tests.logout();
end $$;

-- refusals
do $$
declare c ctx;
begin
    select * into c from ctx;
    perform tests.expect_error(
        format($q$select localcloud.lc_create_worker_account(%L, 'w3@a.example', 'h', 'k3', 'n')$q$, c.member_a),
        '42501', 'only an administrator%');
    perform tests.expect_error(
        format($q$select localcloud.lc_create_worker_account(%L, 'w3@a.example', 'h', 'k3', 'n')$q$, c.worker), '42501');
    perform tests.expect_error(
        $q$select localcloud.lc_create_worker_account(null, 'w3@a.example', 'h', 'k3', 'n')$q$, '42501');
    perform tests.expect_error(
        format($q$select localcloud.lc_create_worker_account(%L, 'WORKER1@a.example', 'h', 'k3', 'n')$q$, c.admin_a),
        '23505', 'A user with this email address has already been registered');
    perform tests.expect_error(
        format($q$select localcloud.lc_create_worker_account(%L, 'no-at-sign', 'h', 'k3', 'n')$q$, c.admin_a), '22023');
    perform tests.expect_error(
        format($q$select localcloud.lc_create_worker_account(%L, 'w3@a.example', '', 'k3', 'n')$q$, c.admin_a), '22023');
    perform tests.expect_error(
        format($q$select localcloud.lc_create_worker_account(%L, 'w3@a.example', 'h', ' ', 'n')$q$, c.admin_a), '22023');
    -- a key of another family
    perform tests.new_server(c.fam_b, 'key-of-b', null);
    perform tests.expect_error(
        format($q$select localcloud.lc_create_worker_account(%L, 'w3@a.example', 'h', 'key-of-b', 'n')$q$, c.admin_a),
        '23505');
    -- a family the caller does not administer
    perform tests.expect_error(
        format($q$select localcloud.lc_create_worker_account(%L, 'w3@a.example', 'h', 'k3', 'n', %L)$q$, c.admin_a, c.fam_b),
        '42501');
    assert not exists (select 1 from auth.users where email = 'w3@a.example'), 'nothing created by refusals';
    -- an existing unassigned key of the caller's family is taken over
    perform tests.new_server(c.fam_a, 'key-a-free', null);
    perform localcloud.lc_create_worker_account(c.admin_a, 'w4@a.example', 'h', 'key-a-free', 'Free PC');
    assert (select assigned_email from public.pc_servers where server_key = 'key-a-free') = 'w4@a.example';
    -- service_role may call the helpers
    perform tests.login_service();
    perform localcloud.lc_create_worker_account(c.owner_b, 'wb@b.example', 'h', 'key-b-2', 'B PC');
    perform tests.logout();
end $$;

-- deleting: refused for non-admins; then row, claims, membership, account and empty group go
do $$
declare c ctx;
declare v jsonb;
declare v_grp uuid;
begin
    select * into c from ctx;
    perform tests.expect_error(
        format($q$select localcloud.lc_delete_worker_account(%L, 'pc_server_1_abc')$q$, c.member_a), '42501');
    perform tests.expect_error(
        format($q$select localcloud.lc_delete_worker_account(%L, 'pc_server_1_abc')$q$, c.owner_b), '42501');
    perform tests.expect_error(
        format($q$select localcloud.lc_delete_worker_account(%L, 'no-such-key')$q$, c.admin_a), 'P0001');

    select family_id into v_grp from public.family_members where user_id = c.worker;
    v := localcloud.lc_delete_worker_account(c.admin_a, 'pc_server_1_abc');
    assert (v ->> 'ok')::boolean and (v ->> 'released_jobs')::int = 1 and (v ->> 'removed_memberships')::int = 1
       and (v ->> 'deleted_user')::boolean and v ->> 'email' = 'worker1@a.example', v::text;
    assert not exists (select 1 from public.pc_servers where server_key = 'pc_server_1_abc');
    assert not exists (select 1 from auth.users where id = c.worker), 'account deleted';
    assert not exists (select 1 from public.family_members where user_id = c.worker);
    assert not exists (select 1 from public.profiles where user_id = c.worker);
    assert (select pc_claim_status from public.media_items where title = 'clip') = 'pending', 'held job released';
    assert exists (select 1 from public.families where id = v_grp), 'group kept while other workers remain';

    perform localcloud.lc_delete_worker_account(c.owner_a, 'pc_server_2');
    perform localcloud.lc_delete_worker_account(c.owner_a, 'key-a-free');
    assert not exists (select 1 from public.families where id = v_grp), 'empty server group removed';
end $$;

-- an administrator's own PC (assigned to their own e-mail) is unlinked, never their account
do $$
declare c ctx;
declare v jsonb;
begin
    select * into c from ctx;
    perform tests.new_server(c.fam_a, 'admin-pc', 'admin@a.example');
    v := localcloud.lc_delete_worker_account(c.admin_a, 'admin-pc');
    assert not (v ->> 'deleted_user')::boolean, v::text;
    assert exists (select 1 from auth.users where id = c.admin_a), 'administrator kept';
    assert exists (select 1 from public.family_members where user_id = c.admin_a and family_id = c.fam_a);
    assert not exists (select 1 from public.pc_servers where server_key = 'admin-pc');
end $$;
