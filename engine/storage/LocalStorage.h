#pragma once

// The persistent key/value store behind the scripts' localStorage object: string keys
// mapped to string values in one SQLite table. Keys and values are byte strings of any
// content, NUL bytes included. Engine thread only.
//
// Every function prints a message on an SQLite error and reports failure to its caller.
// Calling any of them before a successful localStorageInit fails without touching disk.

#include <string>

// Opens the database at the path (an in-memory one for an empty path), creates the table
// and prepares the statements. True when the store is ready, also when it already was;
// on failure the store stays uninitialised and a later call may retry.
bool localStorageInit(const std::string& path);

// Closes the store; a later localStorageInit may open another database.
void localStorageFree();

// True when the pair was stored.
bool localStorageSetItem(const std::string& key, const std::string& value);

// True when the key has a value, which is then copied into `value`; otherwise `value` is
// left as it was.
bool localStorageGetItem(const std::string& key, std::string* value);

// True when the statement ran (also when there was no such key).
bool localStorageRemoveItem(const std::string& key);

// True when every pair was removed.
bool localStorageClear();

// The key at the index, keys ordered by first insertion (setting an existing key moves it
// to the end). True when a key was copied into `key`; otherwise `key` is left as it was.
bool localStorageGetKey(int index, std::string* key);

// The number of pairs; false (and 0) on an error.
bool localStorageGetLength(int& length);
