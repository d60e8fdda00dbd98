#pragma once
#include <string_view>

namespace elvast::devices {

// Run on the connection every time the store opens: WAL, synchronous FULL and
// the five tables when missing. There are no indexes, triggers or migrations.
inline constexpr std::string_view kDevicesSchema =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;\n"
    "             CREATE TABLE IF NOT EXISTS sandboxes(id TEXT PRIMARY KEY, name TEXT NOT NULL, state TEXT NOT NULL, "
    "image_version TEXT NOT NULL,\n"
    "               network TEXT NOT NULL, request_key TEXT NOT NULL UNIQUE, created_at TEXT NOT NULL, started_at "
    "TEXT, stopped_at TEXT, last_reason TEXT,\n"
    "               starts INTEGER NOT NULL DEFAULT 0);\n"
    "             CREATE TABLE IF NOT EXISTS sandbox_events(id INTEGER PRIMARY KEY AUTOINCREMENT, sandbox_id TEXT NOT "
    "NULL REFERENCES sandboxes(id), at TEXT NOT NULL, event TEXT NOT NULL);\n"
    "             CREATE TABLE IF NOT EXISTS computers(id TEXT PRIMARY KEY, name TEXT NOT NULL, kind TEXT NOT NULL, "
    "connection_method TEXT NOT NULL,\n"
    "               address TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL);\n"
    "             CREATE TABLE IF NOT EXISTS host_grants(id TEXT PRIMARY KEY, folder TEXT NOT NULL UNIQUE, programs "
    "TEXT NOT NULL, apps INTEGER NOT NULL DEFAULT 0,\n"
    "               files INTEGER NOT NULL DEFAULT 1, note TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL);\n"
    "             CREATE TABLE IF NOT EXISTS remote_connections(computer_id TEXT PRIMARY KEY REFERENCES computers(id) "
    "ON DELETE CASCADE, user TEXT NOT NULL,\n"
    "               host TEXT NOT NULL, port INTEGER NOT NULL, state TEXT NOT NULL, platform TEXT, programs TEXT NOT "
    "NULL DEFAULT '[]', host_fingerprint TEXT,\n"
    "               last_error TEXT, connected_at TEXT, updated_at TEXT NOT NULL);";

}  // namespace elvast::devices
