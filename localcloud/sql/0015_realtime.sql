-- 0015_realtime.sql — change feed: row triggers that NOTIFY the server on channel 'tavlo_realtime'.
--
-- Payload (JSON text, see README "Realtime"):
--   {"schema":"public","table":"media_items","type":"INSERT|UPDATE|DELETE",
--    "commit_timestamp":"YYYY-MM-DDTHH:MM:SS.mmmZ",
--    "record":{...full new row...},          -- INSERT and UPDATE
--    "old_record":{...full old row...}}      -- UPDATE and DELETE
-- NOTIFY payloads must stay below 8000 bytes. A bigger one is sent reduced, with
-- "truncated": true: first with only the small values (text form of at most 256 bytes) and the
-- primary key; if that is still too big, with only the primary-key columns. The server then
-- re-reads the row by its primary key (for DELETE the reduced old_record is all there is).

create or replace function localcloud.realtime_pk_columns(p_table regclass) returns text[]
language sql stable
as $$
    select coalesce(array_agg(a.attname::text order by k.ord), array[]::text[])
    from pg_index i
    cross join lateral unnest(i.indkey) with ordinality as k(attnum, ord)
    join pg_attribute a on a.attrelid = i.indrelid and a.attnum = k.attnum
    where i.indrelid = p_table and i.indisprimary
$$;

-- Keep only the primary-key columns, plus (when p_small_limit > 0) every value whose JSON text
-- is at most p_small_limit bytes.
create or replace function localcloud.realtime_reduce(p_row jsonb, p_pk text[], p_small_limit integer)
returns jsonb
language sql immutable
as $$
    select coalesce(jsonb_object_agg(e.key, e.value), '{}'::jsonb)
    from jsonb_each(p_row) as e
    where e.key = any(p_pk)
       or (p_small_limit > 0 and octet_length(e.value::text) <= p_small_limit)
$$;

-- Builds the payload text for one change; exposed separately so tests can check it.
create or replace function localcloud.realtime_payload(
    p_schema text, p_table text, p_type text, p_record jsonb, p_old jsonb,
    p_pk text[], p_max_bytes integer default 7900)
returns text
language plpgsql stable
as $$
declare
    v_base    jsonb;
    v_payload jsonb;
    v_text    text;
begin
    v_base := jsonb_build_object(
        'schema', p_schema,
        'table', p_table,
        'type', p_type,
        'commit_timestamp', to_char(clock_timestamp() at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'));

    v_payload := v_base;
    if p_record is not null then
        v_payload := v_payload || jsonb_build_object('record', p_record);
    end if;
    if p_old is not null then
        v_payload := v_payload || jsonb_build_object('old_record', p_old);
    end if;
    v_text := v_payload::text;
    if octet_length(v_text) <= p_max_bytes then
        return v_text;
    end if;

    -- Too big: keep small values and the primary key.
    v_payload := v_base || jsonb_build_object('truncated', true);
    if p_record is not null then
        v_payload := v_payload || jsonb_build_object('record', localcloud.realtime_reduce(p_record, p_pk, 256));
    end if;
    if p_old is not null then
        v_payload := v_payload || jsonb_build_object('old_record', localcloud.realtime_reduce(p_old, p_pk, 256));
    end if;
    v_text := v_payload::text;
    if octet_length(v_text) <= p_max_bytes then
        return v_text;
    end if;

    -- Still too big: primary key only.
    v_payload := v_base || jsonb_build_object('truncated', true);
    if p_record is not null then
        v_payload := v_payload || jsonb_build_object('record', localcloud.realtime_reduce(p_record, p_pk, 0));
    end if;
    if p_old is not null then
        v_payload := v_payload || jsonb_build_object('old_record', localcloud.realtime_reduce(p_old, p_pk, 0));
    end if;
    return v_payload::text;
end
$$;

create or replace function localcloud.realtime_notify() returns trigger
language plpgsql
security definer
set search_path = public, pg_temp
as $$
declare
    v_record jsonb;
    v_old    jsonb;
begin
    if tg_op in ('INSERT', 'UPDATE') then
        v_record := to_jsonb(new);
    end if;
    if tg_op in ('UPDATE', 'DELETE') then
        v_old := to_jsonb(old);
    end if;
    perform pg_notify('tavlo_realtime',
        localcloud.realtime_payload(tg_table_schema, tg_table_name, tg_op, v_record, v_old,
                                    localcloud.realtime_pk_columns(tg_relid)));
    return null;
end
$$;

-- Attach the change feed to a table (idempotent). Other migrations may call it for more tables.
create or replace function localcloud.enable_realtime(p_table regclass) returns void
language plpgsql
as $$
begin
    execute format('drop trigger if exists zz_realtime_notify on %s', p_table);
    execute format('create trigger zz_realtime_notify after insert or update or delete on %s '
                   'for each row execute function localcloud.realtime_notify()', p_table);
end
$$;

select localcloud.enable_realtime('public.media_items');
select localcloud.enable_realtime('public.pc_servers');
select localcloud.enable_realtime('public.families');
select localcloud.enable_realtime('public.family_members');

grant execute on function localcloud.realtime_payload(text, text, text, jsonb, jsonb, text[], integer),
                          localcloud.realtime_reduce(jsonb, text[], integer),
                          localcloud.realtime_pk_columns(regclass)
    to service_role;
