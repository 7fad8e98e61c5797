-- Two PCs claiming at the same time never get the same job (FOR UPDATE SKIP LOCKED), and a
-- claim does not wait for another PC's open claim transaction.
\o /dev/null

create temporary table ctx as
select tests.new_user('owner@a.example') as owner_a,
       tests.new_user('pc1@a.example')   as pc1,
       tests.new_user('pc2@a.example')   as pc2,
       tests.new_user('pc3@a.example')   as pc3;
alter table ctx add column fam_a uuid;
update ctx set fam_a = tests.new_family(owner_a, 'A');
select tests.new_server(fam_a, 'PC1', 'pc1@a.example'), tests.new_server(fam_a, 'PC2', 'pc2@a.example'),
       tests.new_server(fam_a, 'PC3', 'pc3@a.example') from ctx;
-- one upload batch of 10 jobs
select tests.add_pending(fam_a, owner_a, 'BIG', 'job' || lpad(g::text, 2, '0'), now() - interval '1 hour' + g * interval '1 second')
from ctx, generate_series(1, 10) g;
create table claims (session text, job_id uuid);
grant select on ctx to public;

-- Session "a" claims 4 jobs in a transaction it keeps open.
do $$
declare c ctx;
begin
    select * into c from ctx;
    perform dblink_connect('a', tests.connstr());
    perform dblink_exec('a', 'begin');
    perform dblink_exec('a', 'set local role authenticated');
    perform dblink_exec('a', format($q$set local "request.jwt.claims" = %L$q$,
        json_build_object('sub', c.pc1, 'email', 'pc1@a.example', 'role', 'authenticated')::text));
    insert into claims
    select 'a', (e ->> 'id')::uuid
    from dblink('a', $q$select public.claim_next_pc_media_job('PC1', 4)::text$q$) as t(j text),
         jsonb_array_elements(t.j::jsonb) e;
    assert (select count(*) from claims where session = 'a') = 4, 'session a claimed 4';
end $$;

-- Meanwhile this session claims with another PC: no waiting, other rows.
do $$
declare c ctx;
declare v jsonb;
begin
    select * into c from ctx;
    perform set_config('lock_timeout', '3s', true);
    perform tests.login(c.pc2);
    v := public.claim_next_pc_media_job('PC2', 4);
    perform tests.logout();
    insert into claims select 'b', (e ->> 'id')::uuid from jsonb_array_elements(v) e;
    assert (select count(*) from claims where session = 'b') = 4, 'session b claimed 4 while a was open';
    assert not exists (select job_id from claims where session = 'a'
                       intersect select job_id from claims where session = 'b'), 'no job claimed twice';
end $$;

-- A third PC in a second open transaction takes what is left.
do $$
declare c ctx;
begin
    select * into c from ctx;
    perform dblink_connect('c', tests.connstr());
    perform dblink_exec('c', 'begin');
    perform dblink_exec('c', 'set local role authenticated');
    perform dblink_exec('c', 'set local lock_timeout = ''3s''');
    perform dblink_exec('c', format($q$set local "request.jwt.claims" = %L$q$,
        json_build_object('sub', c.pc3, 'email', 'pc3@a.example', 'role', 'authenticated')::text));
    insert into claims
    select 'c', (e ->> 'id')::uuid
    from dblink('c', $q$select public.claim_next_pc_media_job('PC3', 10)::text$q$) as t(j text),
         jsonb_array_elements(t.j::jsonb) e;
    assert (select count(*) from claims where session = 'c') = 2, 'session c got the last 2';
    perform dblink_exec('c', 'commit');
    perform dblink_exec('a', 'commit');
    perform dblink_disconnect('c');
    perform dblink_disconnect('a');
end $$;

-- After all commits: every job claimed exactly once, by the PC that received it.
do $$
begin
    assert (select count(distinct job_id) from claims) = 10 and (select count(*) from claims) = 10, 'all 10, once each';
    assert (select count(*) from public.media_items m join claims c on c.job_id = m.id
            where m.pc_claim_status = 'claimed'
              and m.pc_claimed_by = case c.session when 'a' then 'PC1' when 'b' then 'PC2' else 'PC3' end) = 10,
        'each row is held by the PC that got it';
    assert not exists (select 1 from public.media_items where pc_claim_status = 'pending');
end $$;

-- A rolled-back claim leaves its jobs claimable.
do $$
declare c ctx;
begin
    select * into c from ctx;
    perform tests.login(c.pc1);
    assert public.release_pc_claimed_media_jobs('PC1') = 4;
    perform tests.logout();
end $$;

do $$
declare c ctx;
declare v_n integer;
begin
    select * into c from ctx;
    perform dblink_connect('d', tests.connstr());
    perform dblink_exec('d', 'begin');
    perform dblink_exec('d', 'set local role authenticated');
    perform dblink_exec('d', format($q$set local "request.jwt.claims" = %L$q$,
        json_build_object('sub', c.pc1, 'email', 'pc1@a.example', 'role', 'authenticated')::text));
    select jsonb_array_length(t.j::jsonb) into v_n
    from dblink('d', $q$select public.claim_next_pc_media_job('PC1')::text$q$) as t(j text);
    assert v_n = 4;
    perform dblink_exec('d', 'rollback');
    perform dblink_disconnect('d');
    assert (select count(*) from public.media_items where pc_claim_status = 'pending') = 4, 'rollback keeps them pending';
end $$;
