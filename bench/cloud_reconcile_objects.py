#!/usr/bin/env python3
"""Storage objects for the reconciliation bench, on top of a family seeded by cloud_library_data.py.

  cloud_reconcile_objects.py store --backend URL --anon KEY --auth-headers FILE --worker URL --family ID
      reads the family's rows and stores one small object through the storage worker for every key a
      row names (compressed copy, original, main file, poster, HLS master), except for about 2 % of
      the rows (nothing stored: ghost candidates) and the compressed copy of another 2 % (the check
      corrects them). Prints the number of objects.
  cloud_reconcile_objects.py curl-config --backend URL --worker URL --family ID --candidates FILE
                                         --out FILE
      walks the same listings the check and the ghost cleanup walk (untimed) and writes a curl config
      with the same listing pages and the same row reads (100 ids a request), for a timed baseline.

Secrets come in a header file, never on the command line.
"""
import argparse
import concurrent.futures
import json
import sys
import urllib.parse
import urllib.request

KEY_COLUMNS = ["storage_key", "cloud_raw_key", "original_raw_key", "hls_master_key", "thumb_key", "preview_key",
               "poster_key", "blur_preview_key", "blur_thumb_key", "swap_poster_key", "fast_start_hls_key"]


def call(method, url, headers=None, body=None):
    data = None
    if body is not None:
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, method=method, headers=headers or {})
    with urllib.request.urlopen(req, timeout=60) as reply:
        text = reply.read()
    return json.loads(text) if text else None


def read_headers(path):
    headers = {}
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            name, _, value = line.partition(":")
            if value:
                headers[name.strip()] = value.strip()
    return headers


def family_rows(backend, anon, auth, family):
    headers = dict(auth, apikey=anon)
    rows = []
    offset = 0
    select = ",".join(["id", "original_raw_uploaded"] + KEY_COLUMNS)
    while True:
        query = urllib.parse.urlencode({"select": select, "family_id": f"eq.{family}", "order": "id.asc",
                                        "offset": offset, "limit": 1000})
        page = call("GET", f"{backend}/rest/v1/media_items?{query}", headers)
        rows.extend(page)
        if len(page) < 1000:
            return rows
        offset += len(page)


def store(args):
    auth = read_headers(args.auth_headers)
    rows = family_rows(args.backend.rstrip("/"), args.anon, auth, args.family)
    keys = set()
    for n, row in enumerate(rows):
        if n % 50 == 7:
            continue  # nothing stored: a ghost candidate
        for column in ("storage_key", "cloud_raw_key", "original_raw_key", "poster_key", "hls_master_key"):
            key = (row.get(column) or "").strip()
            if not key or (column == "cloud_raw_key" and n % 50 == 13):
                continue
            if column == "original_raw_key" and not row.get("original_raw_uploaded"):
                continue
            keys.add(key)
    worker = args.worker.rstrip("/")

    def put(key):
        presigned = call("POST", worker + "/presign-put", {"content-type": "application/json"},
                         {"key": key, "expiresIn": 3600})
        call("PUT", presigned["putUrl"], {"content-type": "application/octet-stream",
                                          "x-amz-content-sha256": "UNSIGNED-PAYLOAD"}, b"x")

    with concurrent.futures.ThreadPoolExecutor(max_workers=16) as pool:
        list(pool.map(put, sorted(keys)))
    print(f"objects: {len(keys)} for {len(rows)} rows")
    return 0


def curl_config(args):
    worker = args.worker.rstrip("/")
    backend = args.backend.rstrip("/")
    family = args.family
    lines = []

    def listing(prefix):
        cursor = None
        while True:
            params = {"prefix": prefix, "limit": "1000"}
            if cursor:
                params["cursor"] = cursor
            url = f"{worker}/list?{urllib.parse.urlencode(params)}"
            lines.append(f'url = "{url}"\noutput = "/dev/null"')
            reply = call("GET", url)
            following = reply.get("cursor") or reply.get("next_cursor") or reply.get("nextCursor")
            if not following or following == cursor:
                return
            cursor = following

    listing(f"tavlo/{family}/raw/")
    listing(f"tavlo/{family}/original_raw/")
    listing(f"tavlo/{family}/")
    with open(args.candidates, encoding="utf-8") as source:
        ids = [line.strip() for line in source if line.strip()]
    select = ",".join(["id"] + KEY_COLUMNS)
    for start in range(0, len(ids), 100):
        chunk = ",".join(ids[start:start + 100])
        query = urllib.parse.urlencode({"select": select, "family_id": f"eq.{family}", "id": f"in.({chunk})"})
        lines.append(f'url = "{backend}/rest/v1/media_items?{query}"\noutput = "/dev/null"')
    with open(args.out, "w", encoding="utf-8") as out:
        out.write("\n".join(lines) + "\n")
    print(f"requests: {len(lines)}")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="mode", required=True)
    storing = sub.add_parser("store")
    for name in ("--backend", "--anon", "--auth-headers", "--worker", "--family"):
        storing.add_argument(name, required=True)
    config = sub.add_parser("curl-config")
    for name in ("--backend", "--worker", "--family", "--candidates", "--out"):
        config.add_argument(name, required=True)
    args = parser.parse_args()
    return store(args) if args.mode == "store" else curl_config(args)


if __name__ == "__main__":
    sys.exit(main())
