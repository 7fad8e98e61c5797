-- The server-job protocol: batches, claims, finishing, retries, stale claims,
-- job lists and releasing.
\o /dev/null

create temporary table ctx as
select tests.new_user('owner@a.example')  as owner_a,
       tests.new_user('worker1@a.example') as w1,
       tests.new_user('worker2@a.example') as w2,
       tests.new_user('owner@b.example')  as owner_b;
alter table ctx add column fam_a uuid, add column fam_b uuid;
update ctx set fam_a = tests.new_family(owner_a, 'A'), fam_b = tests.new_family(owner_b, 'B');
select tests.new_server(fam_a, 'K1', 'worker1@a.example'), tests.new_server(fam_a, 'K2', 'worker2@a.example') from ctx;
grant select on ctx to public;

-- jobs: batch X (3, oldest), batch Y (2), and rows that are not claimable
do $$
declare c ctx;
declare t timestamptz := now() - interval '1 hour';
declare v_id uuid;
begin
    select * into c from ctx;
    perform tests.add_pending(c.fam_a, c.owner_a, 'X', 'x1', t + interval '1 min');
    perform tests.add_pending(c.fam_a, c.owner_a, 'X', 'x2', t + interval '2 min');
    perform tests.add_pending(c.fam_a, c.owner_a, 'Y', 'y1', t + interval '3 min');
    perform tests.add_pending(c.fam_a, c.owner_a, 'X', 'x3', t + interval '4 min');
    perform tests.add_pending(c.fam_a, c.owner_a, 'Y', 'y2', t + interval '5 min');
    -- not uploaded yet, no key, original deleted, already processed, other family
    v_id := tests.add_pending(c.fam_a, c.owner_a, 'Z', 'z-not-uploaded', t);
    update public.media_items set original_raw_uploaded = false where id = v_id;
    v_id := tests.add_pending(c.fam_a, c.owner_a, 'Z', 'z-no-key', t);
    update public.media_items set original_raw_key = '' where id = v_id;
    v_id := tests.add_pending(c.fam_a, c.owner_a, 'Z', 'z-deleted', t);
    update public.media_items set original_raw_deleted = true where id = v_id;
    insert into public.media_items (family_id, title, storage_key, processing_source)
        values (c.fam_a, 'done-by-pc', 'tavlo/a/raw/pc.mp4', 'pc');
    perform tests.add_pending(c.fam_b, c.owner_b, 'X', 'b1', t);
    assert (select pc_claim_status from public.media_items where title = 'x1') = 'pending', 'insert trigger: pending';
    assert (select pc_claim_status from public.media_items where title = 'done-by-pc') is null;
end $$;

-- first claim: the oldest batch, whole, oldest first, with the keys the intake reads
do $$
declare c ctx;
declare v jsonb;
declare v_srv public.pc_servers;
begin
    select * into c from ctx;
    perform tests.login(c.w1);
    v := public.claim_next_pc_media_job('K1');
    perform tests.logout();
    assert jsonb_array_length(v) = 3, 'batch X has 3 claimable jobs: ' || v::text;
    assert (select array_agg(e ->> 'title' order by o) from jsonb_array_elements(v) with ordinality as a(e, o))
           = array['x1', 'x2', 'x3'], 'oldest first';
    assert v -> 0 ? 'id' and v -> 0 ? 'family_id' and v -> 0 ? 'original_raw_key' and v -> 0 ? 'storage_key'
       and v -> 0 ? 'original_raw_name' and v -> 0 ? 'title' and v -> 0 ? 'user_id'
       and v -> 0 ? 'created_by' and v -> 0 ? 'pc_process_recipe' and v -> 0 ? 'taken_at', 'row keys';
    assert jsonb_typeof(v -> 0 -> 'pc_process_recipe') = 'object';
    assert (v -> 0 ->> 'family_id')::uuid = c.fam_a and (v -> 0 ->> 'user_id')::uuid = c.owner_a;
    assert (v -> 0 ->> 'pc_claim_status') = 'claimed' and (v -> 0 ->> 'pc_claimed_by') = 'K1';
    assert (select count(*) from public.media_items where pc_claimed_by = 'K1' and pc_claim_status = 'claimed'
              and pc_claimed_at is not null and pc_last_claimed_by = 'K1') = 3;
    select * into v_srv from public.pc_servers where server_key = 'K1';
    assert v_srv.status = 'processing' and v_srv.current_batch_id = 'X' and v_srv.total_items = 3
       and v_srv.completed_items = 0 and v_srv.failed_items = 0 and v_srv.current_family_id = c.fam_a
       and v_srv.current_user_id = c.owner_a and v_srv.last_started_at is not null
       and v_srv.last_job_activity_at is not null, 'server batch columns';
end $$;

-- second server: the next batch; then nothing is left
do $$
declare c ctx;
declare v jsonb;
begin
    select * into c from ctx;
    perform tests.login(c.w2);
    v := public.claim_next_pc_media_job('K2');
    assert (select array_agg(e ->> 'title') from jsonb_array_elements(v) e) = array['y1', 'y2'], v::text;
    assert public.claim_next_pc_media_job('K2') = '[]'::jsonb, 'nothing left';
    perform tests.login(c.w1);
    assert public.claim_next_pc_media_job('K1') = '[]'::jsonb, 'nothing left for K1 either';
    perform tests.logout();
    -- K1 still holds its batch: claiming nothing did not end it
    assert (select status from public.pc_servers where server_key = 'K1') = 'processing';
end $$;

-- listing the held jobs
do $$
declare c ctx;
declare v jsonb;
begin
    select * into c from ctx;
    perform tests.login(c.w1);
    v := public.list_pc_claimed_media_jobs('K1');
    assert jsonb_array_length(v) = 3;
    assert v -> 0 ? 'title' and v -> 0 ? 'original_raw_name' and v -> 0 ? 'pc_claim_status'
       and v -> 0 ? 'upload_batch_id' and v -> 0 ? 'family_id' and v -> 0 ? 'pc_attempt_count'
       and v -> 0 ? 'pc_last_error' and v -> 0 ? 'pc_claimed_at' and v -> 0 ? 'created_at'
       and v -> 0 ? 'original_raw_bytes', 'job list keys';
    perform tests.logout();
end $$;

-- finishing: success, then failures up to the limit
do $$
declare c ctx;
declare v_x1 uuid; v_x2 uuid; v_x3 uuid;
declare v_srv public.pc_servers;
declare v_row public.media_items;
begin
    select * into c from ctx;
    select id into v_x1 from public.media_items where title = 'x1';
    select id into v_x2 from public.media_items where title = 'x2';
    select id into v_x3 from public.media_items where title = 'x3';
    perform tests.login(c.w1);
    perform public.finish_pc_media_job('K1', v_x1::text, true, '');
    perform public.finish_pc_media_job('K1', v_x2::text, false, repeat('e', 2000));
    perform tests.logout();

    select * into v_row from public.media_items where id = v_x1;
    assert v_row.pc_claim_status = 'done' and v_row.pc_claimed_by is null and v_row.pc_claimed_at is null
       and v_row.pc_finished_at is not null and v_row.pc_last_claimed_by = 'K1' and v_row.pc_last_error is null,
       'success: done, claim cleared';
    select * into v_row from public.media_items where id = v_x2;
    assert v_row.pc_claim_status = 'pending' and v_row.pc_attempt_count = 1 and length(v_row.pc_last_error) = 1500
       and v_row.pc_claimed_by is null, 'failure: pending again, attempt counted, error cut to 1500';
    select * into v_srv from public.pc_servers where server_key = 'K1';
    assert v_srv.completed_items = 1 and v_srv.failed_items = 1 and v_srv.status = 'processing'
       and abs(v_srv.progress - 2.0 / 3) < 1e-9 and v_srv.last_error like 'x2 · eee%', 'server counters';

    -- the failed job is claimable again at once (oldest pending of batch X)
    perform tests.login(c.w1);
    assert (select array_agg(e ->> 'title') from jsonb_array_elements(public.claim_next_pc_media_job('K1')) e)
           = array['x2'], 'retry claimed';
    perform public.finish_pc_media_job('K1', v_x3::text, true, '');
    perform public.finish_pc_media_job('K1', v_x2::text, false, 'second');
    perform tests.logout();
    select * into v_srv from public.pc_servers where server_key = 'K1';
    assert v_srv.status = 'idle' and v_srv.current_batch_id is null and v_srv.current_stage is null
       and v_srv.last_completed_at is not null, 'batch ended when nothing is held: ' || row_to_json(v_srv)::text;
    assert v_srv.last_error like 'x2 · second', 'last error kept';

    perform tests.login(c.w1);
    assert jsonb_array_length(public.claim_next_pc_media_job('K1')) = 1;
    assert (select last_error from public.pc_servers where server_key = 'K1') is null, 'a new batch clears last_error';
    perform public.finish_pc_media_job('K1', v_x2::text, false, 'third');
    assert public.claim_next_pc_media_job('K1') = '[]'::jsonb, 'failed jobs are not claimed';
    perform tests.logout();
    select * into v_row from public.media_items where id = v_x2;
    assert v_row.pc_claim_status = 'failed' and v_row.pc_attempt_count = 3 and v_row.pc_last_error = 'third'
       and v_row.pc_finished_at is not null, 'failed at the attempt limit';

    -- a blank error text still records something
    perform tests.login(c.w2);
    perform public.finish_pc_media_job('K2', (select id from public.media_items where title = 'y1')::text, false, '   ');
    perform tests.logout();
    assert (select pc_last_error from public.media_items where title = 'y1') = 'unknown error';
end $$;

-- job lists by mode
do $$
declare c ctx;
begin
    select * into c from ctx;
    perform tests.login(c.w1);
    assert (select array_agg(e ->> 'title' order by e ->> 'title') from jsonb_array_elements(
            public.list_pc_server_media_jobs('K1', 'all', 100)) e) = array['x1', 'x2', 'x3'], 'all';
    assert (select array_agg(e ->> 'title') from jsonb_array_elements(
            public.list_pc_server_media_jobs('K1', 'failed', 100)) e) = array['x2'], 'failed';
    assert (select array_agg(e ->> 'title' order by e ->> 'title') from jsonb_array_elements(
            public.list_pc_server_media_jobs('K1', 'done', 100)) e) = array['x1', 'x3'], 'done';
    assert jsonb_array_length(public.list_pc_server_media_jobs('K1', 'all', 1)) = 1, 'limit';
    assert jsonb_array_length(public.list_pc_server_media_jobs('K1', 'bogus', 100)) = 3, 'unknown mode = all';
    assert jsonb_array_length(public.list_pc_server_media_jobs('K1')) = 3, 'defaults';
    perform tests.login(c.w2);
    assert (select array_agg(e ->> 'title') from jsonb_array_elements(
            public.list_pc_server_media_jobs('K2', 'retry', 100)) e) = array['y1'], 'retry';
    assert (select array_agg(e ->> 'title') from jsonb_array_elements(
            public.list_pc_server_media_jobs('K2', 'claimed', 100)) e) = array['y2'], 'claimed';
    -- the family's whole waiting queue, including rows not claimable yet
    assert (select array_agg(e ->> 'title' order by e ->> 'title') from jsonb_array_elements(
            public.list_pc_server_media_jobs('K2', 'pending', 100)) e)
           = array['y1', 'z-deleted', 'z-no-key', 'z-not-uploaded'], 'the family''s queue';
    perform tests.logout();
end $$;

-- releasing: held jobs go back to pending without an attempt; the server's batch ends
do $$
declare c ctx;
begin
    select * into c from ctx;
    perform tests.login(c.w2);
    assert public.release_pc_claimed_media_jobs('K2') = 1;
    assert public.release_pc_claimed_media_jobs('K2') = 0;
    perform tests.logout();
    assert (select pc_claim_status = 'pending' and pc_attempt_count = 0 and pc_claimed_by is null
            from public.media_items where title = 'y2');
    assert (select status = 'idle' and current_batch_id is null from public.pc_servers where server_key = 'K2');
end $$;

-- stale claims: reclaimed after the timeout when the holder made no progress; not otherwise
do $$
declare c ctx;
declare v jsonb;
begin
    select * into c from ctx;
    perform tests.login(c.w2);
    v := public.claim_next_pc_media_job('K2');   -- y1, y2
    perform tests.logout();
    assert jsonb_array_length(v) = 2;
    -- old claim but the holder is active: kept
    update public.media_items set pc_claimed_at = now() - interval '3 hours' where pc_claimed_by = 'K2';
    perform tests.login(c.w1);
    assert public.claim_next_pc_media_job('K1') = '[]'::jsonb, 'active holder keeps its claims';
    perform tests.logout();
    -- holder silent for longer than the timeout: reclaimed, counted as an attempt
    update public.pc_servers set last_job_activity_at = now() - interval '3 hours' where server_key = 'K2';
    perform tests.login(c.w1);
    v := public.claim_next_pc_media_job('K1');
    perform tests.logout();
    assert (select array_agg(e ->> 'title' order by e ->> 'title') from jsonb_array_elements(v) e) = array['y1', 'y2'],
        'stale claims reclaimed: ' || v::text;
    assert (select pc_attempt_count from public.media_items where title = 'y2') = 1, 'expiry counts an attempt';
    assert (select pc_attempt_count from public.media_items where title = 'y1') = 2;
    assert (select pc_last_error from public.media_items where title = 'y2') like 'claim expired%';
    -- the old holder's late failure report does not disturb the new claim
    perform tests.login(c.w2);
    perform public.finish_pc_media_job('K2', (select id from public.media_items where title = 'y2')::text, false, 'late');
    perform tests.logout();
    assert (select pc_claim_status = 'claimed' and pc_claimed_by = 'K1' from public.media_items where title = 'y2');
    -- but a late success report counts: the work is done
    perform tests.login(c.w2);
    perform public.finish_pc_media_job('K2', (select id from public.media_items where title = 'y2')::text, true, '');
    perform tests.logout();
    assert (select pc_claim_status from public.media_items where title = 'y2') = 'done';
    -- a stale claim at the attempt limit fails instead
    update public.media_items set pc_claimed_at = now() - interval '3 hours' where title = 'y1';
    update public.pc_servers set last_job_activity_at = now() - interval '3 hours' where server_key = 'K1';
    perform tests.login(c.w2);
    assert public.claim_next_pc_media_job('K2') = '[]'::jsonb;
    perform tests.logout();
    assert (select pc_claim_status = 'failed' and pc_attempt_count = 3 from public.media_items where title = 'y1');
end $$;

-- a disabled server, or an administrator's PC, claims nothing
do $$
declare c ctx;
begin
    select * into c from ctx;
    perform tests.add_pending(c.fam_a, c.owner_a, 'W', 'w1');
    update public.pc_servers set enabled = false where server_key = 'K1';
    perform tests.login(c.w1);
    assert public.claim_next_pc_media_job('K1') = '[]'::jsonb, 'disabled';
    perform tests.logout();
    update public.pc_servers set enabled = true, server_role = 'admin' where server_key = 'K1';
    perform tests.login(c.w1);
    assert public.claim_next_pc_media_job('K1') = '[]'::jsonb, 'an administrator''s PC takes no jobs';
    perform tests.logout();
    update public.pc_servers set server_role = 'worker' where server_key = 'K1';
    perform tests.login(c.w1);
    assert jsonb_array_length(public.claim_next_pc_media_job('K1', 1)) = 1, 'p_limit';
    perform tests.logout();
end $$;

-- job state follows processing_source: items processed by hand leave the queue
do $$
declare c ctx;
declare v_id uuid;
declare v_claimed uuid;
begin
    select * into c from ctx;
    v_id := tests.add_pending(c.fam_a, c.owner_a, 'H', 'by-hand');
    perform tests.login(c.owner_a);
    update public.media_items set processing_source = 'pc', hls_master_key = 'h' where id = v_id;
    perform tests.logout();
    assert (select pc_claim_status = 'done' and pc_finished_at is not null from public.media_items where id = v_id),
        'pending row processed by hand becomes done';
    -- asking for processing again makes it pending again
    update public.media_items set processing_source = 'original_raw_pending' where id = v_id;
    assert (select pc_claim_status = 'pending' and pc_attempt_count = 0 from public.media_items where id = v_id);
    -- a claimed row stays claimed when its item is saved; finish then completes it
    select id into v_claimed from public.media_items where title = 'w1';
    assert (select pc_claim_status from public.media_items where id = v_claimed) = 'claimed';
    update public.media_items set processing_source = 'pc' where id = v_claimed;
    assert (select pc_claim_status from public.media_items where id = v_claimed) = 'claimed';
    -- a failure reported after the row was saved keeps it done, with the error
    perform tests.login(c.w1);
    perform public.finish_pc_media_job('K1', v_claimed::text, false, 'storage total failed');
    perform tests.logout();
    assert (select pc_claim_status = 'done' and pc_last_error = 'storage total failed' and pc_attempt_count = 0
            from public.media_items where id = v_claimed);
    assert (select status from public.pc_servers where server_key = 'K1') = 'idle';
end $$;

-- an empty storage_key is stored as NULL, so it never collides
do $$
declare c ctx;
begin
    select * into c from ctx;
    insert into public.media_items (family_id, title, storage_key) values (c.fam_a, 'e1', ''), (c.fam_a, 'e2', '  ');
    assert (select count(*) from public.media_items where title in ('e1', 'e2') and storage_key is null) = 2;
end $$;

-- family B was never touched
do $$
begin
    assert (select pc_claim_status from public.media_items where title = 'b1') = 'pending';
end $$;
