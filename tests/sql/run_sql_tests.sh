#!/usr/bin/env bash
# Runs the SQL tests of the local cloud's schema against a throw-away PostgreSQL 15 cluster.
#
#   tests/sql/run_sql_tests.sh [test_name_or_file ...]
#
# 1. initdb a temporary cluster (superuser "postgres", trust auth, Unix socket in the temporary
#    folder, no TCP), start it;
# 2. create database "tavlo" and apply localcloud/sql/*.sql in lexical order, each in one
#    transaction (psql -1 -v ON_ERROR_STOP=1), recording each in public.schema_migrations as
#    the server does; then load tests/sql/lib/*.sql (test helpers, dblink);
# 3. run every tests/sql/test_*.sql (or the ones named) in a fresh copy of that database
#    (CREATE DATABASE ... TEMPLATE tavlo) with ON_ERROR_STOP, lock_timeout 20 s and an overall
#    limit of SQL_TEST_TIMEOUT seconds (300); a test fails on its first error or failed assert;
#    psql variable :sqldir names the folder of the migration copies;
# 4. print one line per test and "N passed, N failed"; exit 1 when anything failed;
# 5. stop the cluster and remove the folder on every exit (KEEP_SQL_TEST_CLUSTER=1 keeps it).
#
# As root the cluster runs as the OS user "postgres" (runuser); otherwise as the current user.
# PG_BIN overrides the binaries' folder (default /usr/lib/postgresql/15/bin).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
sql_dir="$root/localcloud/sql"
pg_bin="${PG_BIN:-/usr/lib/postgresql/15/bin}"
port="${SQL_TEST_PORT:-54329}"

for tool in initdb pg_ctl psql; do
  if [ ! -x "$pg_bin/$tool" ]; then
    echo "run_sql_tests: $pg_bin/$tool not found (install postgresql-15 or set PG_BIN)" >&2
    exit 2
  fi
done

as_owner=()
if [ "$(id -u)" -eq 0 ]; then
  if ! id postgres >/dev/null 2>&1; then
    echo "run_sql_tests: running as root needs the OS user 'postgres' (Debian's postgresql package makes it)" >&2
    exit 2
  fi
  as_owner=(runuser -u postgres --)
fi

# /tmp: short enough for the socket path, and traversable by the "postgres" user when run as root.
work="$(mktemp -d /tmp/tavlo_sql_tests.XXXXXX)"
chmod 700 "$work"
if [ "${#as_owner[@]}" -gt 0 ]; then
  chown postgres: "$work"
fi

cleanup() {
  local rc=$?
  if [ -f "$work/data/postmaster.pid" ]; then
    "${as_owner[@]}" "$pg_bin/pg_ctl" -D "$work/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  if [ "${KEEP_SQL_TEST_CLUSTER:-0}" = "1" ]; then
    echo "run_sql_tests: kept $work" >&2
  else
    rm -rf "$work"
  fi
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

run() { "${as_owner[@]}" "$@"; }

# The cluster's OS user may not be able to read the work tree: give it copies.
mkdir -p "$work/sql" "$work/lib" "$work/tests"
cp "$sql_dir"/*.sql "$work/sql/"
cp "$here"/lib/*.sql "$work/lib/"
cp "$here"/test_*.sql "$work/tests/"
if [ "${#as_owner[@]}" -gt 0 ]; then
  chown -R postgres: "$work/sql" "$work/lib" "$work/tests"
fi

run "$pg_bin/initdb" -D "$work/data" -U postgres --auth=trust -E UTF8 --no-locale >"$work/initdb.log" 2>&1 \
  || { cat "$work/initdb.log" >&2; exit 1; }
run "$pg_bin/pg_ctl" -D "$work/data" -l "$work/postgres.log" -w \
  -o "-k $work -c listen_addresses='' -p $port -c fsync=off -c full_page_writes=off" start >/dev/null \
  || { cat "$work/postgres.log" >&2; exit 1; }

psql_base=("$pg_bin/psql" -X -q -h "$work" -p "$port" -U postgres -v ON_ERROR_STOP=1)

run "${psql_base[@]}" -d postgres -c "create database tavlo" >/dev/null

for f in "$work"/sql/*.sql; do
  name="$(basename "$f")"
  if ! run "${psql_base[@]}" -d tavlo -1 -f "$f" >"$work/migrate.log" 2>&1; then
    echo "run_sql_tests: migration $name failed:" >&2
    cat "$work/migrate.log" >&2
    exit 1
  fi
  run "${psql_base[@]}" -d tavlo -c "insert into public.schema_migrations(name) values ('$name') on conflict do nothing" >/dev/null
done

for f in "$work"/lib/*.sql; do
  if ! run "${psql_base[@]}" -d tavlo -1 -f "$f" >"$work/lib.log" 2>&1; then
    echo "run_sql_tests: test library $(basename "$f") failed:" >&2
    cat "$work/lib.log" >&2
    exit 1
  fi
done

# Which tests
tests=()
if [ "$#" -gt 0 ]; then
  for arg in "$@"; do
    base="$(basename "$arg" .sql)"
    [[ "$base" == test_* ]] || base="test_$base"
    if [ ! -f "$work/tests/$base.sql" ]; then
      echo "run_sql_tests: no test $base" >&2
      exit 2
    fi
    tests+=("$work/tests/$base.sql")
  done
else
  for f in "$work"/tests/test_*.sql; do tests+=("$f"); done
fi

passed=0
failed=0
n=0
for f in "${tests[@]}"; do
  n=$((n + 1))
  name="$(basename "$f" .sql)"
  db="t${n}_${name}"
  db="${db:0:60}"
  run "${psql_base[@]}" -d postgres -c "create database \"$db\" template tavlo" >/dev/null
  # A test that waits on a lock fails instead of hanging (also for its dblink sessions).
  run "${psql_base[@]}" -d postgres -c "alter database \"$db\" set lock_timeout = '20s'" >/dev/null
  if run timeout "${SQL_TEST_TIMEOUT:-300}" "${psql_base[@]}" -v sqldir="$work/sql" -d "$db" -f "$f" >"$work/$name.log" 2>&1; then
    passed=$((passed + 1))
    echo "ok     $name"
  else
    failed=$((failed + 1))
    echo "FAILED $name"
    sed 's/^/    /' "$work/$name.log"
  fi
  run "${psql_base[@]}" -d postgres -c "drop database if exists \"$db\" with (force)" >/dev/null 2>&1 || true
done

echo "sql_tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
