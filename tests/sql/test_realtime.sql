-- Change feed: row triggers NOTIFY 'tavlo_realtime' with the Supabase-like payload; payloads
-- above the NOTIFY limit are reduced and flagged "truncated".
\o /dev/null

create temporary table ctx as select tests.new_user('owner@a.example') as owner_a;
alter table ctx add column fam_a uuid;
update ctx set fam_a = tests.new_family(owner_a, 'A');
grant select on ctx to public;

-- Waits for and returns the notifications on the dblink connection 'l' (payloads as jsonb).
create function pg_temp.drain(p_expect integer) returns jsonb[]
language plpgsql as $$
declare
    v_out jsonb[] := array[]::jsonb[];
    v_n record;
    i integer := 0;
begin
    loop
        for v_n in select * from dblink_get_notify('l') loop
            assert v_n.notify_name = 'tavlo_realtime', 'channel name';
            assert octet_length(v_n.extra) <= 8000, 'payload fits NOTIFY';
            v_out := v_out || v_n.extra::jsonb;
        end loop;
        exit when coalesce(array_length(v_out, 1), 0) >= p_expect or i >= 100;
        perform pg_sleep(0.05);
        i := i + 1;
    end loop;
    return v_out;
end $$;

select dblink_connect('l', tests.connstr());
select dblink_exec('l', 'listen tavlo_realtime');

-- the payload builder on its own
do $$
declare v jsonb;
begin
    v := localcloud.realtime_payload('public', 'media_items', 'INSERT', '{"id":"1","title":"t"}', null, array['id'])::jsonb;
    assert v ->> 'schema' = 'public' and v ->> 'table' = 'media_items' and v ->> 'type' = 'INSERT';
    assert v ->> 'commit_timestamp' ~ '^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$', 'timestamp form: ' || (v ->> 'commit_timestamp');
    assert v -> 'record' = '{"id":"1","title":"t"}'::jsonb and not v ? 'old_record' and not v ? 'truncated';
    -- too big: small values and the key are kept
    v := localcloud.realtime_payload('public', 'media_items', 'UPDATE',
            jsonb_build_object('id', 'k', 'title', 'small', 'big', repeat('x', 9000)),
            jsonb_build_object('id', 'k', 'title', 'old', 'big', repeat('y', 9000)), array['id'])::jsonb;
    assert (v ->> 'truncated')::boolean and v -> 'record' = '{"id":"k","title":"small"}'::jsonb
       and v -> 'old_record' = '{"id":"k","title":"old"}'::jsonb, 'reduced: ' || v::text;
    -- still too big with only small values: the key alone
    v := localcloud.realtime_payload('public', 't', 'INSERT',
            (select jsonb_object_agg('c' || g, repeat('z', 200)) from generate_series(1, 60) g) || '{"id":7}'::jsonb,
            null, array['id'])::jsonb;
    assert (v ->> 'truncated')::boolean and v -> 'record' = '{"id":7}'::jsonb, 'key only: ' || left(v::text, 300);
    assert localcloud.realtime_pk_columns('public.media_items') = array['id'];
end $$;

-- INSERT
insert into public.media_items (id, family_id, title, storage_key)
select '00000000-0000-0000-0000-0000000000a1', fam_a, 'first', 'tavlo/a/raw/rt1.mp4' from ctx;

do $$
declare v jsonb[] := pg_temp.drain(1);
declare c ctx;
begin
    select * into c from ctx;
    assert array_length(v, 1) = 1, 'one notification: ' || v::text;
    assert v[1] ->> 'type' = 'INSERT' and v[1] ->> 'table' = 'media_items' and v[1] ->> 'schema' = 'public';
    assert v[1] -> 'record' ->> 'id' = '00000000-0000-0000-0000-0000000000a1';
    assert (v[1] -> 'record' ->> 'family_id')::uuid = c.fam_a, 'family_id present for filters';
    assert v[1] -> 'record' ->> 'title' = 'first' and v[1] -> 'record' ? 'pc_process_recipe';
    assert not v[1] ? 'old_record' and not v[1] ? 'truncated';
end $$;

-- UPDATE: new and full old row
update public.media_items set title = 'second' where id = '00000000-0000-0000-0000-0000000000a1';

do $$
declare v jsonb[] := pg_temp.drain(1);
begin
    assert array_length(v, 1) = 1;
    assert v[1] ->> 'type' = 'UPDATE';
    assert v[1] -> 'record' ->> 'title' = 'second' and v[1] -> 'old_record' ->> 'title' = 'first';
    assert v[1] -> 'old_record' ? 'family_id';
end $$;

-- a rolled-back change sends nothing; a huge row is sent reduced
do $$
begin
    begin
        update public.media_items set title = 'never' where id = '00000000-0000-0000-0000-0000000000a1';
        raise exception 'roll back';
    exception when raise_exception then
        null;
    end;
end $$;

update public.media_items
   set pc_process_recipe = jsonb_build_object('filter', repeat('f', 12000)), title = 'huge'
 where id = '00000000-0000-0000-0000-0000000000a1';

do $$
declare v jsonb[] := pg_temp.drain(1);
begin
    assert array_length(v, 1) = 1, 'only the committed change: ' || array_length(v, 1);
    assert v[1] ->> 'type' = 'UPDATE' and (v[1] ->> 'truncated')::boolean, 'truncated flag';
    assert v[1] -> 'record' ->> 'id' = '00000000-0000-0000-0000-0000000000a1', 'key kept';
    assert v[1] -> 'record' ->> 'title' = 'huge' and v[1] -> 'record' ? 'family_id', 'small values kept';
    assert not (v[1] -> 'record' ? 'pc_process_recipe'), 'the big value dropped';
end $$;

-- DELETE: the old row
delete from public.media_items where id = '00000000-0000-0000-0000-0000000000a1';

do $$
declare v jsonb[] := pg_temp.drain(1);
begin
    assert array_length(v, 1) = 1 and v[1] ->> 'type' = 'DELETE';
    assert not v[1] ? 'record' and v[1] -> 'old_record' ->> 'id' = '00000000-0000-0000-0000-0000000000a1';
    assert v[1] -> 'old_record' ? 'family_id';
end $$;

-- pc_servers changes are published too, also when made by a request role
select tests.new_server(fam_a, 'RT-KEY', 'owner@a.example') from ctx;
do $$
declare c ctx;
begin
    select * into c from ctx;
    perform tests.login(c.owner_a);
    update public.pc_servers set last_heartbeat_at = now() where server_key = 'RT-KEY';
    perform tests.logout();
end $$;

do $$
declare v jsonb[] := pg_temp.drain(2);
begin
    assert array_length(v, 1) = 2;
    assert v[1] ->> 'table' = 'pc_servers' and v[1] ->> 'type' = 'INSERT' and v[1] -> 'record' ->> 'server_key' = 'RT-KEY';
    assert v[2] ->> 'type' = 'UPDATE';
end $$;

select dblink_disconnect('l');
