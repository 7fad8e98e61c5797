-- pc_servers: administrators manage their family's PCs; a PC's assigned account reads and
-- updates its own row (heartbeat) and works on the served family's media.
\o /dev/null

create temporary table ctx as
select tests.new_user('admin@a.example')  as admin_a,
       tests.new_user('member@a.example') as member_a,
       tests.new_user('admin@b.example')  as admin_b,
       tests.new_user('worker@a.example') as worker_a;
alter table ctx add column fam_a uuid, add column fam_b uuid, add column srv_b uuid;
update ctx set fam_a = tests.new_family(admin_a, 'A'), fam_b = tests.new_family(admin_b, 'B');
select tests.add_member(fam_a, member_a, 'member') from ctx;
update ctx set srv_b = tests.new_server(fam_b, 'key-b', 'admin@b.example');
select tests.new_server(fam_a, 'key-a-worker', 'Worker@A.example') from ctx;
grant select on ctx to public;

-- stored e-mail is normalised
do $$
begin
    assert (select assigned_email from public.pc_servers where server_key = 'key-a-worker') = 'worker@a.example';
end $$;

-- the administrator registers this PC: upsert without family_id
do $$
declare c ctx;
declare v_row public.pc_servers;
begin
    select * into c from ctx;
    perform tests.login(c.admin_a);
    insert into public.pc_servers (server_key, server_name, server_role, assigned_email, hostname, local_ip, os_type,
                                   app_version, enabled, status, last_heartbeat_at, updated_at)
    values ('key-a-admin', 'Admin PC', 'admin', 'admin@a.example', 'host', '192.168.0.2', 'linux', 'pc-dev-1',
            true, 'idle', now(), now())
    on conflict (server_key) do update set server_name = excluded.server_name, server_role = excluded.server_role,
        assigned_email = excluded.assigned_email, hostname = excluded.hostname, enabled = excluded.enabled,
        status = excluded.status, last_heartbeat_at = excluded.last_heartbeat_at;
    -- registering twice updates the same row
    insert into public.pc_servers (server_key, server_name, server_role, assigned_email, enabled, status)
    values ('key-a-admin', 'Admin PC 2', 'admin', 'admin@a.example', true, 'idle')
    on conflict (server_key) do update set server_name = excluded.server_name;
    select * into v_row from public.pc_servers where server_key = 'key-a-admin';
    assert v_row.family_id = c.fam_a, 'family derived from the administrator';
    assert v_row.server_name = 'Admin PC 2';
    -- the dashboard's list: own family's PCs only
    assert (select count(*) from public.pc_servers) = 2, 'admin A sees A''s two PCs';
    assert not exists (select 1 from public.pc_servers where family_id = c.fam_b);
    -- admin actions: rename, role, login account, participation, restart, delete
    update public.pc_servers set server_name = 'renamed', server_role = 'worker', enabled = false, status = 'offline'
        where server_key = 'key-a-worker';
    update public.pc_servers set assigned_email = null where server_key = 'key-a-admin';
    update public.pc_servers set assigned_email = 'Admin@A.example' where server_key = 'key-a-admin';
    update public.pc_servers set status = 'idle', current_batch_id = null, current_family_id = null,
        current_user_id = null, current_stage = null, last_error = null, progress = 0, total_items = 0,
        completed_items = 0, failed_items = 0, updated_at = now() where server_key = 'key-a-worker';
    update public.pc_servers set enabled = true where server_key = 'key-a-worker';
    -- another family's PC cannot be touched or taken over
    assert tests.row_count($q$update public.pc_servers set server_name = 'x' where server_key = 'key-b'$q$) = 0;
    assert tests.row_count($q$delete from public.pc_servers where server_key = 'key-b'$q$) = 0;
    perform tests.expect_error(
        $q$insert into public.pc_servers (server_key, server_name) values ('key-b', 'mine')
           on conflict (server_key) do update set server_name = excluded.server_name$q$, '42501');
    perform tests.expect_error(
        format($q$insert into public.pc_servers (server_key, family_id) values ('key-new', %L)$q$, c.fam_b), '42501');
    perform tests.logout();
    assert (select server_name from public.pc_servers where server_key = 'key-b') = 'PC key-b';
    assert (select assigned_email from public.pc_servers where server_key = 'key-a-admin') = 'admin@a.example';
end $$;

-- a plain member neither sees nor registers PCs
do $$
declare c ctx;
begin
    select * into c from ctx;
    perform tests.login(c.member_a);
    assert (select count(*) from public.pc_servers) = 0, 'member sees no PCs';
    perform tests.expect_error(
        $q$insert into public.pc_servers (server_key, server_name, assigned_email) values ('key-m', 'm', 'member@a.example')$q$,
        '42501');
    perform tests.logout();
end $$;

-- the worker account: own row only; heartbeat; registration upsert on its key; no moving
do $$
declare c ctx;
begin
    select * into c from ctx;
    perform tests.login(c.worker_a);
    assert (select count(*) from public.pc_servers) = 1, 'worker sees its own row';
    assert (select server_key from public.pc_servers) = 'key-a-worker';
    -- heartbeat
    assert tests.row_count($q$update public.pc_servers set hostname = 'w-host', local_ip = '10.0.0.9', os_type = 'linux',
        app_version = 'pc-dev-1', status = 'idle', last_heartbeat_at = now(), updated_at = now()
        where server_key = 'key-a-worker'$q$) = 1;
    -- registration with the assigned key: the update path of the upsert
    insert into public.pc_servers (server_key, server_name, server_role, assigned_email, hostname, enabled, status,
                                   last_heartbeat_at, updated_at)
    values ('key-a-worker', 'Worker PC', 'worker', 'worker@a.example', 'w-host', true, 'idle', now(), now())
    on conflict (server_key) do update set server_name = excluded.server_name, hostname = excluded.hostname,
        enabled = excluded.enabled, status = excluded.status, last_heartbeat_at = excluded.last_heartbeat_at;
    -- cannot re-assign, move or delete
    perform tests.expect_error(
        $q$update public.pc_servers set assigned_email = 'someone@x.example' where server_key = 'key-a-worker'$q$, '42501');
    perform tests.expect_error(
        format($q$update public.pc_servers set family_id = %L where server_key = 'key-a-worker'$q$, c.fam_b), '42501');
    assert tests.row_count($q$delete from public.pc_servers where server_key = 'key-a-worker'$q$) = 0;
    -- cannot create a new PC row for itself (that would give access to a family)
    perform tests.expect_error(
        format($q$insert into public.pc_servers (server_key, family_id, assigned_email) values ('key-w2', %L, 'worker@a.example')$q$,
               c.fam_b), '42501');
    perform tests.expect_error(
        $q$insert into public.pc_servers (server_key, assigned_email) values ('key-w3', 'worker@a.example')$q$, '42501');
    perform tests.logout();
    assert (select server_name from public.pc_servers where server_key = 'key-a-worker') = 'Worker PC';
    assert not exists (select 1 from public.pc_servers where server_key in ('key-w2', 'key-w3'));
end $$;

-- the worker works on the served family's media and storage total, nothing else
do $$
declare c ctx;
declare v_item uuid;
declare v_other uuid;
begin
    select * into c from ctx;
    v_item := tests.add_pending(c.fam_a, c.admin_a, 'batch-1', 'clip1');
    v_other := tests.add_pending(c.fam_b, c.admin_b, 'batch-9', 'clipb');
    perform tests.login(c.worker_a);
    assert (select count(*) from public.media_items) = 1, 'worker sees the served family''s items';
    -- the metadata writer's upsertVideo with existingRowId, then the storage total
    assert tests.row_count(format($q$update public.media_items set processing_source = 'pc', hls_master_key = 'h',
        cloud_raw_key = 'c', cloud_raw_bytes = 10 where id = %L and family_id = %L$q$, v_item, c.fam_a)) = 1;
    assert tests.row_count(format($q$update public.families set storage_bytes = 99, storage_updated_at = now()
        where id = %L$q$, c.fam_a)) = 1;
    assert tests.row_count(format($q$update public.media_items set title = 'x' where id = %L$q$, v_other)) = 0;
    -- the boot query finds no family for the worker (server-only)
    assert not exists (select 1 from public.family_members m join public.families f on f.id = m.family_id
                       where m.user_id = c.worker_a and f.group_type <> 'server');
    perform tests.logout();
    assert (select storage_bytes from public.families where id = c.fam_a) = 99;
    -- once unassigned, the access is gone
    update public.pc_servers set assigned_email = null where server_key = 'key-a-worker';
    perform tests.login(c.worker_a);
    assert (select count(*) from public.media_items) = 0, 'no access without the assignment';
    assert (select count(*) from public.pc_servers) = 0;
    perform tests.logout();
end $$;
