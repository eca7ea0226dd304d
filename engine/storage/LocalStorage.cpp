/*
 * Implements the store with one SQLite connection and six prepared statements kept in file-scope
 * globals, created by localStorageInit and released by localStorageFree. Each operation binds its
 * arguments, steps its statement, then resets it and clears its bindings so that it is ready for
 * the next call. Results pass through succeeded, which accepts OK, ROW and DONE, and any other
 * code is logged and reported as false. Nothing locks these globals, so calls must not overlap.
 */
#include "engine/storage/LocalStorage.h"

#include <sqlite3.h>

#include "engine/foundation/Log.h"

namespace {

// The open connection; null before init, after free and after a failed init.
sqlite3* g_db = nullptr;
// Checked first by every public function and set only at the end of a successful init, so a failed
// init leaves it false and a later call can retry.
bool g_initialized = false;

// Prepared once per init and reused by every call; null while unprepared, which sqlite3_finalize
// accepts.
sqlite3_stmt* g_stmtGet = nullptr;
sqlite3_stmt* g_stmtSet = nullptr;
sqlite3_stmt* g_stmtRemove = nullptr;
sqlite3_stmt* g_stmtClear = nullptr;
sqlite3_stmt* g_stmtKey = nullptr;
sqlite3_stmt* g_stmtLength = nullptr;

// ROW and DONE are the normal results of a step, so they count as success next to OK.
bool succeeded(int result) { return result == SQLITE_OK || result == SQLITE_ROW || result == SQLITE_DONE; }

// Finalizes every statement and nulls its pointer, so a set that was only partly prepared by a
// failed init is released the same way as a full one.
void finalizeAll() {
    for (sqlite3_stmt** stmt : {&g_stmtGet, &g_stmtSet, &g_stmtRemove, &g_stmtClear, &g_stmtKey, &g_stmtLength}) {
        sqlite3_finalize(*stmt);
        *stmt = nullptr;
    }
}

bool prepare(const char* sql, sqlite3_stmt** stmt) {
    // Length -1 makes SQLite read the SQL up to its NUL; a text holding no statement leaves *stmt
    // null, which also counts as failure.
    return sqlite3_prepare_v2(g_db, sql, -1, stmt, nullptr) == SQLITE_OK && *stmt;
}

// Binds the bytes with their full length (NUL bytes included), copied by SQLite.
bool bindText(sqlite3_stmt* stmt, int index, const std::string& text) {
    return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) == SQLITE_OK;
}

// The column's bytes with their full length.
std::string columnText(sqlite3_stmt* stmt, int column) {
    const unsigned char* text = sqlite3_column_text(stmt, column);
    // A null pointer, as for a NULL column, gives an empty string.
    if (!text) return std::string();
    // The byte count is read after sqlite3_column_text so that it measures the same text form; the
    // copy is bounded by this length, not by strlen, so inner NUL bytes survive.
    int length = sqlite3_column_bytes(stmt, column);
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
}

}  // namespace

bool localStorageInit(const std::string& path) {
    // Any later init, even with a different path, only reports success; localStorageFree must run
    // first to switch databases.
    if (g_initialized) return true;

    // SQLite keeps a ":memory:" database in memory only, so its data is lost on close.
    const char* databasePath = path.empty() ? ":memory:" : path.c_str();
    int result = sqlite3_open_v2(databasePath, &g_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (result == SQLITE_OK) {
        const char* createSql = "CREATE TABLE IF NOT EXISTS data(key TEXT PRIMARY KEY,value TEXT);";
        sqlite3_stmt* stmt = nullptr;
        int prepared = sqlite3_prepare_v2(g_db, createSql, -1, &stmt, nullptr);
        // A failed prepare carries its code forward, so the single check below covers both prepare
        // and step.
        int stepped = prepared == SQLITE_OK ? sqlite3_step(stmt) : prepared;
        sqlite3_finalize(stmt);
        if (!succeeded(stepped) || prepared != SQLITE_OK) {
            engine::log("Error in CREATE TABLE");
            // Forcing an error code makes the whole prepare chain below skip.
            result = SQLITE_ERROR;
        }
    }
    // Each prepare runs only while all the earlier ones succeeded; the ones skipped stay null for
    // finalizeAll.
    bool ok = result == SQLITE_OK;
    ok = ok && prepare("SELECT value FROM data WHERE key=?;", &g_stmtGet);
    ok = ok && prepare("REPLACE INTO data (key, value) VALUES (?,?);", &g_stmtSet);
    ok = ok && prepare("DELETE FROM data WHERE key=?;", &g_stmtRemove);
    ok = ok && prepare("DELETE FROM data;", &g_stmtClear);
    // REPLACE deletes the old row and inserts a new one, so ROWID order puts a replaced key last,
    // which localStorageGetKey's index depends on.
    ok = ok && prepare("SELECT key FROM data ORDER BY ROWID ASC;", &g_stmtKey);
    ok = ok && prepare("SELECT COUNT(*) FROM data;", &g_stmtLength);
    if (!ok) {
        engine::log("Error initializing DB");
        finalizeAll();
        sqlite3_close(g_db);  // also frees a connection whose open failed
        g_db = nullptr;
        return false;
    }
    g_initialized = true;
    return true;
}

void localStorageFree() {
    if (!g_initialized) return;
    // The statements are finalized before the close, which SQLite refuses while prepared
    // statements remain.
    finalizeAll();
    sqlite3_close(g_db);
    g_db = nullptr;
    g_initialized = false;
}

bool localStorageSetItem(const std::string& key, const std::string& value) {
    if (!g_initialized) return false;
    // A failed bind skips the step, but the reset and the clear below still run.
    bool ok = bindText(g_stmtSet, 1, key) && bindText(g_stmtSet, 2, value);
    if (ok) ok = succeeded(sqlite3_step(g_stmtSet));
    // The reset is called before ok is read, so it always runs and the statement is never left
    // mid-execution.
    ok = succeeded(sqlite3_reset(g_stmtSet)) && ok;
    sqlite3_clear_bindings(g_stmtSet);
    if (!ok) engine::log("Error in localStorage.setItem()");
    return ok;
}

bool localStorageGetItem(const std::string& key, std::string* value) {
    if (!g_initialized || !value) return false;
    // Resets first in case an earlier step left the statement mid-result.
    sqlite3_reset(g_stmtGet);
    bool found = false;
    bool ok = bindText(g_stmtGet, 1, key);
    if (ok) {
        int result = sqlite3_step(g_stmtGet);
        // A NULL value counts as absent, so `value` stays untouched for it.
        if (result == SQLITE_ROW && sqlite3_column_type(g_stmtGet, 0) != SQLITE_NULL) {
            *value = columnText(g_stmtGet, 0);
            found = true;
        }
        // DONE, meaning no such key, is not an error; only real failures are logged.
        ok = succeeded(result);
    }
    // Reset now, so that no read stays open between calls.
    ok = succeeded(sqlite3_reset(g_stmtGet)) && ok;
    sqlite3_clear_bindings(g_stmtGet);
    if (!ok) engine::log("Error in localStorage.getItem()");
    // The result tells only whether a value was found; an SQLite error shows just in the log.
    return found;
}

bool localStorageRemoveItem(const std::string& key) {
    if (!g_initialized) return false;
    bool ok = bindText(g_stmtRemove, 1, key);
    if (ok) ok = succeeded(sqlite3_step(g_stmtRemove));
    ok = succeeded(sqlite3_reset(g_stmtRemove)) && ok;
    sqlite3_clear_bindings(g_stmtRemove);
    if (!ok) engine::log("Error in localStorage.removeItem()");
    return ok;
}

bool localStorageClear() {
    if (!g_initialized) return false;
    // This statement has no parameters, so there are no bindings to clear.
    bool ok = succeeded(sqlite3_step(g_stmtClear));
    ok = succeeded(sqlite3_reset(g_stmtClear)) && ok;
    if (!ok) engine::log("Error in localStorage.clear()");
    return ok;
}

bool localStorageGetKey(int index, std::string* key) {
    if (!g_initialized || !key) return false;
    if (index < 0) {
        engine::log("Error in input localStorage index Less than zero");
        return false;
    }
    // The key is found by stepping through the rows in ROWID order: index 2 steps three rows and
    // copies the third key.
    sqlite3_reset(g_stmtKey);
    bool found = false;
    int result = sqlite3_step(g_stmtKey);
    while (result == SQLITE_ROW) {
        if (index == 0) {
            if (sqlite3_column_type(g_stmtKey, 0) != SQLITE_NULL) {
                *key = columnText(g_stmtKey, 0);
                found = true;
            }
            // Leaving here keeps result at ROW, which succeeded accepts.
            break;
        }
        --index;
        result = sqlite3_step(g_stmtKey);
    }
    // An index past the last key ends the loop on DONE: no error, nothing found.
    bool ok = succeeded(result);
    ok = succeeded(sqlite3_reset(g_stmtKey)) && ok;
    if (!ok) engine::log("Error in localStorage.key(n)");
    return found;
}

bool localStorageGetLength(int& length) {
    // Zeroed first so that every early return reports 0.
    length = 0;
    if (!g_initialized) return false;
    sqlite3_reset(g_stmtLength);
    int result = sqlite3_step(g_stmtLength);
    if (result == SQLITE_ROW) length = sqlite3_column_int(g_stmtLength, 0);
    bool ok = succeeded(result);
    ok = succeeded(sqlite3_reset(g_stmtLength)) && ok;
    if (!ok) {
        length = 0;
        engine::log("Error in localStorage.length");
    }
    return ok;
}
