// The registry calls over one SQLite database holding both hives.
//
// Schema (PRAGMA user_version 1):
//   reg_keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL,
//            name TEXT NOT NULL COLLATE NOCASE, UNIQUE(parent, name))
//     rows 1 and 2 are the hives HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER
//     (parent 0); every other key is one path component below its parent.
//   reg_values(key INTEGER NOT NULL, name TEXT NOT NULL COLLATE NOCASE,
//              type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, name))
//     the default value of a key has the empty name.
// NOCASE folds ASCII letters only, which is the comparison wanted. Key and
// value names reach SQL only as bound parameters.
#include <errno.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>

#include "fault_hook.h"
#include "vplatform.h"

struct VPosixKey {
  uint32_t magic;
  sqlite3* db;
  sqlite3_int64 id;
  REGSAM access;
  std::string path;  // database file, so that keys opened below use the same one
};

namespace {
constexpr uint32_t kKeyMagic = 0x5245474B;  // marks a live key handle
constexpr int kSchemaVersion = 1;
constexpr int kBusyTimeoutMs = 10000;
constexpr sqlite3_int64 kLocalMachineId = 1;
constexpr sqlite3_int64 kCurrentUserId = 2;

// The code a test's fault hook makes the call fail with, or 0. The
// registry's calls return their code and set no last error.
LONG InjectedFault(vposix::FaultPoint point) {
  return static_cast<LONG>(vposix::FaultFor(point).error);
}

LONG FromSqlite(int code) {
  switch (code & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return ERROR_SUCCESS;
    case SQLITE_NOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERROR_BUSY;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_ERROR:  // e.g. tables of a foreign schema
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
    case SQLITE_SCHEMA:
    case SQLITE_MISMATCH:
      return ERROR_BADDB;
    default:
      return ERROR_REGISTRY_IO_FAILED;
  }
}

// A prepared statement that finalizes itself.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    code_ = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr);
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return code_ == SQLITE_OK; }
  int code() const { return code_; }
  sqlite3_stmt* get() { return statement_; }
  // Binds the parameters in order; false (with code() set) on failure.
  bool Bind(int index, sqlite3_int64 value) {
    return Check(sqlite3_bind_int64(statement_, index, value));
  }
  bool Bind(int index, const char* text) {
    return Check(sqlite3_bind_text(statement_, index, text, -1, SQLITE_TRANSIENT));
  }
  bool BindBlob(int index, const void* data, DWORD size) {
    static const BYTE empty = 0;  // a null pointer would bind NULL, not an empty blob
    return Check(sqlite3_bind_blob(statement_, index, size != 0 ? data : &empty,
                                   static_cast<int>(size), SQLITE_TRANSIENT));
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() {
    int result = sqlite3_step(statement_);
    if (result != SQLITE_ROW && result != SQLITE_DONE) code_ = result;
    return result;
  }

 private:
  bool Check(int result) {
    if (result != SQLITE_OK) code_ = result;
    return result == SQLITE_OK;
  }
  sqlite3_stmt* statement_ = nullptr;
  int code_ = SQLITE_OK;
};

bool DatabasePath(std::string* path) {
  const char* configured = std::getenv("VELLUM_REGISTRY");
  if (configured != nullptr && configured[0] != '\0') {
    *path = configured;
    return true;
  }
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') {
    *path = std::string(data) + "/vellum/registry.sqlite";
    return true;
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') {
    struct passwd* user = getpwuid(getuid());
    home = user != nullptr ? user->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] == '\0') return false;
  *path = std::string(home) + "/.local/share/vellum/registry.sqlite";
  return true;
}

// Creates the folders above the file that are missing.
void MakeParentFolders(const std::string& file) {
  for (size_t slash = file.find('/', 1); slash != std::string::npos;
       slash = file.find('/', slash + 1)) {
    std::string folder = file.substr(0, slash);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

// Creates the tables of a new database; a database of this schema is left
// as it is.
int PrepareSchema(sqlite3* db) {
  int version = -1;
  {
    Statement query(db, "PRAGMA user_version");
    if (!query.ok()) return query.code();
    if (query.Step() != SQLITE_ROW) return query.code();
    version = sqlite3_column_int(query.get(), 0);
  }
  if (version == kSchemaVersion) return SQLITE_OK;
  if (version != 0) return SQLITE_NOTADB;  // some other program's database
  int code = sqlite3_exec(db,
                          "BEGIN IMMEDIATE;"
                          "CREATE TABLE IF NOT EXISTS reg_keys("
                          " id INTEGER PRIMARY KEY, parent INTEGER NOT NULL,"
                          " name TEXT NOT NULL COLLATE NOCASE, UNIQUE(parent, name));"
                          "CREATE TABLE IF NOT EXISTS reg_values("
                          " key INTEGER NOT NULL, name TEXT NOT NULL COLLATE NOCASE,"
                          " type INTEGER NOT NULL, data BLOB NOT NULL,"
                          " PRIMARY KEY(key, name)) WITHOUT ROWID;"
                          "INSERT OR IGNORE INTO reg_keys VALUES"
                          " (1, 0, 'HKEY_LOCAL_MACHINE'), (2, 0, 'HKEY_CURRENT_USER');"
                          "PRAGMA user_version = 1;"
                          "COMMIT;",
                          nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return code;
}

// A process that can only read the database still creates its WAL
// companions (-wal, -shm) when they are missing, with the database's mode,
// and leaves them behind. Once the database is writable again, companions
// that stayed read-only would keep every connection read-only and make
// every save fail: a writable database's companions get its mode back.
void RestoreCompanionModes(const std::string& path) {
  struct stat database;
  if (stat(path.c_str(), &database) != 0 || access(path.c_str(), W_OK) != 0) return;
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string companion = path + suffix;
    if (access(companion.c_str(), F_OK) == 0 && access(companion.c_str(), W_OK) != 0)
      chmod(companion.c_str(), database.st_mode & 07777);
  }
}

// Puts the database into WAL mode. A database already in it only needs
// reading. A new one is switched, which reads the file and then needs it
// alone: when another process is at the same step, both get SQLITE_BUSY at
// once, without the busy handler (waiting on each other would deadlock), so
// the switch is tried again after a short pause of varied length, until the
// busy timeout has passed since the first try (a try that did wait in the
// busy handler counts with its wait). The mode is kept in the file, so this
// happens once per database.
int UseWriteAheadLog(sqlite3* db) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    int code = sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    if ((code & 0xFF) != SQLITE_BUSY || std::chrono::steady_clock::now() >= end) return code;
    unsigned char spread = 0;
    sqlite3_randomness(1, &spread);
    sqlite3_sleep(1 + spread % 8);  // milliseconds
  }
}

LONG OpenDatabase(const std::string& path, sqlite3** result) {
  *result = nullptr;
  MakeParentFolders(path);
  RestoreCompanionModes(path);
  sqlite3* db = nullptr;
  int code = sqlite3_open_v2(path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
  if (code != SQLITE_OK) {
    sqlite3_close(db);
    return code == SQLITE_CANTOPEN ? ERROR_REGISTRY_IO_FAILED : FromSqlite(code);
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // WAL lets readers and one writer of other processes go on together; FULL
  // makes every commit durable once it returns.
  code = UseWriteAheadLog(db);
  if (code == SQLITE_OK)
    code = sqlite3_exec(db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
  if (code == SQLITE_OK) code = PrepareSchema(db);
  if (code != SQLITE_OK) {
    sqlite3_close(db);
    return FromSqlite(code);
  }
  *result = db;
  return ERROR_SUCCESS;
}

// Every open key, so that a stale or foreign handle is refused without being
// read.
std::mutex liveKeysLock;
std::unordered_set<HKEY>& LiveKeys() {
  static std::unordered_set<HKEY>* keys = new std::unordered_set<HKEY>();
  return *keys;
}

bool IsLive(HKEY key) {
  std::lock_guard<std::mutex> hold(liveKeysLock);
  return LiveKeys().count(key) != 0 && key->magic == kKeyMagic;
}

bool AddLive(HKEY key) {
  std::lock_guard<std::mutex> hold(liveKeysLock);
  return LiveKeys().insert(key).second;
}

// Takes the key out of the live set; false when it was not in it.
bool RemoveLive(HKEY key) {
  std::lock_guard<std::mutex> hold(liveKeysLock);
  return LiveKeys().erase(key) != 0;
}

// The hive row of a predefined handle, or 0.
sqlite3_int64 HiveId(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE) return kLocalMachineId;
  if (key == HKEY_CURRENT_USER) return kCurrentUserId;
  return 0;
}

// Follows the components of subKey from the key `id` downwards. With
// `create`, missing keys are inserted (the caller holds a write transaction)
// and *created tells whether the last one was new. A leading '\' is
// ERROR_BAD_PATHNAME; repeated and trailing separators are taken as one.
LONG Walk(sqlite3* db, const char* subKey, bool create, sqlite3_int64* id, bool* created) {
  *created = false;
  if (subKey == nullptr || subKey[0] == '\0') return ERROR_SUCCESS;
  if (subKey[0] == '\\') return ERROR_BAD_PATHNAME;
  Statement find(db, "SELECT id FROM reg_keys WHERE parent = ?1 AND name = ?2");
  Statement insert(db, "INSERT INTO reg_keys(parent, name) VALUES(?1, ?2)");
  if (!find.ok()) return FromSqlite(find.code());
  if (!insert.ok()) return FromSqlite(insert.code());
  const char* part = subKey;
  while (*part != '\0') {
    const char* end = std::strchr(part, '\\');
    size_t length = end != nullptr ? static_cast<size_t>(end - part) : std::strlen(part);
    if (length == 0) {
      ++part;
      continue;
    }
    std::string name(part, length);
    sqlite3_reset(find.get());
    if (!find.Bind(1, *id) || !find.Bind(2, name.c_str())) return FromSqlite(find.code());
    int step = find.Step();
    if (step == SQLITE_ROW) {
      *id = sqlite3_column_int64(find.get(), 0);
      *created = false;
    } else if (step != SQLITE_DONE) {
      return FromSqlite(find.code());
    } else if (!create) {
      return ERROR_FILE_NOT_FOUND;
    } else {
      sqlite3_reset(insert.get());
      if (!insert.Bind(1, *id) || !insert.Bind(2, name.c_str()) || insert.Step() != SQLITE_DONE)
        return FromSqlite(insert.code());
      *id = sqlite3_last_insert_rowid(db);
      *created = true;
    }
    part += length;
    if (*part == '\\') ++part;
  }
  return ERROR_SUCCESS;
}

// The shared part of opening and creating: a new handle with a connection of
// its own for the key subKey below `key`.
LONG OpenKey(HKEY key, LPCSTR subKey, bool create, REGSAM access, PHKEY result,
             LPDWORD disposition) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  sqlite3_int64 id = HiveId(key);
  std::string path;
  if (id != 0) {
    if (!DatabasePath(&path)) return ERROR_REGISTRY_IO_FAILED;
  } else if (IsLive(key)) {
    id = key->id;
    path = key->path;
  } else {
    return ERROR_INVALID_HANDLE;
  }
  sqlite3* db = nullptr;
  LONG status = OpenDatabase(path, &db);
  if (status != ERROR_SUCCESS) return status;
  bool created = false;
  if (create) {
    int code = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    status = code == SQLITE_OK ? Walk(db, subKey, true, &id, &created) : FromSqlite(code);
    if (status == ERROR_SUCCESS) {
      code = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      status = FromSqlite(code);
    }
    if (status != ERROR_SUCCESS) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  } else {
    status = Walk(db, subKey, false, &id, &created);
  }
  VPosixKey* handle = nullptr;
  if (status == ERROR_SUCCESS) {
    handle = new (std::nothrow) VPosixKey{kKeyMagic, db, id, access, path};
    if (handle == nullptr) status = ERROR_NOT_ENOUGH_MEMORY;
  }
  if (handle != nullptr && !AddLive(handle)) {
    delete handle;
    handle = nullptr;
    status = ERROR_NOT_ENOUGH_MEMORY;
  }
  if (status != ERROR_SUCCESS) {
    sqlite3_close(db);
    return status;
  }
  if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = handle;
  return ERROR_SUCCESS;
}
}  // namespace

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result) {
  (void)options;
  return OpenKey(key, subKey, false, access, result, nullptr);
}

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                     REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result,
                     LPDWORD disposition) {
  (void)keyClass;
  (void)options;
  (void)security;
  if (const LONG fault = InjectedFault(vposix::kFaultRegCreateKey)) return fault;
  if (reserved != 0) return ERROR_INVALID_PARAMETER;
  return OpenKey(key, subKey, true, access, result, disposition);
}

LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD size) {
  if (!IsLive(key)) return ERROR_INVALID_HANDLE;
  if (reserved != nullptr || (data != nullptr && size == nullptr)) return ERROR_INVALID_PARAMETER;
  if ((key->access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  Statement query(key->db, "SELECT type, data FROM reg_values WHERE key = ?1 AND name = ?2");
  if (!query.ok() || !query.Bind(1, key->id) || !query.Bind(2, name != nullptr ? name : ""))
    return FromSqlite(query.code());
  int step = query.Step();
  if (step == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
  if (step != SQLITE_ROW) return FromSqlite(query.code());
  const void* stored = sqlite3_column_blob(query.get(), 1);
  DWORD length = static_cast<DWORD>(sqlite3_column_bytes(query.get(), 1));
  if (type != nullptr) *type = static_cast<DWORD>(sqlite3_column_int64(query.get(), 0));
  if (data != nullptr && length > *size) {
    *size = length;
    return ERROR_MORE_DATA;
  }
  if (data != nullptr && length != 0) std::memcpy(data, stored, length);
  if (size != nullptr) *size = length;
  return ERROR_SUCCESS;
}

LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD size) {
  if (const LONG fault = InjectedFault(vposix::kFaultRegSetValue)) return fault;
  if (!IsLive(key)) return ERROR_INVALID_HANDLE;
  if (reserved != 0 || (data == nullptr && size != 0) || size > 0x7FFFFFFFu)
    return ERROR_INVALID_PARAMETER;
  if ((key->access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  Statement store(key->db,
                  "INSERT OR REPLACE INTO reg_values(key, name, type, data) VALUES(?1, ?2, ?3, ?4)");
  if (!store.ok() || !store.Bind(1, key->id) || !store.Bind(2, name != nullptr ? name : "") ||
      !store.Bind(3, static_cast<sqlite3_int64>(type)) || !store.BindBlob(4, data, size) ||
      store.Step() != SQLITE_DONE)
    return FromSqlite(store.code());
  return ERROR_SUCCESS;
}

LONG RegDeleteValueA(HKEY key, LPCSTR name) {
  if (!IsLive(key)) return ERROR_INVALID_HANDLE;
  if ((key->access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  Statement remove(key->db, "DELETE FROM reg_values WHERE key = ?1 AND name = ?2");
  if (!remove.ok() || !remove.Bind(1, key->id) || !remove.Bind(2, name != nullptr ? name : "") ||
      remove.Step() != SQLITE_DONE)
    return FromSqlite(remove.code());
  return sqlite3_changes(key->db) > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                   LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  if (!IsLive(key)) return ERROR_INVALID_HANDLE;
  if (name == nullptr || nameSize == nullptr || reserved != nullptr ||
      (data != nullptr && dataSize == nullptr))
    return ERROR_INVALID_PARAMETER;
  if ((key->access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  Statement query(key->db,
                  "SELECT name, type, data FROM reg_values WHERE key = ?1 ORDER BY name "
                  "LIMIT 1 OFFSET ?2");
  if (!query.ok() || !query.Bind(1, key->id) || !query.Bind(2, static_cast<sqlite3_int64>(index)))
    return FromSqlite(query.code());
  int step = query.Step();
  if (step == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
  if (step != SQLITE_ROW) return FromSqlite(query.code());
  const char* stored = reinterpret_cast<const char*>(sqlite3_column_text(query.get(), 0));
  const DWORD nameLength = static_cast<DWORD>(sqlite3_column_bytes(query.get(), 0));
  const void* bytes = sqlite3_column_blob(query.get(), 2);
  const DWORD length = static_cast<DWORD>(sqlite3_column_bytes(query.get(), 2));
  if (nameLength >= *nameSize || (data != nullptr && length > *dataSize)) {
    if (dataSize != nullptr) *dataSize = length;
    return ERROR_MORE_DATA;
  }
  std::memcpy(name, stored != nullptr ? stored : "", nameLength);
  name[nameLength] = '\0';
  *nameSize = nameLength;
  if (type != nullptr) *type = static_cast<DWORD>(sqlite3_column_int64(query.get(), 1));
  if (data != nullptr && length != 0) std::memcpy(data, bytes, length);
  if (dataSize != nullptr) *dataSize = length;
  return ERROR_SUCCESS;
}

LONG RegFlushKey(HKEY key) {
  if (const LONG fault = InjectedFault(vposix::kFaultRegFlushKey)) return fault;
  if (HiveId(key) != 0) return ERROR_SUCCESS;
  if (!IsLive(key)) return ERROR_INVALID_HANDLE;
  // Commits are already durable in the journal; this moves them into the
  // database file itself where no reader holds it back.
  int code = sqlite3_wal_checkpoint_v2(key->db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                       nullptr);
  return code == SQLITE_BUSY ? ERROR_SUCCESS : FromSqlite(code);
}

LONG RegCloseKey(HKEY key) {
  if (HiveId(key) != 0) return ERROR_SUCCESS;
  if (!RemoveLive(key)) return ERROR_INVALID_HANDLE;
  key->magic = 0;
  sqlite3_close(key->db);
  delete key;
  return ERROR_SUCCESS;
}
