/*
 * Fills a local data folder with a demo family that later runs can find again. It first takes the
 * folder's lock and starts its own PostgreSQL cluster with migrations applied. If a running server
 * holds the lock, it reaches that server's database and storage worker through client.json
 * instead. Account passwords are loaded or made in a private JSON file before any account is
 * touched. Accounts, family, invite and worker are written in one transaction. Media files are
 * then built in a scratch folder, their objects uploaded before each row, and the family's storage
 * total recomputed. Every write is keyed on fixed ids or keys, so a rerun only fills what is
 * missing.
 */
#include "seed_demo.h"

#include "auth_store.h"
#include "client_config.h"
#include "cluster.h"
#include "db.h"
#include "migrations.h"
#include "password_hash.h"
#include "seed_media.h"
#include "seed_objects.h"

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace lc {

namespace {

constexpr const char *kDatabase = "tavlo";
constexpr const char *kAccountsFile = "demo_accounts.json";

// Fixed identities, so every run finds what an earlier run made.
constexpr const char *kFamilyId = "de300000-0000-4000-8000-000000000001";
constexpr const char *kFamilyName = "데모 가족";
constexpr const char *kServerKey = "demo-pc-server";
constexpr const char *kServerName = "데모 서버 PC";
constexpr const char *kAlbumGroupId = "de300000-0000-4000-8000-0000000a1b01";
constexpr const char *kUploadBatchId = "demo_batch_1714816800000";

// Kept apart from std::exception, so runSeedDemo's generic handler never takes it. Only this type
// prints the usage line and exits with 2.
struct UsageError
{
    std::string message;
};

// password comes from the accounts file or is generated. userId is filled by ensureUser or
// ensureWorker. passwordReset marks an existing account whose stored hash did not match and was
// overwritten.
struct DemoAccount
{
    std::string role; // owner, member, worker
    std::string email;
    std::string displayName;
    std::string password;
    std::string userId;
    bool passwordReset = false;
};

// The order is relied on: ensureFamily takes [0] as owner, [1] as member and [2] as worker, and
// mediaSeeds uses [0] and [1].
const std::vector<DemoAccount> kAccountTemplates = {
    {"owner", "admin@demo.tavlo.test", "데모 관리자", {}, {}, false},
    {"member", "member@demo.tavlo.test", "데모 구성원", {}, {}, false},
    {"worker", "worker@demo.tavlo.test", kServerName, {}, {}, false},
};

// Set once by the signal thread. The seed helpers get a pointer to it through setStopFlag and
// check it in throwIfStopped, so stopping only happens at those checks.
std::atomic<bool> g_stop{false};

// pthread_sigmask blocks only the calling thread, and only threads created afterwards inherit the
// mask. This must therefore run before other threads start, or a thread without the mask could
// take SIGINT with its default action.
void startStopThread()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals] {
        int signal = 0;
        // sigwait returns an error number instead of setting errno, so it is retried until it
        // reports a signal.
        while (sigwait(&signals, &signal) != 0) {
        }
        g_stop = true;
    }).detach();
    seed::setStopFlag(&g_stop);
}

// Characters that survive being read aloud or retyped (no l/1, o/0).
std::string randomGroups(const char *alphabet, int groups)
{
    // Each group is four symbols, with "-" between groups. Four groups give 19 characters, such as
    // "abcd-efgh-ijkm-npqr". randombytes_uniform picks each index evenly, even when the alphabet
    // size is not a power of two.
    const std::size_t size = std::strlen(alphabet);
    std::string out;
    for (int g = 0; g < groups; ++g) {
        if (g)
            out.push_back('-');
        for (int i = 0; i < 4; ++i)
            out.push_back(alphabet[randombytes_uniform(static_cast<std::uint32_t>(size))]);
    }
    return out;
}

std::string randomPassword()
{
    // The alphabet has 32 symbols (a to z without l and o, plus 2 to 9). That is 5 bits per
    // symbol, and 16 symbols give the 80 bits.
    return randomGroups("abcdefghijkmnpqrstuvwxyz23456789", 4); // 80 bits
}

std::string randomInviteCode()
{
    // 31 symbols (capitals without I, L and O, plus 2 to 9), in the same four groups of four.
    return randomGroups("ABCDEFGHJKMNPQRSTUVWXYZ23456789", 4);
}

// DIR/demo_accounts.json (0600) is the only place the generated passwords live; it is written
// before any account exists, so a failed run never leaves an account nobody can sign in to.
std::vector<DemoAccount> loadOrCreateAccounts(const fs::path &file)
{
    json stored = json::object();
    if (fs::exists(file)) {
        // Group or other permission bits on an existing file are removed before it is read.
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
            ::chmod(file.c_str(), 0600);
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // With exceptions off, a parse error gives a discarded value. That is not an object, so
        // broken JSON lands in the throw below instead of being overwritten.
        stored = json::parse(text.str(), nullptr, false);
        if (!stored.is_object())
            throw std::runtime_error(file.string() + " is not a JSON object; remove it to make new demo passwords");
    }
    std::vector<DemoAccount> accounts = kAccountTemplates;
    bool changed = !fs::exists(file);
    // A missing or non-array "accounts" counts as empty, so every password is then generated anew.
    const json &list = stored.contains("accounts") && stored["accounts"].is_array() ? stored["accounts"] : json::array();
    for (DemoAccount &account : accounts) {
        // Entries are matched by email. A stored password shorter than 6 characters is ignored,
        // and if several entries match, the last valid one wins.
        for (const json &entry : list) {
            if (entry.is_object() && entry.value("email", "") == account.email && entry.value("password", "").size() >= 6)
                account.password = entry.value("password", "");
        }
        if (account.password.empty()) {
            account.password = randomPassword();
            changed = true;
        }
    }
    // The file is rewritten only when it did not exist or a password was generated. The new file
    // is built from scratch, so keys of the old file other than these are dropped.
    if (changed) {
        json out{{"about", "Demo accounts of this local TA:VLO cloud, made by `tavlo_localcloud seed-demo`."},
                 {"family_id", kFamilyId},
                 {"server_key", kServerKey},
                 {"accounts", json::array()}};
        for (const DemoAccount &account : accounts) {
            json entry{{"role", account.role}, {"email", account.email}, {"password", account.password}};
            if (account.role == "worker")
                entry["server_key"] = kServerKey;
            out["accounts"].push_back(std::move(entry));
        }
        writePrivateFile(file, out.dump(2) + "\n");
    }
    return accounts;
}

// ---- where the database and the object store are ----

// serve holds this lock for its whole life; holding it here keeps serve from starting mid-seed.
int tryLockDataDir(const fs::path &dataDir)
{
    const fs::path lockFile = dataDir / "localcloud.lock";
    const int fd = ::open(lockFile.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot open " + lockFile.string() + ": " + std::strerror(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return fd;
    ::close(fd);
    return -1;
}

// Holds whichever backend seedDemo opened. Either this run's own cluster plus a direct object
// store, or a running server's database plus its storage worker.
struct Backend
{
    std::unique_ptr<PgCluster> cluster; // set when this run started the cluster
    std::unique_ptr<PgConnection> conn;
    std::unique_ptr<seed::ObjectTarget> objects;
    int lockFd = -1;
    // Set only by openRunningServer. It picks the closing client.json message.
    bool serverRunning = false;

    // Errors from stopping the cluster are printed, not thrown, because a destructor may run while
    // an exception is already unwinding. The lock is closed last, so serve cannot start before the
    // cluster is down.
    ~Backend()
    {
        conn.reset(); // before the cluster stops
        if (cluster) {
            try {
                cluster->stop();
            } catch (const std::exception &error) {
                std::cerr << "tavlo_localcloud: " << error.what() << "\n";
            }
        }
        if (lockFd >= 0)
            ::close(lockFd);
    }
};

// Only regular files ending in .sql count, by file name alone. These names are compared with the
// rows of public.schema_migrations.
std::set<std::string> migrationNames(const fs::path &sqlDir)
{
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(sqlDir)) {
        if (entry.is_regular_file() && entry.path().extension() == ".sql")
            names.insert(entry.path().filename().string());
    }
    return names;
}

// This path only checks the server's database; it never applies migrations. Any failure is
// reported with the same "not ready" text plus the cause. Defaults when client.json leaves keys
// out: port 5432, user postgres, and the seed's own database name.
void openRunningServer(Backend &backend, const fs::path &dataDir, const fs::path &sqlDir)
{
    const std::string notReady = "a tavlo_localcloud server holds " + dataDir.string() +
                                 " but is not ready; run seed-demo again once it printed \"localcloud ready\"";
    const fs::path clientFile = dataDir / "client.json";
    std::ifstream in(clientFile, std::ios::binary);
    if (!in)
        throw std::runtime_error(notReady + " (no " + clientFile.string() + ")");
    const json config = json::parse(in, nullptr, false);
    if (!config.is_object() || !config.contains("pg_socket_dir") || !config.contains("worker_url"))
        throw std::runtime_error(notReady + " (" + clientFile.string() + " is incomplete)");

    const std::string connInfo =
        "host=" + connInfoValue(config.value("pg_socket_dir", "")) + " port=" + std::to_string(config.value("pg_port", 5432)) +
        " user=" + connInfoValue(config.value("pg_user", "postgres")) +
        " dbname=" + connInfoValue(config.value("pg_database", kDatabase)) + " connect_timeout=10";
    try {
        backend.conn = std::make_unique<PgConnection>(connInfo);
    } catch (const std::exception &error) {
        throw std::runtime_error(notReady + " (database: " + error.what() + ")");
    }
    std::set<std::string> applied;
    // Before the server has migrated, the table does not exist. applied then stays empty, and the
    // first migration file found stops the run.
    if (backend.conn->exec("select to_regclass('public.schema_migrations') is not null").value(0, 0) == "t") {
        const PgResult rows = backend.conn->exec("select name from public.schema_migrations");
        for (int row = 0; row < rows.rows(); ++row)
            applied.insert(rows.value(row, 0));
    }
    for (const std::string &name : migrationNames(sqlDir)) {
        if (!applied.count(name))
            throw std::runtime_error(notReady + " (migration " + name + " is not applied yet)");
    }

    backend.objects = seed::workerTarget(config.value("worker_url", ""));
    try {
        backend.objects->size("tavlo/.seed-demo-check"); // any answer proves the worker is this server's
    } catch (const std::exception &error) {
        throw std::runtime_error(notReady + " (storage worker: " + error.what() + ")");
    }
    backend.serverRunning = true;
}

// The cluster is started by this run, so ~Backend stops it again. The maintenance connection to
// the "postgres" database lives only in this block, just long enough to create the demo database.
void openStoppedFolder(Backend &backend, const fs::path &dataDir, const fs::path &sqlDir)
{
    backend.cluster = std::make_unique<PgCluster>(dataDir);
    backend.cluster->start();
    {
        PgConnection maintenance(backend.cluster->connInfo("postgres"));
        ensureDatabase(maintenance, kDatabase);
    }
    backend.conn = std::make_unique<PgConnection>(backend.cluster->connInfo(kDatabase));
    for (const std::string &name : applyMigrations(*backend.conn, sqlDir))
        std::cerr << "localcloud: applied migration " << name << "\n";
    // The same folder serve gives its storage worker.
    fs::create_directories(dataDir / "objects");
    backend.objects = seed::storeTarget(dataDir / "objects");
}

// ---- accounts, family, invite, processing PC ----

std::string ensureUser(PgConnection &conn, DemoAccount &account)
{
    if (const auto user = auth::findUserByEmail(conn, account.email)) {
        if (!user->encryptedPassword || !verifyPassword(*user->encryptedPassword, account.password)) {
            conn.exec("update auth.users set encrypted_password = $2 where id = $1::uuid",
                      {user->id, hashPassword(account.password)});
            account.passwordReset = true;
        }
        if (!user->emailConfirmedAt)
            conn.exec("update auth.users set email_confirmed_at = now() where id = $1::uuid", {user->id});
        return user->id;
    }
    auth::NewUser newUser;
    newUser.email = account.email;
    newUser.passwordHash = hashPassword(account.password);
    newUser.userMetadata = {{"display_name", account.displayName}, {"name", account.displayName},
                            {"full_name", account.displayName}};
    newUser.confirmed = true;
    return auth::createUser(conn, newUser).id;
}

void ensureWorker(PgConnection &conn, DemoAccount &worker, const DemoAccount &owner)
{
    // The join lowercases assigned_email. Column 2 is null when no account has that email.
    const PgResult server = conn.exec(
        "select s.family_id::text, coalesce(s.assigned_email, ''), u.id::text "
        "from public.pc_servers s left join auth.users u on u.email = lower(s.assigned_email) "
        "where s.server_key = $1",
        {std::string(kServerKey)});
    // Tied means a pc_servers row for the key exists, is assigned to the worker's email, and that
    // account exists. A tied row in another family stops the run instead of being moved.
    const bool tied = server.rows() > 0 && server.value(0, 1) == worker.email && !server.isNull(0, 2);
    if (tied) {
        if (server.value(0, 0) != kFamilyId)
            throw std::runtime_error(std::string("server key ") + kServerKey + " serves another family");
        worker.userId = ensureUser(conn, worker); // checks the stored password
        return;
    }
    // An account with the worker email that is not tied to this key is never adopted. The run
    // stops and asks the user to remove it.
    if (auth::findUserByEmail(conn, worker.email)) {
        throw std::runtime_error(worker.email + " exists but is not the account of server key " + kServerKey +
                                 "; delete that account (or the folder) and seed again");
    }
    // The same path as the dashboard's "create-worker-account": a confirmed account, the family's
    // server group with the worker in it, its profile and the pc_servers row.
    const PgResult created = conn.exec(
        "select localcloud.lc_create_worker_account($1::uuid, $2, $3, $4, $5, $6::uuid)::text",
        {owner.userId, worker.email, hashPassword(worker.password), std::string(kServerKey), std::string(kServerName),
         std::string(kFamilyId)});
    // The function returns JSON text. A missing "user_id" leaves userId empty instead of throwing.
    worker.userId = json::parse(created.value(0, 0)).value("user_id", "");
}

// Runs inside seedDemo's transaction. Owner and member ids are needed first, because the family
// row and the invite name the owner. The worker comes last, since ensureWorker passes the owner's
// id. Returns the invite code to print.
std::string ensureFamily(PgConnection &conn, std::vector<DemoAccount> &accounts)
{
    DemoAccount &owner = accounts[0];
    DemoAccount &member = accounts[1];
    owner.userId = ensureUser(conn, owner);
    member.userId = ensureUser(conn, member);

    // "do nothing" keeps an existing family's name and owner. Only the update below can change the
    // owner, and only when owner_user_id is null.
    conn.exec("insert into public.families (id, name, owner_user_id, owner_email, group_type) "
              "values ($1::uuid, $2, $3::uuid, $4, 'family') on conflict (id) do nothing",
              {std::string(kFamilyId), std::string(kFamilyName), owner.userId, owner.email});
    // A re-created owner account (the old one deleted) takes the family back.
    conn.exec("update public.families set owner_user_id = $2::uuid, owner_email = $3 "
              "where id = $1::uuid and owner_user_id is null",
              {std::string(kFamilyId), owner.userId, owner.email});
    for (const DemoAccount *account : {&owner, &member}) {
        const std::string role = account->role == "owner" ? "owner" : "member";
        conn.exec("insert into public.family_members (family_id, user_id, role, name) values ($1::uuid, $2::uuid, $3, $4) "
                  "on conflict (family_id, user_id) do nothing",
                  {std::string(kFamilyId), account->userId, role, account->displayName});
        // The owner's row comes from the families trigger without a name.
        conn.exec("update public.family_members set name = $3 where family_id = $1::uuid and user_id = $2::uuid and name is null",
                  {std::string(kFamilyId), account->userId, account->displayName});
        conn.exec("insert into public.profiles (user_id, email, provider, display_name) values ($1::uuid, $2, 'email', $3) "
                  "on conflict (user_id) do nothing",
                  {account->userId, account->email, account->displayName});
    }

    std::string invite;
    // Reuses the oldest member invite that is active, unused and not expired. Ordering by
    // created_at and then id keeps the choice the same on every run. A new code is made only when
    // none qualifies.
    const PgResult existing = conn.exec(
        "select code from public.family_invites where family_id = $1::uuid and role = 'member' and is_active "
        "and used_by is null and (expires_at is null or expires_at > now()) order by created_at, id limit 1",
        {std::string(kFamilyId)});
    if (existing.rows() > 0) {
        invite = existing.value(0, 0);
    } else {
        invite = randomInviteCode();
        conn.exec("insert into public.family_invites (code, family_id, role, created_by) values ($1, $2::uuid, 'member', $3::uuid)",
                  {invite, std::string(kFamilyId), owner.userId});
    }

    ensureWorker(conn, accounts[2], owner);
    return invite;
}

// ---- media ----

std::string familyPrefix()
{
    return std::string("tavlo/") + kFamilyId;
}

// Example: keyOf("raw", "2024-05-01", "sunset_walk_1714557600000.mp4") gives familyPrefix() +
// "/raw/2024-05-01/sunset_walk_1714557600000.mp4".
std::string keyOf(const std::string &kind, const std::string &date, const std::string &name)
{
    return familyPrefix() + "/" + kind + "/" + date + "/" + name;
}

std::uint64_t sizeOf(const fs::path &file)
{
    // fs::file_size throws when the file is missing, so a build step that did not write its file
    // stops the run.
    return static_cast<std::uint64_t>(fs::file_size(file));
}

// Objects of one item, uploaded before its row is written so a row never points at nothing.
struct MediaBuild
{
    std::vector<std::pair<std::string, fs::path>> objects;
    json row = json::object();
};

// storageKey and originalRawKey are known before build runs, so itemExists can skip an item
// without making any file. build gets an empty folder of its own and returns the objects and row
// for it.
struct MediaSeed
{
    std::string label;
    std::string storageKey;
    std::string originalRawKey;
    std::function<MediaBuild(const fs::path &work)> build;
};

// Columns every seeded item shares. taken_at is also used as note_date.
json baseRow(const std::string &ownerId, const std::string &takenAt)
{
    return json{{"family_id", kFamilyId}, {"user_id", ownerId},  {"created_by", ownerId},
                {"storage", "r2"},        {"taken_at", takenAt}, {"note_date", takenAt}};
}

// The lambda captures by copy because it runs after this function has returned. The compressed
// file is stored under the raw key, and that key is both storage_key and cloud_raw_key.
MediaSeed finishedVideo(const std::string &ownerId)
{
    const std::string date = "2024-05-01";
    const std::string base = "sunset_walk_1714557600000";
    const std::string originalName = "sunset_walk.mov";
    const std::string takenAt = "2024-05-01T10:00:00Z";
    const std::string originalKey = keyOf("original_raw", date, base + ".mov");
    const std::string rawKey = keyOf("raw", date, base + ".mp4");
    const std::string hlsPrefix = keyOf("hls", date, base);

    MediaSeed seed{"video " + originalName, rawKey, originalKey, nullptr};
    seed.build = [=](const fs::path &work) {
        MediaBuild out;
        const fs::path original = work / originalName;
        seed::makeOriginalVideo(original, {"testsrc2", 640, 360, 4, 440, takenAt});
        const fs::path compressed = work / "sunset_walk_720p.mp4";
        seed::compressVideo(original, compressed);
        const seed::MediaProbe originalProbe = seed::probeMedia(original);
        const seed::MediaProbe probe = seed::probeMedia(compressed);
        // Frames are taken at 8% of the length, at most 1 second. A 4 s clip gives 0.32 s and a 20
        // s clip gives 1.0 s.
        const double seek = std::clamp(probe.durationSec * 0.08, 0.0, 1.0);
        const fs::path thumb = work / "tv_pc_thumb.jpg";
        const fs::path poster = work / "tv_pc_poster.jpg";
        const fs::path preview = work / "tv_pc_preview.mp4";
        seed::makeJpgFrame(compressed, thumb, 720, seek);
        seed::makeJpgFrame(compressed, poster, 1080, seek);
        // The preview lasts as long as the clip, but between 1.5 and 7 seconds. A 4 s clip gives 4
        // s, and a 0.8 s clip is asked for 1.5 s.
        seed::makePreviewMp4(compressed, preview, std::clamp(probe.durationSec, 1.5, 7.0));
        const std::vector<fs::path> hlsFiles = seed::makeHls(compressed, work / "hls");

        // Every HLS file is uploaded under hlsPrefix with its own file name, and their sizes sum
        // into hls_bytes. The row's hls_master_key points at master.m3u8 under that prefix.
        std::uint64_t hlsBytes = 0;
        for (const fs::path &file : hlsFiles) {
            hlsBytes += sizeOf(file);
            out.objects.emplace_back(hlsPrefix + "/" + file.filename().string(), file);
        }
        // The compressed file's size fills bytes, cloud_raw_bytes and raw_bytes alike.
        const std::uint64_t rawBytes = sizeOf(compressed);
        out.row = baseRow(ownerId, takenAt);
        out.row.update(json{
            {"storage_key", rawKey},
            {"title", "sunset_walk"},
            {"note_title", "노을 산책"},
            {"bytes", rawBytes},
            {"thumb_key", keyOf("thumb", date, base + ".jpg")},
            {"poster_key", keyOf("poster", date, base + ".jpg")},
            {"preview_key", keyOf("preview", date, base + ".mp4")},
            {"hls_master_key", hlsPrefix + "/master.m3u8"},
            {"cloud_raw_key", rawKey},
            {"cloud_raw_bytes", rawBytes},
            {"cloud_raw_deleted", false},
            {"processing_source", "pc"},
            {"upload_quality", "720p"},
            {"duration_sec", probe.durationSec},
            {"media_type", "video"},
            {"is_video", true},
            {"raw_bytes", rawBytes},
            {"thumb_bytes", sizeOf(thumb)},
            {"preview_bytes", sizeOf(preview)},
            {"poster_bytes", sizeOf(poster)},
            {"hls_bytes", hlsBytes},
            {"grid_bytes", 0},
            {"other_bytes", 0},
            {"original_raw_key", originalKey},
            {"original_raw_bytes", sizeOf(original)},
            {"original_raw_uploaded", true},
            {"original_raw_deleted", false},
            {"original_raw_mime", "video/quicktime"},
            {"original_raw_name", originalName},
            {"original_raw_width", originalProbe.width},
            {"original_raw_height", originalProbe.height},
            {"original_raw_duration_sec", originalProbe.durationSec},
        });
        // All objects, HLS files included, are in the list before the row is returned. seedMedia
        // uploads the whole list before inserting the row.
        out.objects.emplace_back(originalKey, original);
        out.objects.emplace_back(rawKey, compressed);
        out.objects.emplace_back(keyOf("thumb", date, base + ".jpg"), thumb);
        out.objects.emplace_back(keyOf("poster", date, base + ".jpg"), poster);
        out.objects.emplace_back(keyOf("preview", date, base + ".mp4"), preview);
        return out;
    };
    return seed;
}

struct PhotoSpec
{
    std::string name; // as on the phone
    std::string base;
    std::string source;
    int width;
    int height;
    std::string takenAt;
};

// A phone album photo the PC has finished: the original is the row's main object, plus a thumbnail.
MediaSeed albumPhoto(const std::string &ownerId, const PhotoSpec &photo, int index, int count)
{
    const std::string date = "2024-05-03";
    const std::string originalKey = keyOf("original_raw", date, photo.base + ".jpg");
    const std::string thumbKey = keyOf("original_raw", date, photo.base + "_thumb.jpg");
    MediaSeed seed{"album photo " + photo.name, originalKey, originalKey, nullptr};
    seed.build = [=](const fs::path &work) {
        MediaBuild out;
        const fs::path file = work / photo.name;
        const fs::path thumb = work / "tv_pc_photo_thumb.jpg";
        seed::makePhoto(file, photo.source, photo.width, photo.height);
        seed::makePhotoThumbnail(file, thumb);
        const std::uint64_t bytes = sizeOf(file);
        out.row = baseRow(ownerId, photo.takenAt);
        out.row.update(json{
            {"storage_key", originalKey},
            {"title", fs::path(photo.name).stem().string()},
            {"note_title", "봄 소풍"},
            {"bytes", bytes},
            {"thumb_key", thumbKey},
            {"poster_key", ""},
            {"preview_key", ""},
            {"hls_master_key", ""},
            {"processing_source", "pc"},
            {"upload_quality", "PC 사진 원본"},
            {"duration_sec", 0},
            {"media_type", "album_photo"},
            {"is_video", false},
            {"raw_bytes", 0},
            {"thumb_bytes", sizeOf(thumb)},
            {"preview_bytes", 0},
            {"poster_bytes", 0},
            {"hls_bytes", 0},
            {"grid_bytes", 0},
            {"other_bytes", 0},
            {"original_raw_key", originalKey},
            {"original_raw_bytes", bytes},
            {"original_raw_uploaded", true},
            {"original_raw_deleted", false},
            {"original_raw_mime", "image/jpeg"},
            {"original_raw_name", photo.name},
            {"original_raw_width", photo.width},
            {"original_raw_height", photo.height},
            {"group_id", kAlbumGroupId},
            {"group_index", index},
            {"group_count", count},
        });
        out.objects.emplace_back(originalKey, file);
        out.objects.emplace_back(thumbKey, thumb);
        return out;
    };
    return seed;
}

struct PendingSpec
{
    std::string name; // as on the phone
    std::string base;
    // Includes the dot, such as ".mov". For a video it also picks the MIME type: ".mov" gives
    // video/quicktime and anything else video/mp4.
    std::string extension; // of the original's key
    bool photo = false;
    seed::OriginalVideoSpec video;
    std::string photoSource;
    int photoWidth = 0;
    int photoHeight = 0;
    std::string takenAt;
    json recipe;
};

// A phone upload waiting for a PC: only the original exists; the row names the compressed key
// the PC will write and carries the phone's recipe.
MediaSeed pendingItem(const std::string &ownerId, const PendingSpec &spec)
{
    const std::string date = "2024-05-04";
    const std::string originalKey = keyOf("original_raw", date, spec.base + spec.extension);
    const std::string storageKey = keyOf("raw", date, spec.base + ".mp4");
    MediaSeed seed{"pending " + spec.name, storageKey, originalKey, nullptr};
    seed.build = [=](const fs::path &work) {
        MediaBuild out;
        const fs::path file = work / spec.name;
        int width = spec.photoWidth;
        int height = spec.photoHeight;
        double duration = 0;
        if (spec.photo) {
            seed::makePhoto(file, spec.photoSource, width, height);
        } else {
            seed::makeOriginalVideo(file, spec.video);
            const seed::MediaProbe probe = seed::probeMedia(file);
            width = probe.width;
            height = probe.height;
            duration = probe.durationSec;
        }
        const std::uint64_t bytes = sizeOf(file);
        std::string mime = "image/jpeg";
        if (!spec.photo)
            mime = spec.extension == ".mov" ? "video/quicktime" : "video/mp4";
        out.row = baseRow(ownerId, spec.takenAt);
        out.row.update(json{
            {"storage_key", storageKey},
            {"title", fs::path(spec.name).stem().string()},
            {"bytes", bytes},
            {"media_type", spec.photo ? "photo" : "video"},
            {"is_video", !spec.photo},
            {"duration_sec", duration},
            {"processing_source", "original_raw_pending"},
            {"original_raw_key", originalKey},
            {"original_raw_bytes", bytes},
            {"original_raw_uploaded", true},
            {"original_raw_deleted", false},
            {"original_raw_mime", mime},
            {"original_raw_name", spec.name},
            {"original_raw_width", width},
            {"original_raw_height", height},
            {"original_raw_duration_sec", duration},
            {"upload_batch_id", kUploadBatchId},
            {"pc_claim_status", "pending"},
            {"pc_process_recipe", spec.recipe},
        });
        out.objects.emplace_back(originalKey, file);
        return out;
    };
    return seed;
}

// Seven items in a fixed order. First one finished video of the owner, then three album photos of
// the member, then three pending uploads. Account ids must already be set by ensureFamily.
std::vector<MediaSeed> mediaSeeds(const std::vector<DemoAccount> &accounts)
{
    const std::string &owner = accounts[0].userId;
    const std::string &member = accounts[1].userId;
    std::vector<MediaSeed> seeds;
    seeds.push_back(finishedVideo(owner));

    const std::vector<PhotoSpec> album = {
        {"IMG_0101.JPG", "IMG_0101_1714726800000", "testsrc2", 1280, 960, "2024-05-03T09:00:00Z"},
        {"IMG_0102.JPG", "IMG_0102_1714726860000", "smptehdbars", 1280, 720, "2024-05-03T09:01:00Z"},
        {"IMG_0103.JPG", "IMG_0103_1714726920000", "testsrc", 960, 1280, "2024-05-03T09:02:00Z"},
    };
    for (std::size_t i = 0; i < album.size(); ++i)
        seeds.push_back(albumPhoto(member, album[i], static_cast<int>(i), static_cast<int>(album.size())));

    PendingSpec phoneVideo;
    phoneVideo.name = "IMG_0042.MOV";
    phoneVideo.base = "IMG_0042_1714816800000";
    phoneVideo.extension = ".mov";
    phoneVideo.takenAt = "2024-05-04T10:00:00Z";
    phoneVideo.video = {"testsrc2", 640, 360, 4, 660, phoneVideo.takenAt};
    phoneVideo.recipe = {{"uploadPreset", "1080p"}, {"lift", 0.012},       {"saturation", 1.13},
                         {"contrast", 1.06},        {"trimStartSec", 0.5}, {"trimEndSec", 3.5}};
    seeds.push_back(pendingItem(member, phoneVideo));

    PendingSpec portrait;
    portrait.name = "VID_20240504_101500.mp4";
    portrait.base = "VID_20240504_101500_1714817700000";
    portrait.extension = ".mp4";
    portrait.takenAt = "2024-05-04T10:15:00Z";
    portrait.video = {"testsrc", 360, 640, 3, 0, portrait.takenAt}; // silent, portrait
    portrait.recipe = {{"uploadPreset", "720p"}, {"lift", 0.02}, {"saturation", 1.2}, {"warmth", 0.95}};
    seeds.push_back(pendingItem(owner, portrait));

    PendingSpec photo;
    photo.name = "IMG_0043.JPG";
    photo.base = "IMG_0043_1714818000000";
    photo.extension = ".jpg";
    photo.photo = true;
    photo.photoSource = "smptebars";
    photo.photoWidth = 1280;
    photo.photoHeight = 960;
    photo.takenAt = "2024-05-04T10:20:00Z";
    photo.recipe = {{"uploadPreset", "1080p"}};
    seeds.push_back(pendingItem(member, photo));
    return seeds;
}

// A private scratch folder, removed with everything in it.
struct WorkDir
{
    fs::path path;
    // mkdtemp replaces the trailing XXXXXX in place and creates a folder only this user can enter.
    // The resulting name becomes the path.
    WorkDir()
    {
        std::string pattern = (fs::temp_directory_path() / "tavlo-seed-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error(std::string("cannot create a temporary folder: ") + std::strerror(errno));
        path = pattern;
    }
    ~WorkDir()
    {
        // Errors are ignored so the destructor never throws, even while the stack unwinds from a
        // failed build.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

bool itemExists(PgConnection &conn, const MediaSeed &seed)
{
    return conn.exec("select 1 from public.media_items where family_id = $1::uuid "
                     "and (storage_key = $2 or original_raw_key = $3) limit 1",
                     {std::string(kFamilyId), seed.storageKey, seed.originalRawKey})
               .rows() > 0;
}

// Column names come from the row's keys and are quoted. jsonb_populate_record turns the one JSON
// parameter into a media_items record, so each value takes the table's column type. Columns not in
// the row keep their defaults. A duplicate storage_key inserts nothing and raises no error.
void insertRow(PgConnection &conn, const json &row)
{
    std::string columns;
    for (const auto &[column, value] : row.items()) {
        (void)value;
        columns += (columns.empty() ? "" : ", ") + conn.quoteIdentifier(column);
    }
    conn.exec("insert into public.media_items (" + columns + ") select " + columns +
                  " from jsonb_populate_record(null::public.media_items, $1::jsonb) on conflict (storage_key) do nothing",
              {row.dump()});
}

struct MediaOutcome
{
    int added = 0;
    int present = 0;
    int objects = 0;
};

// Runs after the account transaction committed, so each row insert stands alone. A stop between
// uploads leaves objects without a row. The next run finds no row, builds the item again and
// uploads it again. Items are numbered item1, item2, ... in the scratch folder only for items that
// are built.
MediaOutcome seedMedia(Backend &backend, const std::vector<DemoAccount> &accounts)
{
    MediaOutcome outcome;
    WorkDir work;
    int n = 0;
    for (const MediaSeed &seed : mediaSeeds(accounts)) {
        seed::throwIfStopped();
        if (itemExists(*backend.conn, seed)) {
            ++outcome.present;
            continue;
        }
        std::cerr << "seed-demo: making " << seed.label << "\n";
        const fs::path folder = work.path / ("item" + std::to_string(++n));
        fs::create_directories(folder);
        const MediaBuild build = seed.build(folder);
        for (const auto &[key, file] : build.objects) {
            seed::throwIfStopped();
            backend.objects->put(key, file);
            ++outcome.objects;
        }
        insertRow(*backend.conn, build.row);
        ++outcome.added;
    }
    return outcome;
}

// The family's storage total as the desktop program computes it; written only when it changed.
void updateStorageTotal(PgConnection &conn)
{
    // Deleted originals and deleted cloud copies count 0, and nulls count 0. Example: a pending
    // item with original_raw_bytes 5000 and nothing else adds 5000. storage_updated_at is changed
    // only when the total differs or was never set.
    conn.exec(
        "with t as (select coalesce(sum("
        "  case when original_raw_deleted is true then 0 else coalesce(original_raw_bytes, 0) end"
        "  + case when cloud_raw_deleted is true then 0 else coalesce(cloud_raw_bytes, 0) end"
        "  + coalesce(thumb_bytes, 0) + coalesce(preview_bytes, 0) + coalesce(poster_bytes, 0)"
        "  + coalesce(hls_bytes, 0) + coalesce(grid_bytes, 0) + coalesce(other_bytes, 0)), 0)::bigint as total"
        "  from public.media_items where family_id = $1::uuid) "
        "update public.families f set storage_bytes = t.total, storage_updated_at = now() from t "
        "where f.id = $1::uuid and (f.storage_bytes is distinct from t.total or f.storage_updated_at is null)",
        {std::string(kFamilyId)});
}

struct SeedOptions
{
    fs::path dataDir;
    std::string sqlDir;
};

// Each option takes the next argument; a repeated option keeps its last value. Example:
// {"--data-dir"} alone throws "--data-dir needs a value". An empty sqlDir is passed to findSqlDir
// as is.
SeedOptions parseArgs(const std::vector<std::string> &args)
{
    SeedOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size())
                throw UsageError{arg + " needs a value"};
            return args[++i];
        };
        if (arg == "--data-dir")
            options.dataDir = value();
        else if (arg == "--sql-dir")
            options.sqlDir = value();
        else
            throw UsageError{"unknown option " + arg};
    }
    if (options.dataDir.empty())
        throw UsageError{"--data-dir is required"};
    return options;
}

int seedDemo(const SeedOptions &options,
             const std::function<fs::path(const std::string &)> &findSqlDir)
{
    // libsodium must be started before randombytes_uniform and password hashing are used.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
    const fs::path dataDir = fs::absolute(options.dataDir);
    // Owner-only permissions are set only on a folder this run creates. An existing folder keeps
    // its mode.
    if (!fs::exists(dataDir)) {
        fs::create_directories(dataDir);
        fs::permissions(dataDir, fs::perms::owner_all, fs::perm_options::replace);
    }
    const fs::path sqlDir = findSqlDir(options.sqlDir);

    Backend backend;
    // A free lock means no server is using the folder, so this run starts its own cluster.
    // Otherwise it has to work through the running server.
    backend.lockFd = tryLockDataDir(dataDir);
    if (backend.lockFd >= 0)
        openStoppedFolder(backend, dataDir, sqlDir);
    else
        openRunningServer(backend, dataDir, sqlDir);
    seed::throwIfStopped();

    const fs::path accountsFile = dataDir / kAccountsFile;
    // The password file is read or written before any account is touched. A run that fails later
    // still leaves the passwords that the accounts will get.
    std::vector<DemoAccount> accounts = loadOrCreateAccounts(accountsFile);

    PgConnection &conn = *backend.conn;
    // Family, members, profiles, invite and worker are all written or none are. Rollback errors
    // are swallowed so the first error is the one rethrown.
    conn.exec("begin");
    std::string invite;
    try {
        invite = ensureFamily(conn, accounts);
        conn.exec("commit");
    } catch (...) {
        try {
            conn.exec("rollback");
        } catch (const std::exception &) {
        }
        throw;
    }

    const MediaOutcome media = seedMedia(backend, accounts);
    updateStorageTotal(conn);
    const std::string storageBytes =
        conn.exec("select storage_bytes::text from public.families where id = $1::uuid", {std::string(kFamilyId)}).value(0, 0);

    std::cout << "TA:VLO demo data in " << dataDir.string() << "\n"
              << "family: " << kFamilyName << " (" << kFamilyId << "), " << storageBytes << " bytes stored\n"
              << "invite code: " << invite << "\n"
              << "accounts (also in " << accountsFile.string() << ", readable only by you):\n";
    for (const DemoAccount &account : accounts) {
        std::cout << "  " << std::left << std::setw(8) << account.role << std::setw(24) << account.email
                  << "  password: " << account.password;
        if (account.passwordReset)
            std::cout << "  (the account's password was reset to this one)";
        std::cout << "\n";
    }
    std::cout << "server key: " << kServerKey << " (worker " << accounts[2].email << ", serves " << kFamilyName << ")\n"
              << "media: " << media.added << " items added (" << media.objects << " objects via "
              << backend.objects->describe() << "), " << media.present << " already present\n";
    if (backend.serverRunning)
        std::cout << "client.json: " << (dataDir / "client.json").string() << "\n";
    else
        std::cout << "client.json: " << (dataDir / "client.json").string()
                  << " (written when `tavlo_localcloud serve --data-dir " << dataDir.string() << "` starts)\n";
    std::cout.flush();
    return 0;
}

} // namespace

// Arguments are parsed before the signal thread starts, so a usage error spawns no thread. Exit
// codes: 2 for usage, 130 for an interrupt, 1 for any other failure, and 0 from seedDemo on
// success.
int runSeedDemo(const std::vector<std::string> &args,
                const std::function<fs::path(const std::string &)> &findSqlDir)
{
    try {
        const SeedOptions options = parseArgs(args);
        startStopThread();
        return seedDemo(options, findSqlDir);
    } catch (const UsageError &error) {
        std::cerr << "tavlo_localcloud: " << error.message
                  << "\nusage: tavlo_localcloud seed-demo --data-dir DIR [--sql-dir DIR]\n";
        return 2;
    } catch (const seed::Interrupted &) {
        std::cerr << "tavlo_localcloud: seed-demo interrupted; run it again to finish\n";
        return 130;
    } catch (const std::exception &error) {
        std::cerr << "tavlo_localcloud: seed-demo failed: " << error.what() << "\n";
        return 1;
    }
}

} // namespace lc
