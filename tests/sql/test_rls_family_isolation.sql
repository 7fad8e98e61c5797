-- Row-level security: a member reads and writes only their families' rows; anon sees nothing.
\o /dev/null

create temporary table ctx as
select tests.new_user('alice@a.example') as alice,   -- owner of family A
       tests.new_user('amy@a.example')   as amy,     -- member of A
       tests.new_user('bob@b.example')   as bob,     -- owner of family B
       tests.new_user('eve@x.example')   as eve;     -- nobody's member
alter table ctx add column fam_a uuid, add column fam_b uuid, add column item_a uuid, add column item_b uuid;
update ctx set fam_a = tests.new_family(alice, 'Family A'), fam_b = tests.new_family(bob, 'Family B');
select tests.add_member(fam_a, amy, 'member') from ctx;
insert into public.media_items (family_id, user_id, title, storage_key)
select fam_a, alice, 'a-video', 'tavlo/a/raw/1.mp4' from ctx;
insert into public.media_items (family_id, user_id, title, storage_key)
select fam_b, bob, 'b-video', 'tavlo/b/raw/1.mp4' from ctx;
update ctx set item_a = (select id from public.media_items where title = 'a-video'),
               item_b = (select id from public.media_items where title = 'b-video');
insert into public.profiles (user_id, display_name) select alice, 'Alice' from ctx;
insert into public.profiles (user_id, display_name) select amy, 'Amy' from ctx;
insert into public.profiles (user_id, display_name) select bob, 'Bob' from ctx;
grant select on ctx to public;

-- owner membership was made by the families trigger
do $$
declare c ctx;
begin
    select * into c from ctx;
    assert (select role from public.family_members where family_id = c.fam_a and user_id = c.alice) = 'owner';
end $$;

-- media_items: each family sees its own rows only
do $$
declare c ctx;
begin
    select * into c from ctx;
    perform tests.login(c.alice);
    assert (select count(*) from public.media_items) = 1, 'alice sees one row';
    assert (select family_id from public.media_items) = c.fam_a, 'alice sees family A';
    perform tests.login(c.amy);
    assert (select count(*) from public.media_items) = 1 and (select id from public.media_items) = c.item_a,
        'amy (member) sees A';
    perform tests.login(c.bob);
    assert (select count(*) from public.media_items) = 1 and (select id from public.media_items) = c.item_b,
        'bob sees B only';
    perform tests.login(c.eve);
    assert (select count(*) from public.media_items) = 0, 'eve sees nothing';
    perform tests.logout();
end $$;

-- writes across families are refused or touch nothing
do $$
declare c ctx;
begin
    select * into c from ctx;
    perform tests.login(c.amy);
    perform tests.expect_error(format($q$insert into public.media_items (family_id, title) values (%L, 'x')$q$, c.fam_b),
                               '42501', '%row-level security%');
    assert tests.row_count(format($q$update public.media_items set title = 'hacked' where id = %L$q$, c.item_b)) = 0;
    assert tests.row_count(format($q$delete from public.media_items where id = %L$q$, c.item_b)) = 0;
    -- moving an own row into another family is refused
    perform tests.expect_error(format($q$update public.media_items set family_id = %L where id = %L$q$, c.fam_b, c.item_a),
                               '42501');
    -- own family: insert, upsert on storage_key, update, delete work
    insert into public.media_items (family_id, user_id, title, storage_key)
        values (c.fam_a, c.amy, 'amy-1', 'tavlo/a/raw/amy.mp4');
    insert into public.media_items (family_id, user_id, title, storage_key)
        values (c.fam_a, c.amy, 'amy-1b', 'tavlo/a/raw/amy.mp4')
        on conflict (storage_key) do update set title = excluded.title;
    assert (select title from public.media_items where storage_key = 'tavlo/a/raw/amy.mp4') = 'amy-1b',
        'upsert keyed on storage_key updates';
    assert tests.row_count($q$delete from public.media_items where storage_key = 'tavlo/a/raw/amy.mp4'$q$) = 1;
    perform tests.logout();
end $$;

do $$
declare c ctx;
begin
    select * into c from ctx;
    assert (select title from public.media_items where id = c.item_b) = 'b-video', 'B row untouched';
end $$;

-- families and memberships: the boot query and visibility
do $$
declare c ctx;
declare v_family uuid;
begin
    select * into c from ctx;
    perform tests.login(c.amy);
    select m.family_id into v_family
      from public.family_members m join public.families f on f.id = m.family_id
     where m.user_id = c.amy and f.group_type <> 'server'
     order by m.created_at desc limit 1;
    assert v_family = c.fam_a, 'boot family of amy';
    assert (select count(*) from public.families) = 1, 'amy sees her family only';
    assert (select count(*) from public.family_members) = 2, 'amy sees A''s two members';
    assert not exists (select 1 from public.family_members where family_id = c.fam_b);
    -- profiles: co-members yes, strangers no
    assert exists (select 1 from public.profiles where user_id = c.alice), 'co-member profile visible';
    assert not exists (select 1 from public.profiles where user_id = c.bob), 'stranger profile hidden';
    -- a member cannot rename the family or make herself admin
    perform tests.expect_error(format($q$update public.families set name = 'mine' where id = %L$q$, c.fam_a), '42501');
    perform tests.expect_error(format($q$update public.family_members set role = 'admin' where user_id = %L$q$, c.amy),
                               '42501');
    perform tests.expect_error(format($q$update public.families set group_type = 'server' where id = %L$q$, c.fam_a),
                               '42501');
    -- but she may write the storage total
    update public.families set storage_bytes = 1234, storage_updated_at = now() where id = c.fam_a;
    -- and cannot add strangers to the family
    perform tests.expect_error(
        format($q$insert into public.family_members (family_id, user_id, role) values (%L, %L, 'member')$q$, c.fam_a, c.eve),
        '42501');
    perform tests.login(c.bob);
    assert (select count(*) from public.families) = 1 and (select id from public.families) = c.fam_b;
    assert tests.row_count(format($q$update public.families set storage_bytes = 0 where id = %L$q$, c.fam_a)) = 0;
    perform tests.logout();
    assert (select storage_bytes from public.families where id = c.fam_a) = 1234;
end $$;

-- the owner renames and administers
do $$
declare c ctx;
begin
    select * into c from ctx;
    perform tests.login(c.alice);
    update public.families set name = 'Family A2' where id = c.fam_a;
    update public.family_members set role = 'admin' where family_id = c.fam_a and user_id = c.amy;
    update public.family_members set role = 'member' where family_id = c.fam_a and user_id = c.amy;
    perform tests.logout();
    assert (select name from public.families where id = c.fam_a) = 'Family A2';
end $$;

-- a user creates a family (phone app) and becomes its owner member; server groups are not theirs
do $$
declare c ctx;
declare v_id uuid;
begin
    select * into c from ctx;
    perform tests.login(c.eve);
    insert into public.families (name, owner_user_id) values ('Eve family', c.eve) returning id into v_id;
    assert (select owner_email from public.families where id = v_id) = 'eve@x.example', 'owner_email filled';
    assert exists (select 1 from public.family_members where family_id = v_id and user_id = c.eve and role = 'owner');
    perform tests.expect_error(
        format($q$insert into public.families (name, owner_user_id) values ('x', %L)$q$, c.alice), '42501');
    perform tests.expect_error(
        format($q$insert into public.families (name, owner_user_id, group_type) values ('x', %L, 'server')$q$, c.eve),
        '42501');
    perform tests.logout();
end $$;

-- anon sees nothing anywhere and cannot write
do $$
declare c ctx;
begin
    select * into c from ctx;
    perform tests.login_anon();
    assert (select count(*) from public.media_items) = 0;
    assert (select count(*) from public.families) = 0;
    assert (select count(*) from public.family_members) = 0;
    assert (select count(*) from public.family_invites) = 0;
    assert (select count(*) from public.profiles) = 0;
    assert (select count(*) from public.user_presence) = 0;
    assert (select count(*) from public.pc_servers) = 0;
    perform tests.expect_error(format($q$insert into public.media_items (family_id) values (%L)$q$, c.fam_a), '42501');
    perform tests.expect_error('select public.get_assigned_pc_server_key()', '42501');
    perform tests.logout();
end $$;

-- service_role bypasses RLS
do $$
begin
    perform tests.login_service();
    assert (select count(*) from public.media_items) = 2;
    perform tests.logout();
end $$;

-- profiles and presence: own rows only
do $$
declare c ctx;
begin
    select * into c from ctx;
    perform tests.login(c.amy);
    insert into public.profiles (user_id, email, provider, updated_at) values (c.amy, 'amy@a.example', 'email', now())
        on conflict (user_id) do update set email = excluded.email, provider = excluded.provider;
    assert (select display_name from public.profiles where user_id = c.amy) = 'Amy', 'name kept by upsert';
    perform tests.expect_error(format($q$insert into public.profiles (user_id) values (%L)$q$, c.eve), '42501');
    assert tests.row_count(format($q$update public.profiles set display_name = 'x' where user_id = %L$q$, c.alice)) = 0;
    -- presence upsert keyed on the primary key
    insert into public.user_presence (user_id, family_id, email, is_online, last_seen_at, last_login_at,
                                      last_activity_at, updated_at)
        values (c.amy, c.fam_a, 'amy@a.example', true, now(), now(), now(), now())
        on conflict (user_id) do update set is_online = excluded.is_online;
    insert into public.user_presence (user_id, family_id, email, is_online)
        values (c.amy, c.fam_a, 'amy@a.example', true)
        on conflict (user_id) do update set is_online = excluded.is_online;
    perform tests.expect_error(
        format($q$insert into public.user_presence (user_id, family_id) values (%L, %L)$q$, c.alice, c.fam_a), '42501');
    perform tests.expect_error(
        format($q$insert into public.user_presence (user_id, family_id) values (%L, %L)$q$, c.eve, c.fam_b), '42501');
    perform tests.login(c.alice);
    assert exists (select 1 from public.user_presence where user_id = c.amy), 'family sees presence';
    perform tests.login(c.bob);
    assert not exists (select 1 from public.user_presence where user_id = c.amy), 'other family does not';
    perform tests.logout();
end $$;
