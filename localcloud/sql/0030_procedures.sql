-- 0030_procedures.sql — server procedures called through /rest/v1/rpc/<name>.
-- All are SECURITY DEFINER with a fixed search_path and check the caller through
-- auth.uid() / the JWT claims themselves. Every one returns a scalar (text, boolean, integer,
-- jsonb or void), never SETOF, so the server can run `select public.<fn>(p_x => $1, ...)` and
-- send the single value as the JSON body (void -> 204).
--
-- Errors (PostgREST's SQLSTATE -> HTTP mapping): 42501 the caller may not do this (-> 401 for
-- anon, 403 otherwise); P0001 unknown server key or job (-> 400); 22023 invalid argument (-> 400).

-- ---------------------------------------------------------------------------------------------
-- Tunables (documented constants; change them here, in one place)
-- ---------------------------------------------------------------------------------------------
create or replace function localcloud.pc_claim_stale_after() returns interval
language sql immutable as $$ select interval '2 hours' $$;

create or replace function localcloud.pc_job_max_attempts() returns integer
language sql immutable as $$ select 3 $$;

create or replace function localcloud.pc_claim_batch_limit() returns integer
language sql immutable as $$ select 20 $$;

-- text -> uuid, NULL when it is not a uuid
create or replace function localcloud.try_uuid(p_text text) returns uuid
language plpgsql immutable
as $$
begin
    return btrim(p_text)::uuid;
exception when others then
    return null;
end
$$;

-- ---------------------------------------------------------------------------------------------
-- The pc_servers row of a key, when the caller may use that key:
--   * service_role (auth.role() = 'service_role'), or
--   * the PC's assigned account (lower(assigned_email) = the caller's e-mail), or
--   * an administrator of the served family (pc_servers.family_id).
-- ---------------------------------------------------------------------------------------------
create or replace function localcloud.pc_server_for_caller(p_server_key text, p_lock boolean default false)
returns public.pc_servers
language plpgsql volatile security definer
set search_path = public, pg_temp
as $$
declare
    v_key text := btrim(coalesce(p_server_key, ''));
    v_row public.pc_servers;
begin
    if v_key = '' then
        raise exception using errcode = '22023', message = 'p_server_key is required';
    end if;
    if p_lock then
        select * into v_row from public.pc_servers where server_key = v_key for update;
    else
        select * into v_row from public.pc_servers where server_key = v_key;
    end if;
    if not found then
        raise exception using errcode = 'P0001', message = format('unknown server key: %s', v_key);
    end if;
    if coalesce(auth.role(), '') = 'service_role' then
        return v_row;
    end if;
    if auth.uid() is null then
        raise exception using errcode = '42501', message = 'sign-in required to use a server key';
    end if;
    if localcloud.is_caller_email(v_row.assigned_email)
       or localcloud.is_family_admin(v_row.family_id) then
        return v_row;
    end if;
    raise exception using errcode = '42501',
        message = format('server key %s belongs to another account: only its assigned account (%s) '
                         'or an administrator of its family may use it',
                         v_key, coalesce(v_row.assigned_email, 'none'));
end
$$;

-- Ends the server's current batch when it holds no claimed job any more.
create or replace function localcloud.pc_server_close_batch_if_idle(p_server_id uuid) returns void
language plpgsql volatile security definer
set search_path = public, pg_temp
as $$
declare
    v_srv public.pc_servers;
begin
    select * into v_srv from public.pc_servers where id = p_server_id;
    if not found then
        return;
    end if;
    if exists (select 1 from public.media_items m
               where m.pc_claim_status = 'claimed' and m.pc_claimed_by = v_srv.server_key) then
        return;
    end if;
    if v_srv.current_batch_id is null and v_srv.status is distinct from 'processing' then
        return;
    end if;
    update public.pc_servers s set
        status            = case when s.enabled then 'idle' else 'offline' end,
        current_batch_id  = null,
        current_family_id = null,
        current_user_id   = null,
        current_stage     = null,
        progress          = case when s.total_items > 0 then 1 else 0 end,
        last_completed_at = case when s.current_batch_id is not null then now() else s.last_completed_at end
    where s.id = p_server_id;
end
$$;

-- Claims that stopped making progress become claimable again (or 'failed' at the attempt
-- limit). A claim is stale when it is older than pc_claim_stale_after() AND the holding
-- server has neither claimed nor finished anything for that long (or no longer exists).
-- A stale expiry counts as one attempt. Rows whose item was processed meanwhile become 'done'.
create or replace function localcloud.expire_stale_pc_claims(p_family uuid) returns integer
language plpgsql volatile security definer
set search_path = public, pg_temp
as $$
declare
    v_stale interval := localcloud.pc_claim_stale_after();
    v_max   integer := localcloud.pc_job_max_attempts();
    v_count integer;
begin
    with stale as (
        select m.id
        from public.media_items m
        left join public.pc_servers s on s.server_key = m.pc_claimed_by
        where m.family_id = p_family
          and m.pc_claim_status = 'claimed'
          and coalesce(m.pc_claimed_at, '-infinity'::timestamptz) < now() - v_stale
          and (s.id is null or coalesce(s.last_job_activity_at, '-infinity'::timestamptz) < now() - v_stale)
        for update of m skip locked
    ), expired as (
        update public.media_items m set
            pc_attempt_count = case when m.processing_source = 'original_raw_pending'
                                    then m.pc_attempt_count + 1 else m.pc_attempt_count end,
            pc_claim_status  = case when m.processing_source is distinct from 'original_raw_pending' then 'done'
                                    when m.pc_attempt_count + 1 >= v_max then 'failed'
                                    else 'pending' end,
            pc_last_error    = case when m.processing_source = 'original_raw_pending'
                                    then format('claim expired: server %s made no progress for %s',
                                                m.pc_claimed_by, v_stale)
                                    else m.pc_last_error end,
            pc_finished_at   = case when m.processing_source is distinct from 'original_raw_pending'
                                         or m.pc_attempt_count + 1 >= v_max then now() else null end,
            pc_claimed_by    = null,
            pc_claimed_at    = null
        from stale
        where m.id = stale.id
        returning 1
    )
    select count(*) into v_count from expired;
    return v_count;
end
$$;

-- ---------------------------------------------------------------------------------------------
-- get_assigned_pc_server_key(): the server_key of the pc_servers row whose assigned_email is
-- the caller's e-mail (JWT claim "email", compared lower-cased); NULL when there is none.
-- With several rows: enabled first, then the most recently updated.
-- ---------------------------------------------------------------------------------------------
create or replace function public.get_assigned_pc_server_key() returns text
language plpgsql stable security definer
set search_path = public, pg_temp
as $$
declare
    v_email text := localcloud.caller_email();
    v_key   text;
begin
    if v_email = '' then
        return null;
    end if;
    select s.server_key into v_key
    from public.pc_servers s
    where s.assigned_email is not null and lower(btrim(s.assigned_email)) = v_email
    order by s.enabled desc, s.updated_at desc, s.created_at desc
    limit 1;
    return v_key;
end
$$;

-- ---------------------------------------------------------------------------------------------
-- can_open_pc_server_tab(): true for an administrator ('owner'/'admin' member, or owner_user_id)
-- of a family whose group_type is not 'server'.
-- ---------------------------------------------------------------------------------------------
create or replace function public.can_open_pc_server_tab() returns boolean
language sql stable security definer
set search_path = public, pg_temp
as $$
    select auth.uid() is not null and (
        exists (select 1
                from public.family_members m
                join public.families f on f.id = m.family_id
                where m.user_id = auth.uid() and m.role in ('owner', 'admin') and f.group_type <> 'server')
        or exists (select 1 from public.families f
                   where f.owner_user_id = auth.uid() and f.group_type <> 'server'))
$$;

-- ---------------------------------------------------------------------------------------------
-- claim_next_pc_media_job(p_server_key, p_limit default 20) -> jsonb array of media_items rows.
--
-- Takes, for the family the key serves, the oldest claimable job and up to p_limit claimable
-- jobs of the same upload batch (upload_batch_id; rows without one form one group), marks them
-- 'claimed' by this key and answers them as full rows, oldest first. Claimable: processing_source
-- 'original_raw_pending', pc_claim_status 'pending', original uploaded, key set, not deleted.
-- Rows are chosen with FOR UPDATE SKIP LOCKED, so concurrent claims never share a job.
-- A disabled server (enabled = false) or an administrator's PC (server_role 'admin') gets [].
-- The server row's batch columns are updated.
-- ---------------------------------------------------------------------------------------------
create or replace function public.claim_next_pc_media_job(p_server_key text, p_limit integer default null)
returns jsonb
language plpgsql volatile security definer
set search_path = public, pg_temp
as $$
declare
    v_srv   public.pc_servers;
    v_limit integer := least(greatest(coalesce(p_limit, localcloud.pc_claim_batch_limit()), 1), 100);
    v_first record;
    v_rows  jsonb;
    v_count integer;
    v_owner uuid;
    v_held  integer;
begin
    v_srv := localcloud.pc_server_for_caller(p_server_key, true);
    -- A PC switched off, or an administrator's PC ("관리자 PC: 전체 서버 상태와 처리 기록을
    -- 확인합니다"), takes no jobs; "서버용 PC" (worker) ones do.
    if not v_srv.enabled or v_srv.server_role = 'admin' then
        return '[]'::jsonb;
    end if;

    perform localcloud.expire_stale_pc_claims(v_srv.family_id);

    select m.id, m.upload_batch_id, coalesce(m.user_id, m.created_by) as owner
      into v_first
      from public.media_items m
     where m.family_id = v_srv.family_id
       and m.pc_claim_status = 'pending'
       and m.processing_source = 'original_raw_pending'
       and coalesce(m.original_raw_uploaded, false)
       and coalesce(btrim(m.original_raw_key), '') <> ''
       and not coalesce(m.original_raw_deleted, false)
     order by m.created_at, m.id
     limit 1
       for update skip locked;

    if not found then
        perform localcloud.pc_server_close_batch_if_idle(v_srv.id);
        return '[]'::jsonb;
    end if;

    with picked as (
        select m.id
          from public.media_items m
         where m.family_id = v_srv.family_id
           and m.pc_claim_status = 'pending'
           and m.processing_source = 'original_raw_pending'
           and coalesce(m.original_raw_uploaded, false)
           and coalesce(btrim(m.original_raw_key), '') <> ''
           and not coalesce(m.original_raw_deleted, false)
           and m.upload_batch_id is not distinct from v_first.upload_batch_id
         order by m.created_at, m.id
         limit v_limit
           for update skip locked
    ), claimed as (
        update public.media_items m set
            pc_claim_status    = 'claimed',
            pc_claimed_at      = now(),
            pc_claimed_by      = v_srv.server_key,
            pc_last_claimed_by = v_srv.server_key,
            pc_finished_at     = null
          from picked
         where m.id = picked.id
        returning m.*
    )
    select coalesce(jsonb_agg(to_jsonb(c) order by c.created_at, c.id), '[]'::jsonb), count(*)
      into v_rows, v_count
      from claimed c;

    -- jobs this key still held from before (not reported, not released)
    select count(*) into v_held
      from public.media_items m
     where m.pc_claim_status = 'claimed' and m.pc_claimed_by = v_srv.server_key;
    v_held := v_held - v_count;

    v_owner := v_first.owner;
    update public.pc_servers s set
        status               = 'processing',
        current_batch_id     = coalesce(nullif(btrim(v_first.upload_batch_id), ''), 'job-' || v_first.id::text),
        current_family_id    = v_srv.family_id,
        current_user_id      = v_owner,
        current_stage        = format('서버 작업 %s개 선점 · 원본 다운로드 준비', v_count),
        progress             = 0,
        total_items          = case when v_held > 0 then s.total_items + v_count else v_count end,
        completed_items      = case when v_held > 0 then s.completed_items else 0 end,
        failed_items         = case when v_held > 0 then s.failed_items else 0 end,
        last_error           = null,
        last_started_at      = now(),
        last_job_activity_at = now(),
        last_heartbeat_at    = now()
    where s.id = v_srv.id;

    return v_rows;
end
$$;

-- ---------------------------------------------------------------------------------------------
-- finish_pc_media_job(p_server_key, p_job_id, p_success, p_error default '') -> void
--
-- success: 'done', claim cleared, error cleared.
-- failure: one more attempt, error text kept (at most 1500 characters), claim cleared, back to
--   'pending' until pc_job_max_attempts() attempts, then 'failed'. A failure for a job that is
--   now claimed by another server (this key's claim expired) changes nothing; a failure for an
--   item already processed (processing_source no longer 'original_raw_pending') keeps it 'done'
--   and only records the error.
-- The server row's counters/progress follow; its batch ends when it holds no claim any more.
-- ---------------------------------------------------------------------------------------------
create or replace function public.finish_pc_media_job(
    p_server_key text, p_job_id text, p_success boolean, p_error text default '')
returns void
language plpgsql volatile security definer
set search_path = public, pg_temp
as $$
declare
    v_srv      public.pc_servers;
    v_id       uuid := localcloud.try_uuid(p_job_id);
    v_job      public.media_items;
    v_success  boolean := coalesce(p_success, false);
    v_error    text := left(coalesce(nullif(btrim(p_error), ''), 'unknown error'), 1500);
    v_mine     boolean;
    v_attempts integer;
    v_status   text;
    v_label    text;
begin
    v_srv := localcloud.pc_server_for_caller(p_server_key, true);
    if v_id is null then
        raise exception using errcode = '22023', message = format('invalid p_job_id: %s', coalesce(p_job_id, 'null'));
    end if;
    select * into v_job from public.media_items m where m.id = v_id for update;
    if not found or v_job.family_id <> v_srv.family_id then
        raise exception using errcode = 'P0001',
            message = format('job %s not found among the jobs of server key %s', v_id, v_srv.server_key);
    end if;

    v_mine := v_job.pc_claim_status = 'claimed' and v_job.pc_claimed_by = v_srv.server_key;
    v_label := coalesce(nullif(btrim(v_job.title), ''), nullif(btrim(v_job.original_raw_name), ''), v_id::text);

    if v_success then
        update public.media_items m set
            pc_claim_status    = 'done',
            pc_claimed_by      = null,
            pc_claimed_at      = null,
            pc_last_error      = null,
            pc_last_claimed_by = v_srv.server_key,
            pc_finished_at     = now()
        where m.id = v_id;
    elsif v_job.pc_claim_status = 'claimed' and not v_mine then
        null; -- another server holds it now; leave its claim alone
    elsif v_job.pc_claim_status = 'done'
          or v_job.processing_source is distinct from 'original_raw_pending' then
        update public.media_items m set
            pc_claim_status = 'done',
            pc_claimed_by   = null,
            pc_claimed_at   = null,
            pc_last_error   = v_error,
            pc_finished_at  = coalesce(m.pc_finished_at, now())
        where m.id = v_id;
    else
        v_attempts := v_job.pc_attempt_count + 1;
        v_status := case when v_attempts >= localcloud.pc_job_max_attempts() then 'failed' else 'pending' end;
        update public.media_items m set
            pc_attempt_count   = v_attempts,
            pc_claim_status    = v_status,
            pc_last_error      = v_error,
            pc_claimed_by      = null,
            pc_claimed_at      = null,
            pc_last_claimed_by = v_srv.server_key,
            pc_finished_at     = case when v_status = 'failed' then now() else null end
        where m.id = v_id;
    end if;

    if v_mine then
        update public.pc_servers s set
            completed_items      = s.completed_items + case when v_success then 1 else 0 end,
            failed_items         = s.failed_items + case when v_success then 0 else 1 end,
            progress             = least(1.0, (s.completed_items + s.failed_items + 1)::double precision
                                              / greatest(s.total_items, 1)),
            current_stage        = format('처리 %s / %s', s.completed_items + s.failed_items + 1,
                                          greatest(s.total_items, s.completed_items + s.failed_items + 1)),
            last_error           = case when v_success then s.last_error
                                        else left(v_label || ' · ' || v_error, 2000) end,
            last_job_activity_at = now()
        where s.id = v_srv.id;
        perform localcloud.pc_server_close_batch_if_idle(v_srv.id);
    else
        update public.pc_servers s set last_job_activity_at = now() where s.id = v_srv.id;
    end if;
end
$$;

-- Columns answered by the job lists (reads at least title, original_raw_name,
-- pc_claim_status, upload_batch_id, family_id, pc_attempt_count, pc_last_error, pc_claimed_at,
-- created_at, original_raw_bytes).
create or replace function localcloud.pc_job_summary(m public.media_items) returns jsonb
language sql stable
as $$
    select jsonb_build_object(
        'id', m.id, 'family_id', m.family_id, 'user_id', m.user_id, 'title', m.title,
        'original_raw_name', m.original_raw_name, 'original_raw_key', m.original_raw_key,
        'original_raw_bytes', m.original_raw_bytes, 'storage_key', m.storage_key,
        'processing_source', m.processing_source, 'upload_batch_id', m.upload_batch_id,
        'pc_claim_status', m.pc_claim_status, 'pc_attempt_count', m.pc_attempt_count,
        'pc_last_error', m.pc_last_error, 'pc_claimed_at', m.pc_claimed_at,
        'pc_claimed_by', m.pc_claimed_by, 'pc_last_claimed_by', m.pc_last_claimed_by,
        'pc_finished_at', m.pc_finished_at, 'created_at', m.created_at, 'updated_at', m.updated_at)
$$;

-- ---------------------------------------------------------------------------------------------
-- list_pc_server_media_jobs(p_server_key, p_mode default 'all', p_limit default 100) -> jsonb array
-- Jobs this server holds or handled last (pc_claimed_by or pc_last_claimed_by = key), newest
-- activity first, at most p_limit (1..500). Modes:
--   'all'     every such job
--   'failed'  'failed' ones, and 'pending' ones that have failed before (pc_last_error set)
--   'claimed' the ones it holds now
--   'retry'   'pending' ones with at least one failed attempt
--   'done'    finished ones
--   'pending' the served family's whole waiting queue (any server), oldest first
-- An unknown mode counts as 'all'.
-- ---------------------------------------------------------------------------------------------
create or replace function public.list_pc_server_media_jobs(
    p_server_key text, p_mode text default 'all', p_limit integer default 100)
returns jsonb
language plpgsql stable security definer
set search_path = public, pg_temp
as $$
declare
    v_srv   public.pc_servers;
    v_mode  text := lower(btrim(coalesce(p_mode, 'all')));
    v_limit integer := least(greatest(coalesce(p_limit, 100), 1), 500);
    v_rows  jsonb;
begin
    v_srv := localcloud.pc_server_for_caller(p_server_key, false);
    if v_mode not in ('all', 'failed', 'claimed', 'retry', 'done', 'pending') then
        v_mode := 'all';
    end if;

    if v_mode = 'pending' then
        select coalesce(jsonb_agg(localcloud.pc_job_summary(x) order by x.created_at, x.id), '[]'::jsonb)
          into v_rows
          from (select m.* from public.media_items m
                 where m.family_id = v_srv.family_id and m.pc_claim_status = 'pending'
                 order by m.created_at, m.id
                 limit v_limit) x;
        return v_rows;
    end if;

    select coalesce(jsonb_agg(localcloud.pc_job_summary(x)
                              order by coalesce(x.pc_finished_at, x.pc_claimed_at, x.updated_at, x.created_at) desc, x.id),
                    '[]'::jsonb)
      into v_rows
      from (select m.* from public.media_items m
             where m.family_id = v_srv.family_id
               and (m.pc_claimed_by = v_srv.server_key or m.pc_last_claimed_by = v_srv.server_key)
               and case v_mode
                       when 'failed'  then m.pc_claim_status = 'failed'
                                           or (m.pc_claim_status = 'pending' and coalesce(m.pc_last_error, '') <> '')
                       when 'claimed' then m.pc_claim_status = 'claimed' and m.pc_claimed_by = v_srv.server_key
                       when 'retry'   then m.pc_claim_status = 'pending' and m.pc_attempt_count > 0
                       when 'done'    then m.pc_claim_status = 'done'
                       else true
                   end
             order by coalesce(m.pc_finished_at, m.pc_claimed_at, m.updated_at, m.created_at) desc, m.id
             limit v_limit) x;
    return v_rows;
end
$$;

-- list_pc_claimed_media_jobs(p_server_key) -> jsonb array of the jobs the key holds now,
-- oldest claim first.
create or replace function public.list_pc_claimed_media_jobs(p_server_key text)
returns jsonb
language plpgsql stable security definer
set search_path = public, pg_temp
as $$
declare
    v_srv  public.pc_servers;
    v_rows jsonb;
begin
    v_srv := localcloud.pc_server_for_caller(p_server_key, false);
    select coalesce(jsonb_agg(localcloud.pc_job_summary(m) order by m.pc_claimed_at, m.created_at, m.id), '[]'::jsonb)
      into v_rows
      from public.media_items m
     where m.pc_claim_status = 'claimed' and m.pc_claimed_by = v_srv.server_key;
    return v_rows;
end
$$;

-- release_pc_claimed_media_jobs(p_server_key) -> integer: every job the key holds goes back to
-- 'pending' (or 'done' when its item was processed meanwhile) without counting an attempt;
-- answers how many were released. The server's batch ends.
create or replace function public.release_pc_claimed_media_jobs(p_server_key text)
returns integer
language plpgsql volatile security definer
set search_path = public, pg_temp
as $$
declare
    v_srv   public.pc_servers;
    v_count integer;
begin
    v_srv := localcloud.pc_server_for_caller(p_server_key, true);
    with released as (
        update public.media_items m set
            pc_claim_status = case when m.processing_source = 'original_raw_pending' then 'pending' else 'done' end,
            pc_finished_at  = case when m.processing_source = 'original_raw_pending' then null else now() end,
            pc_claimed_by   = null,
            pc_claimed_at   = null
        where m.pc_claim_status = 'claimed' and m.pc_claimed_by = v_srv.server_key
        returning 1
    )
    select count(*) into v_count from released;
    perform localcloud.pc_server_close_batch_if_idle(v_srv.id);
    return v_count;
end
$$;

-- ---------------------------------------------------------------------------------------------
-- Privileges: the request roles may call the public procedures (anon may not); the localcloud
-- helpers are internal.
-- ---------------------------------------------------------------------------------------------
revoke all on function
    public.get_assigned_pc_server_key(), public.can_open_pc_server_tab(),
    public.claim_next_pc_media_job(text, integer), public.finish_pc_media_job(text, text, boolean, text),
    public.list_pc_server_media_jobs(text, text, integer), public.list_pc_claimed_media_jobs(text),
    public.release_pc_claimed_media_jobs(text)
    from public, anon;
grant execute on function
    public.get_assigned_pc_server_key(), public.can_open_pc_server_tab(),
    public.claim_next_pc_media_job(text, integer), public.finish_pc_media_job(text, text, boolean, text),
    public.list_pc_server_media_jobs(text, text, integer), public.list_pc_claimed_media_jobs(text),
    public.release_pc_claimed_media_jobs(text)
    to authenticated, service_role;

revoke all on function
    localcloud.pc_server_for_caller(text, boolean), localcloud.pc_server_close_batch_if_idle(uuid),
    localcloud.expire_stale_pc_claims(uuid)
    from public, anon, authenticated;
grant execute on function
    localcloud.pc_server_for_caller(text, boolean), localcloud.pc_server_close_batch_if_idle(uuid),
    localcloud.expire_stale_pc_claims(uuid)
    to service_role;
grant execute on function
    localcloud.pc_claim_stale_after(), localcloud.pc_job_max_attempts(), localcloud.pc_claim_batch_limit(),
    localcloud.try_uuid(text), localcloud.pc_job_summary(public.media_items)
    to anon, authenticated, service_role;
