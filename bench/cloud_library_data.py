#!/usr/bin/env python3
"""Cloud library data for the benches: one family's `media_items` rows (finished videos and photos,
10 % album photos in groups of 2 to 12, 5 % pending phone uploads with recipes, Hangul names, keys as
long as real ones) and the same list as a ledger cache file.

  cloud_library_data.py seed --backend URL --anon KEY --auth-headers FILE --worker URL
                             --family ID --user ID [--rows 20000] [--thumbs 300] --cache-out FILE
      makes --thumbs real 720 px wide JPEG thumbnails with ffmpeg, stores them through the storage
      worker, inserts the rows (1000 a request; the thumbnails shared round-robin) and writes the
      family's ledger cache from the rows as stored.
  cloud_library_data.py cache --family ID [--rows 20000] --cache-out FILE
      the same kind of list with made-up ids and times, as a cache file only (no server).

Secrets come in a header file, never on the command line. Deterministic for a given --seed.
"""
import argparse
import datetime as dt
import json
import os
import random
import subprocess
import sys
import tempfile
import urllib.request
import uuid

CACHE_KEYS = ["id", "title", "taken_at", "created_at", "storage_key", "thumb_key", "poster_key",
              "hls_master_key", "hls_bytes", "thumb_bytes", "preview_bytes", "poster_bytes", "other_bytes",
              "cloud_raw_key", "cloud_raw_bytes", "cloud_raw_deleted", "original_raw_key", "original_raw_bytes",
              "original_raw_uploaded", "original_raw_deleted", "original_raw_name", "group_id", "group_index",
              "group_count", "media_type", "processing_source", "pc_process_recipe"]

PLACES = ["제주도", "부산 해운대", "할머니 댁", "한강 공원", "설악산", "경주", "우리 집 거실", "유치원 운동회"]
WORDS = ["가족여행", "생일파티", "첫걸음마", "졸업식", "캠핑", "눈사람", "바닷가", "벚꽃놀이"]


def rows_for(family, user, count, thumb_keys, rng):
    """The rows to insert, in insert order."""
    base = dt.datetime(2022, 1, 1, tzinfo=dt.timezone.utc)
    album_target = count // 10
    pending_target = count // 20
    rows = []
    album_rows = 0
    pending_rows = 0
    thumb_at = 0

    def thumb():
        nonlocal thumb_at
        key = thumb_keys[thumb_at % len(thumb_keys)] if thumb_keys else ""
        thumb_at += 1
        return key

    def common(taken, kind, name):
        item_id = str(uuid.UUID(int=rng.getrandbits(128), version=4))
        return item_id, {
            "family_id": family, "user_id": user, "media_type": kind,
            "title": f"{rng.choice(PLACES)}에서 {rng.choice(WORDS)}",
            "taken_at": taken.isoformat().replace("+00:00", "Z"),
            "original_raw_name": name,
        }

    while len(rows) < count:
        taken = base + dt.timedelta(seconds=rng.randrange(3 * 365 * 86400))
        roll = rng.random()
        if album_rows < album_target and roll < 0.12:
            size = min(rng.randint(2, 12), count - len(rows))
            if size < 2:
                size = 1
            group = str(uuid.UUID(int=rng.getrandbits(128), version=4))
            for index in range(size):
                item_id, row = common(taken, "album_photo", f"{rng.choice(WORDS)}_{index + 1:02d}.HEIC")
                stem = f"tavlo/{family}/photo/{item_id}"
                row.update({"storage_key": f"{stem}.jpg", "thumb_key": thumb(), "poster_key": "",
                            "thumb_bytes": rng.randint(40_000, 120_000), "other_bytes": 0,
                            "original_raw_key": f"tavlo/{family}/original_raw/{item_id}.heic",
                            "original_raw_bytes": rng.randint(1_500_000, 4_000_000),
                            "original_raw_uploaded": True, "group_id": group, "group_index": index,
                            "group_count": size})
                rows.append(row)
            album_rows += size
            continue
        if pending_rows < pending_target and roll < 0.19:
            item_id, row = common(taken, "video", f"{rng.choice(WORDS)}_{rng.randint(1, 9999):04d}.MOV")
            row.update({"storage_key": f"tavlo/{family}/original_raw/{item_id}.mov", "thumb_key": "",
                        "poster_key": "", "original_raw_key": f"tavlo/{family}/original_raw/{item_id}.mov",
                        "original_raw_bytes": rng.randint(20_000_000, 900_000_000), "original_raw_uploaded": True,
                        "processing_source": "original_raw_pending",
                        "pc_process_recipe": {"preset": rng.choice(["720p", "1080p"]),
                                              "filter": rng.choice(["none", "warm", "film"]),
                                              "trim": {"start": 0, "end": rng.randint(5, 60)}}})
            rows.append(row)
            pending_rows += 1
            continue
        if roll < 0.6:
            item_id, row = common(taken, "video", f"{rng.choice(WORDS)}_{rng.randint(1, 9999):04d}.MOV")
            stem = f"tavlo/{family}"
            row.update({"storage_key": f"{stem}/feed/{item_id}/preview.mp4", "thumb_key": thumb(),
                        "poster_key": f"{stem}/poster/{item_id}.jpg",
                        "hls_master_key": f"{stem}/hls/{item_id}/master.m3u8",
                        "hls_bytes": rng.randint(5_000_000, 80_000_000),
                        "thumb_bytes": rng.randint(40_000, 120_000), "preview_bytes": rng.randint(500_000, 3_000_000),
                        "poster_bytes": rng.randint(100_000, 400_000), "other_bytes": 0,
                        "cloud_raw_key": f"{stem}/raw/{item_id}.mp4",
                        "cloud_raw_bytes": rng.randint(10_000_000, 300_000_000),
                        "original_raw_key": f"{stem}/original_raw/{item_id}.mov",
                        "original_raw_bytes": rng.randint(20_000_000, 900_000_000),
                        "original_raw_uploaded": rng.random() < 0.7, "processing_source": "pc"})
        else:
            item_id, row = common(taken, "photo", f"IMG_{rng.randint(1, 9999):04d}.JPG")
            stem = f"tavlo/{family}"
            row.update({"storage_key": f"{stem}/photo/{item_id}.jpg", "thumb_key": thumb(), "poster_key": "",
                        "thumb_bytes": rng.randint(40_000, 120_000), "other_bytes": rng.randint(0, 10_000),
                        "cloud_raw_key": f"{stem}/raw/{item_id}.jpg", "cloud_raw_bytes": rng.randint(800_000, 4_000_000)})
        rows.append(row)
    return rows[:count]


def iso_utc(text):
    if text is None:
        return None
    value = dt.datetime.fromisoformat(text.replace("Z", "+00:00"))
    if value.tzinfo is None:
        value = value.replace(tzinfo=dt.timezone.utc)
    value = value.astimezone(dt.timezone.utc)
    return value.strftime("%Y-%m-%dT%H:%M:%S.") + f"{value.microsecond // 1000:03d}Z"


def cache_item(row):
    """A stored row as the library caches it (clean bench rows need only the plain conversions)."""
    text = lambda key: str(row.get(key) or "").strip()
    number = lambda key: int(row.get(key) or 0)
    flag = lambda key: bool(row.get(key) or False)
    item = {
        "id": text("id"), "title": text("note_title") or text("title"),
        "taken_at": iso_utc(row.get("note_date") or row.get("taken_at")), "created_at": iso_utc(row.get("created_at")),
        "storage_key": text("storage_key"), "thumb_key": text("thumb_key"), "poster_key": text("poster_key"),
        "hls_master_key": text("hls_master_key"), "hls_bytes": number("hls_bytes"), "thumb_bytes": number("thumb_bytes"),
        "preview_bytes": number("preview_bytes"), "poster_bytes": number("poster_bytes"),
        "other_bytes": number("other_bytes"), "cloud_raw_key": text("cloud_raw_key"),
        "cloud_raw_bytes": number("cloud_raw_bytes"), "cloud_raw_deleted": flag("cloud_raw_deleted"),
        "original_raw_key": text("original_raw_key"), "original_raw_bytes": number("original_raw_bytes"),
        "original_raw_uploaded": flag("original_raw_uploaded"), "original_raw_deleted": flag("original_raw_deleted"),
        "original_raw_name": text("original_raw_name"), "group_id": text("group_id"),
        "group_index": number("group_index"), "group_count": max(1, number("group_count")),
        "media_type": text("media_type") or "single", "processing_source": text("processing_source"),
        "pc_process_recipe": row.get("pc_process_recipe") if isinstance(row.get("pc_process_recipe"), dict) else {},
    }
    return {key: item[key] for key in CACHE_KEYS}


def write_cache(path, family, rows):
    """Newest first by taken (else created) time; equal times keep the backend order (created desc, id)."""
    rows = sorted(rows, key=lambda r: str(r.get("id")))
    rows = sorted(rows, key=lambda r: r.get("created_at") or "", reverse=True)
    items = [cache_item(r) for r in rows]
    epoch = "1970-01-01T00:00:00.000Z"
    items.sort(key=lambda i: i["taken_at"] or i["created_at"] or epoch, reverse=True)
    document = {"family_id": family, "saved_at": iso_utc(dt.datetime.now(dt.timezone.utc).isoformat()),
                "items": items}
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "w", encoding="utf-8") as out:
        json.dump(document, out, ensure_ascii=False, separators=(",", ":"))


def request(method, url, headers, body=None):
    data = None if body is None else (body if isinstance(body, bytes) else json.dumps(body).encode())
    req = urllib.request.Request(url, data=data, method=method, headers=headers)
    with urllib.request.urlopen(req, timeout=300) as reply:
        payload = reply.read()
    return json.loads(payload) if payload else None


def read_headers(path):
    headers = {}
    with open(path, encoding="utf-8") as source:
        for line in source:
            name, _, value = line.strip().partition(":")
            if name:
                headers[name.strip()] = value.strip()
    return headers


def make_thumbnails(count, family, worker):
    keys = []
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", f"testsrc2=size=720x960:rate={count}",
                        "-frames:v", str(count), "-q:v", "4", os.path.join(folder, "t%04d.jpg")], check=True)
        for n in range(1, count + 1):
            key = f"tavlo/{family}/thumb/bench-{n:04d}.jpg"
            put = request("POST", worker + "/presign-put", {"content-type": "application/json"},
                          {"key": key, "expiresIn": 3600})
            with open(os.path.join(folder, f"t{n:04d}.jpg"), "rb") as image:
                request("PUT", put["putUrl"], {"content-type": "image/jpeg", "x-amz-content-sha256": "UNSIGNED-PAYLOAD"},
                        image.read())
            keys.append(key)
    return keys


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="mode", required=True)
    seed = sub.add_parser("seed")
    for name in ("--backend", "--anon", "--auth-headers", "--worker", "--user"):
        seed.add_argument(name, required=True)
    seed.add_argument("--thumbs", type=int, default=300)
    offline = sub.add_parser("cache")
    for command in (seed, offline):
        command.add_argument("--family", required=True)
        command.add_argument("--rows", type=int, default=20000)
        command.add_argument("--seed", type=int, default=7)
        command.add_argument("--cache-out", required=True)
    args = parser.parse_args()
    rng = random.Random(args.seed)

    if args.mode == "cache":
        thumbs = [f"tavlo/{args.family}/thumb/bench-{n:04d}.jpg" for n in range(1, 301)]
        rows = rows_for(args.family, str(uuid.UUID(int=1)), args.rows, thumbs, rng)
        created = dt.datetime(2024, 6, 1, tzinfo=dt.timezone.utc)
        for n, row in enumerate(rows):
            row["id"] = str(uuid.UUID(int=rng.getrandbits(128), version=4))
            row["created_at"] = (created - dt.timedelta(seconds=n // 1000)).isoformat()
        write_cache(args.cache_out, args.family, rows)
        print(f"cache: {len(rows)} items -> {args.cache_out}")
        return 0

    thumbs = make_thumbnails(args.thumbs, args.family, args.worker.rstrip("/"))
    rows = rows_for(args.family, args.user, args.rows, thumbs, rng)
    headers = read_headers(args.auth_headers)
    headers.update({"apikey": args.anon, "content-type": "application/json", "prefer": "return=representation"})
    # PostgREST needs every object of one insert to name the same columns.
    columns = sorted({key for row in rows for key in row})
    stored = []
    for start in range(0, len(rows), 1000):
        batch = [{key: row.get(key) for key in columns} for row in rows[start:start + 1000]]
        for row in batch:
            for key in ("hls_bytes", "thumb_bytes", "preview_bytes", "poster_bytes", "other_bytes",
                        "cloud_raw_bytes", "original_raw_bytes", "group_index"):
                if row[key] is None:
                    row[key] = 0
            for key in ("original_raw_uploaded",):
                if row[key] is None:
                    row[key] = False
            if row["group_count"] is None:
                row["group_count"] = 1
        stored.extend(request("POST", args.backend.rstrip("/") + "/rest/v1/media_items", headers, batch))
    write_cache(args.cache_out, args.family, stored)
    print(f"seeded: {len(stored)} rows, {len(thumbs)} thumbnails; cache -> {args.cache_out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
