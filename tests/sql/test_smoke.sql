do $$ begin assert (select count(*) from pg_tables where schemaname='public') >= 8; end $$;
