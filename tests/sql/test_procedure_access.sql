-- get_assigned_pc_server_key, can_open_pc_server_tab and who may use a server key.
\o /dev/null

create temporary table ctx as
select tests.new_user('owner@a.example')   as owner_a,
       tests.new_user('admin@a.example')   as admin_a,
       tests.new_user('member@a.example')  as member_a,
       tests.new_user('owner@b.example')   as owner_b,
       tests.new_user('worker@a.example')  as worker_a,
       tests.new_user('loner@x.example')   as loner,
       tests.new_user('srvadmin@x.example') as srvadmin;
alter table ctx add column fam_a uuid, add column fam_b uuid, add column grp uuid;
update ctx set fam_a = tests.new_family(owner_a, 'A'), fam_b = tests.new_family(owner_b, 'B');
select tests.add_member(fam_a, admin_a, 'admin'), tests.add_member(fam_a, member_a, 'member') from ctx;
-- a server group serving A with the worker in it, and a user who is 'admin' only of a server group
insert into public.families (name, group_type, server_for_family_id) select 'A server', 'server', fam_a from ctx;
update ctx set grp = (select id from public.families where group_type = 'server');
select tests.add_member(grp, worker_a, 'worker'), tests.add_member(grp, srvadmin, 'admin') from ctx;
select tests.new_server(fam_a, 'KEY-A', 'worker@a.example') from ctx;
select tests.new_server(fam_b, 'KEY-B', 'owner@b.example') from ctx;
grant select on ctx to public;

-- get_assigned_pc_server_key: compared lower-cased with the JWT's e-mail claim
do $$
declare c ctx;
begin
    select * into c from ctx;
    perform tests.login(c.worker_a, 'Worker@A.Example');
    assert public.get_assigned_pc_server_key() = 'KEY-A', 'mixed-case claim finds the key';
    perform tests.login(c.worker_a, '  WORKER@a.example ');
    assert public.get_assigned_pc_server_key() = 'KEY-A', 'trimmed claim finds the key';
    perform tests.login(c.owner_b);
    assert public.get_assigned_pc_server_key() = 'KEY-B';
    perform tests.login(c.member_a);
    assert public.get_assigned_pc_server_key() is null, 'no assignment: NULL';
    perform tests.login(c.worker_a, '');
    assert public.get_assigned_pc_server_key() = 'KEY-A', 'no e-mail claim: the account''s e-mail';
    perform tests.logout();
end $$;

-- a row stored with a mixed-case e-mail by an older writer is found too
do $$
declare c ctx;
begin
    select * into c from ctx;
    alter table public.pc_servers disable trigger pc_servers_before_write;
    update public.pc_servers set assigned_email = 'MEMBER@A.Example' where server_key = 'KEY-B';
    alter table public.pc_servers enable trigger pc_servers_before_write;
    perform tests.login(c.member_a);
    assert public.get_assigned_pc_server_key() = 'KEY-B';
    perform tests.logout();
    update public.pc_servers set assigned_email = 'owner@b.example' where server_key = 'KEY-B';
end $$;

-- several rows for one e-mail: the enabled, most recently updated one
do $$
declare c ctx;
begin
    select * into c from ctx;
    perform tests.new_server(c.fam_a, 'KEY-A-OLD', 'worker@a.example', false);
    perform tests.login(c.worker_a);
    assert public.get_assigned_pc_server_key() = 'KEY-A', 'the enabled row wins';
    perform tests.logout();
    delete from public.pc_servers where server_key = 'KEY-A-OLD';
end $$;

-- can_open_pc_server_tab
do $$
declare c ctx;
begin
    select * into c from ctx;
    perform tests.login(c.owner_a);
    assert public.can_open_pc_server_tab(), 'owner';
    perform tests.login(c.admin_a);
    assert public.can_open_pc_server_tab(), 'admin';
    perform tests.login(c.member_a);
    assert not public.can_open_pc_server_tab(), 'member';
    perform tests.login(c.worker_a);
    assert not public.can_open_pc_server_tab(), 'worker of a server group';
    perform tests.login(c.srvadmin);
    assert not public.can_open_pc_server_tab(), 'admin of a server group only';
    perform tests.login(c.loner);
    assert not public.can_open_pc_server_tab(), 'no family';
    perform tests.logout();
    perform set_config('request.jwt.claims', '{"role":"authenticated"}', true);
    assert not public.can_open_pc_server_tab(), 'no user';
end $$;

-- using a server key: the assigned account, an administrator of the served family, service_role
do $$
declare c ctx;
begin
    select * into c from ctx;
    perform tests.login(c.worker_a);
    assert jsonb_typeof(public.claim_next_pc_media_job('KEY-A')) = 'array', 'assigned account';
    assert public.list_pc_claimed_media_jobs('KEY-A') = '[]'::jsonb;
    perform tests.login(c.worker_a, 'WORKER@A.EXAMPLE');
    assert public.release_pc_claimed_media_jobs('KEY-A') = 0, 'e-mail compared case-insensitively';
    perform tests.login(c.owner_a);
    assert public.claim_next_pc_media_job('KEY-A') = '[]'::jsonb, 'owner of the served family';
    perform tests.login(c.admin_a);
    assert jsonb_typeof(public.list_pc_server_media_jobs('KEY-A', 'all', 100)) = 'array', 'admin of the served family';
    perform tests.login_service();
    assert public.claim_next_pc_media_job('KEY-A') = '[]'::jsonb, 'service_role';
    perform tests.logout();
end $$;

-- everybody else is refused with a clear message
do $$
declare c ctx;
declare v_job uuid;
begin
    select * into c from ctx;
    v_job := tests.add_pending(c.fam_a, c.owner_a, 'b1', 'x');
    perform tests.login(c.member_a);
    perform tests.expect_error($q$select public.claim_next_pc_media_job('KEY-A')$q$, '42501',
                               '%only its assigned account%');
    perform tests.expect_error(format($q$select public.finish_pc_media_job('KEY-A', %L, true, '')$q$, v_job), '42501');
    perform tests.expect_error($q$select public.list_pc_server_media_jobs('KEY-A', 'all', 100)$q$, '42501');
    perform tests.expect_error($q$select public.list_pc_claimed_media_jobs('KEY-A')$q$, '42501');
    perform tests.expect_error($q$select public.release_pc_claimed_media_jobs('KEY-A')$q$, '42501');
    perform tests.login(c.owner_b);
    perform tests.expect_error($q$select public.claim_next_pc_media_job('KEY-A')$q$, '42501');
    perform tests.login(c.srvadmin);
    perform tests.expect_error($q$select public.claim_next_pc_media_job('KEY-A')$q$, '42501');
    -- unknown and empty keys
    perform tests.login(c.owner_a);
    perform tests.expect_error($q$select public.claim_next_pc_media_job('NO-SUCH-KEY')$q$, 'P0001', 'unknown server key%');
    perform tests.expect_error($q$select public.claim_next_pc_media_job('  ')$q$, '22023');
    -- a job of another family cannot be finished with this key
    perform tests.expect_error(format($q$select public.finish_pc_media_job('KEY-B', %L, true, '')$q$, v_job), '42501');
    perform tests.login(c.owner_b);
    perform tests.expect_error(format($q$select public.finish_pc_media_job('KEY-B', %L, true, '')$q$, v_job), 'P0001');
    perform tests.expect_error($q$select public.finish_pc_media_job('KEY-B', 'not-a-uuid', true, '')$q$, '22023');
    -- anon may not call the procedures at all
    perform tests.login_anon();
    perform tests.expect_error($q$select public.claim_next_pc_media_job('KEY-A')$q$, '42501');
    perform tests.expect_error($q$select public.can_open_pc_server_tab()$q$, '42501');
    perform tests.logout();
    assert (select pc_claim_status from public.media_items where id = v_job) = 'pending', 'nothing changed';
end $$;
