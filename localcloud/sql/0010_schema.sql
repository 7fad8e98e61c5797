-- 0010_schema.sql — the family cloud's tables (schema "public").
--
-- Column names are the ones the program and the phone apps use; keep them.
-- Row-level security and its helpers: 0020_rls.sql. Realtime triggers: 0015_realtime.sql.

-- Generic "updated_at := now()" trigger for public tables.
create or replace function localcloud.touch_updated_at() returns trigger
language plpgsql
as $$
begin
    new.updated_at := now();
    return new;
end
$$;

-- ---------------------------------------------------------------------------------------------
-- families: a user family, or (group_type = 'server') a processing-server group.
-- ---------------------------------------------------------------------------------------------
create table if not exists public.families (
    id                   uuid primary key default gen_random_uuid(),
    name                 text,
    owner_user_id        uuid references auth.users(id) on delete set null,
    owner_email          text,
    group_type           text not null default 'family',   -- 'family' or 'server'
    server_for_family_id uuid references public.families(id) on delete cascade, -- server groups: the family served
    storage_bytes        bigint not null default 0,        -- family storage total
    storage_updated_at   timestamptz,
    created_at           timestamptz not null default now(),
    updated_at           timestamptz not null default now()
);
create index if not exists families_owner_user_id_idx on public.families(owner_user_id);
create index if not exists families_owner_email_idx on public.families(lower(owner_email));
create index if not exists families_server_for_idx on public.families(server_for_family_id);

-- ---------------------------------------------------------------------------------------------
-- family_members: who belongs to which family. role: 'owner' | 'admin' | 'member' | 'worker'
-- ('owner' and 'admin' are administrators). (family_id, user_id) is unique (upserts use it).
-- ---------------------------------------------------------------------------------------------
create table if not exists public.family_members (
    id         uuid primary key default gen_random_uuid(),
    family_id  uuid not null references public.families(id) on delete cascade,
    user_id    uuid not null references auth.users(id) on delete cascade,
    role       text not null default 'member',
    name       text,
    created_at timestamptz not null default now(),
    updated_at timestamptz not null default now(),
    constraint family_members_family_user_key unique (family_id, user_id)
);
create index if not exists family_members_user_id_idx on public.family_members(user_id, created_at desc);

-- ---------------------------------------------------------------------------------------------
-- family_invites: invite codes (stored trimmed and upper-cased).
-- ---------------------------------------------------------------------------------------------
create table if not exists public.family_invites (
    id         uuid primary key default gen_random_uuid(),
    code       text not null unique,
    family_id  uuid not null references public.families(id) on delete cascade,
    role       text not null default 'member',
    is_active  boolean not null default true,
    expires_at timestamptz,
    used_by    uuid references auth.users(id) on delete set null,
    used_at    timestamptz,
    created_by uuid default auth.uid(),
    created_at timestamptz not null default now(),
    updated_at timestamptz not null default now()
);
create index if not exists family_invites_family_id_idx on public.family_invites(family_id);

-- ---------------------------------------------------------------------------------------------
-- profiles: one per user (upserts use on_conflict=user_id).
-- ---------------------------------------------------------------------------------------------
create table if not exists public.profiles (
    user_id      uuid primary key references auth.users(id) on delete cascade,
    email        text,
    provider     text,
    display_name text,
    avatar_url   text,
    created_at   timestamptz not null default now(),
    updated_at   timestamptz not null default now()
);

-- ---------------------------------------------------------------------------------------------
-- user_presence: one row per user; the primary key (user_id) decides upserts that name no
-- conflict columns.
-- ---------------------------------------------------------------------------------------------
create table if not exists public.user_presence (
    user_id          uuid primary key references auth.users(id) on delete cascade,
    family_id        uuid references public.families(id) on delete set null,
    email            text,
    is_online        boolean not null default false,
    last_seen_at     timestamptz,
    last_login_at    timestamptz,
    last_activity_at timestamptz,
    created_at       timestamptz not null default now(),
    updated_at       timestamptz not null default now()
);
create index if not exists user_presence_family_id_idx on public.user_presence(family_id);

-- ---------------------------------------------------------------------------------------------
-- media_items: every photo and video of a family.
-- Sizes are bigint; times timestamptz; the recipe jsonb. Server-job columns: pc_*.
-- ---------------------------------------------------------------------------------------------
create table if not exists public.media_items (
    id                              uuid primary key default gen_random_uuid(),
    family_id                       uuid not null references public.families(id) on delete cascade,
    user_id                         uuid,                       -- owner (uploader)
    created_by                      uuid default auth.uid(),    -- who inserted the row
    title                           text,
    note_title                      text,
    taken_at                        timestamptz,
    note_date                       timestamptz,
    storage                         text default 'r2',
    storage_key                     text unique,                -- main object key; upserts use it
    media_type                      text,                       -- 'video' | 'photo' | 'album_photo' | ...
    is_video                        boolean,
    processing_source               text,                       -- 'pc' | 'original_raw_pending' | phone values
    upload_quality                  text,
    duration_sec                    double precision default 0,
    bytes                           bigint default 0,
    raw_bytes                       bigint default 0,
    -- feed files
    thumb_key                       text,
    poster_key                      text,
    preview_key                     text,
    hls_master_key                  text,
    blur_preview_key                text,
    blur_thumb_key                  text,
    swap_poster_key                 text,
    fast_start_hls_key              text,
    thumb_bytes                     bigint default 0,
    preview_bytes                   bigint default 0,
    poster_bytes                    bigint default 0,
    hls_bytes                       bigint default 0,
    grid_bytes                      bigint default 0,
    other_bytes                     bigint default 0,
    -- compressed copy
    cloud_raw_key                   text,
    cloud_raw_bytes                 bigint default 0,
    cloud_raw_deleted               boolean default false,
    cloud_raw_deleted_at            timestamptz,
    -- the phone's untouched original
    original_raw_key                text,
    original_raw_bytes              bigint default 0,
    original_raw_uploaded           boolean default false,
    original_raw_deleted            boolean default false,
    original_raw_deleted_at         timestamptz,
    original_raw_mime               text,
    original_raw_name               text,
    original_raw_width              bigint default 0,
    original_raw_height             bigint default 0,
    original_raw_duration_sec       double precision default 0,
    -- backup stamp
    original_raw_backup_verified    boolean default false,
    original_raw_backup_key         text,
    original_raw_backup_bytes       bigint,
    original_raw_backup_verified_at timestamptz,
    -- photo albums
    group_id                        text,
    group_index                     integer default 0,
    group_count                     integer default 1,
    -- the phone's processing recipe
    pc_process_recipe               jsonb default '{}'::jsonb,
    -- server-job protocol; see README "Server jobs"
    upload_batch_id                 text,
    pc_claim_status                 text,                       -- NULL | 'pending' | 'claimed' | 'done' | 'failed'
    pc_attempt_count                integer not null default 0,
    pc_last_error                   text,
    pc_claimed_at                   timestamptz,
    pc_claimed_by                   text,                       -- server_key holding the claim
    pc_last_claimed_by              text,                       -- server_key that claimed it last (history)
    pc_finished_at                  timestamptz,
    created_at                      timestamptz not null default now(),
    updated_at                      timestamptz not null default now(),
    constraint media_items_pc_claim_status_check
        check (pc_claim_status is null or pc_claim_status in ('pending', 'claimed', 'done', 'failed'))
);
create index if not exists media_items_family_created_idx on public.media_items(family_id, created_at desc);
create index if not exists media_items_family_taken_idx on public.media_items(family_id, taken_at);
create index if not exists media_items_pending_idx on public.media_items(family_id, created_at)
    where pc_claim_status = 'pending';
create index if not exists media_items_claimed_idx on public.media_items(family_id)
    where pc_claim_status = 'claimed';
create index if not exists media_items_claimed_by_idx on public.media_items(pc_claimed_by)
    where pc_claimed_by is not null;
create index if not exists media_items_last_claimed_by_idx on public.media_items(pc_last_claimed_by)
    where pc_last_claimed_by is not null;
create index if not exists media_items_batch_idx on public.media_items(upload_batch_id);

-- ---------------------------------------------------------------------------------------------
-- pc_servers: one row per processing PC.
-- family_id = the family whose pending jobs this PC processes.
-- ---------------------------------------------------------------------------------------------
create table if not exists public.pc_servers (
    id                   uuid primary key default gen_random_uuid(),
    server_key           text not null unique,
    server_name          text,
    family_id            uuid not null references public.families(id) on delete cascade,
    hostname             text,
    local_ip             text,
    os_type              text,
    app_version          text,
    enabled              boolean not null default true,
    status               text not null default 'offline',  -- 'idle' | 'processing' | 'offline' | 'error'
    server_role          text not null default 'worker',   -- 'admin' | 'worker'
    assigned_email       text,                             -- stored trimmed, lower-cased, NULL when empty
    current_batch_id     text,
    current_family_id    uuid,
    current_user_id      uuid,
    current_stage        text,
    progress             double precision not null default 0,
    total_items          integer not null default 0,
    completed_items      integer not null default 0,
    failed_items         integer not null default 0,
    last_error           text,
    last_heartbeat_at    timestamptz,
    last_started_at      timestamptz,
    last_completed_at    timestamptz,
    last_job_activity_at timestamptz,                      -- last claim/finish by this key (stale-claim rule)
    created_by           uuid default auth.uid(),
    created_at           timestamptz not null default now(),
    updated_at           timestamptz not null default now()
);
create index if not exists pc_servers_family_id_idx on public.pc_servers(family_id, created_at);
create index if not exists pc_servers_assigned_email_idx on public.pc_servers(lower(assigned_email));

-- ---------------------------------------------------------------------------------------------
-- updated_at triggers
-- ---------------------------------------------------------------------------------------------
do $touch$
declare
    t text;
begin
    foreach t in array array['families', 'family_members', 'family_invites', 'profiles',
                             'user_presence', 'media_items', 'pc_servers']
    loop
        execute format('drop trigger if exists %I on public.%I', t || '_touch', t);
        execute format('create trigger %I before update on public.%I for each row '
                       'execute function localcloud.touch_updated_at()', t || '_touch', t);
    end loop;
end
$touch$;

-- ---------------------------------------------------------------------------------------------
-- Privileges as on Supabase: the request roles get table privileges, row-level security
-- (0020_rls.sql) decides which rows. anon has no policy anywhere, so it sees nothing.
-- ---------------------------------------------------------------------------------------------
grant select, insert, update, delete on
    public.families, public.family_members, public.family_invites, public.profiles,
    public.user_presence, public.media_items, public.pc_servers
    to anon, authenticated, service_role;
