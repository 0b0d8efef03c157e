-- The package database. Every installation runs this again, so each statement must keep what exists.
-- Times are seconds since the epoch. AUTOINCREMENT keeps an id from ever naming a second thing.

PRAGMA journal_mode = WAL;
BEGIN IMMEDIATE;

-- Names

CREATE TABLE IF NOT EXISTS protocol (
  pid  INTEGER PRIMARY KEY,  -- TUNVEX_VPN_TYPE
  name TEXT NOT NULL UNIQUE
);
INSERT OR IGNORE INTO protocol VALUES
  (0, 'all'), (1, 'tunvex-l2tp'), (2, 'tunvex-openvpn'), (3, 'tunvex-pptp'), (4, 'tunvex-ssl'),
  (5, 'tunvex-sstp'), (6, 'web-portal'), (7, 'tunvex-s2s'), (8, 'tunvex-rdp'), (9, 'unknown');

CREATE TABLE IF NOT EXISTS admin_log_type (
  alt_id INTEGER PRIMARY KEY,  -- TUNVEX_ADMIN_LOG_TYPE
  name   TEXT NOT NULL UNIQUE
);
INSERT OR IGNORE INTO admin_log_type VALUES
  (0, 'Misc'), (1, 'Privilege'), (2, 'Speed Limit'), (3, 'Block List'), (4, 'Service Change'),
  (5, 'Object'), (7, 'Log'), (8, 'Connection'), (10, 'Unknown');

CREATE TABLE IF NOT EXISTS account (
  aid  INTEGER PRIMARY KEY AUTOINCREMENT,
  type INTEGER NOT NULL,  -- TUNVEX_UG_TYPE
  id   INTEGER NOT NULL,  -- uid or gid
  name TEXT NOT NULL,     -- the last one known
  UNIQUE (type, id)
);
-- What a grant to all users refers to.
INSERT OR IGNORE INTO account VALUES (1, 2, 0, 'all');

-- Connections. One that is online has the largest integer for its stop time.

CREATE TABLE IF NOT EXISTS connectivity (
  cid        INTEGER PRIMARY KEY AUTOINCREMENT,
  aid        INTEGER NOT NULL REFERENCES account,
  username   TEXT NOT NULL,
  pid        INTEGER NOT NULL REFERENCES protocol,
  signature  TEXT NOT NULL,
  ip_from    TEXT NOT NULL,
  time_start INTEGER NOT NULL,
  time_stop  INTEGER NOT NULL DEFAULT 9223372036854775807,
  status     INTEGER NOT NULL DEFAULT 0  -- 1: ended abnormally
);
CREATE INDEX IF NOT EXISTS connectivity_by_stop ON connectivity (time_stop);
CREATE INDEX IF NOT EXISTS connectivity_by_signature ON connectivity (signature, time_stop);

CREATE TABLE IF NOT EXISTS connectivity_webportal (
  cid        INTEGER NOT NULL REFERENCES connectivity ON DELETE CASCADE,
  target     TEXT NOT NULL,
  time_start INTEGER NOT NULL,
  time_stop  INTEGER NOT NULL DEFAULT 9223372036854775807
);
CREATE INDEX IF NOT EXISTS connectivity_webportal_by_stop ON connectivity_webportal (time_stop);
CREATE INDEX IF NOT EXISTS connectivity_webportal_by_cid ON connectivity_webportal (cid);

-- Event logs

CREATE TABLE IF NOT EXISTS user_log (
  lid     INTEGER PRIMARY KEY AUTOINCREMENT,
  aid     INTEGER NOT NULL REFERENCES account,
  pid     INTEGER NOT NULL REFERENCES protocol,
  message TEXT NOT NULL,
  level   INTEGER NOT NULL,
  time    INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS user_log_by_time ON user_log (time);

CREATE TABLE IF NOT EXISTS admin_log (
  lid     INTEGER PRIMARY KEY AUTOINCREMENT,
  aid     INTEGER NOT NULL REFERENCES account,
  alt_id  INTEGER NOT NULL REFERENCES admin_log_type,
  message TEXT NOT NULL,
  level   INTEGER NOT NULL,
  time    INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS admin_log_by_time ON admin_log (time);

-- Policies

CREATE TABLE IF NOT EXISTS traffic_info (
  ti_id       INTEGER PRIMARY KEY AUTOINCREMENT,
  policy_name TEXT NOT NULL,
  pid         INTEGER NOT NULL REFERENCES protocol,
  speed_limit INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS traffic_target (
  ti_id INTEGER NOT NULL REFERENCES traffic_info ON DELETE CASCADE,
  aid   INTEGER NOT NULL REFERENCES account,
  UNIQUE (ti_id, aid)
);

CREATE TABLE IF NOT EXISTS block_address_info (
  bai_id        INTEGER PRIMARY KEY AUTOINCREMENT,
  policy_name   TEXT NOT NULL,
  block_address TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS block_address_target (
  bai_id INTEGER NOT NULL REFERENCES block_address_info ON DELETE CASCADE,
  aid    INTEGER NOT NULL REFERENCES account,
  UNIQUE (bai_id, aid)
);

-- Samples: the bytes of the `period` seconds that end at `time`. Two may share a second.

CREATE TABLE IF NOT EXISTS traffic_data (
  cid      INTEGER NOT NULL REFERENCES connectivity ON DELETE CASCADE,
  period   INTEGER NOT NULL,
  upload   INTEGER NOT NULL,
  download INTEGER NOT NULL,
  time     INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS traffic_data_by_time ON traffic_data (time);
CREATE INDEX IF NOT EXISTS traffic_data_by_cid ON traffic_data (cid, time);

CREATE TABLE IF NOT EXISTS traffic_protocol_data (
  pid         INTEGER NOT NULL REFERENCES protocol,
  period      INTEGER NOT NULL,
  upload      INTEGER NOT NULL,
  download    INTEGER NOT NULL,
  online_user INTEGER NOT NULL,
  time        INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS traffic_protocol_data_by_time ON traffic_protocol_data (time);

CREATE TABLE IF NOT EXISTS traffic_s2s_data (
  tid      INTEGER NOT NULL,
  period   INTEGER NOT NULL,
  upload   INTEGER NOT NULL,
  download INTEGER NOT NULL,
  time     INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS traffic_s2s_data_by_time ON traffic_s2s_data (time);

-- Which of the daemon's readings of the kernel's running counters the samples end with. The daemon
-- keeps the readings themselves beside the counters, where they end with them.
CREATE TABLE IF NOT EXISTS traffic_baseline (
  id      INTEGER PRIMARY KEY CHECK (id = 0),
  reading INTEGER NOT NULL
);

-- Hourly sums: the hour that begins at `time`. They may outlive their connections.

CREATE TABLE IF NOT EXISTS traffic_data_report (
  cid      INTEGER NOT NULL,
  period   INTEGER NOT NULL,
  upload   INTEGER NOT NULL,
  download INTEGER NOT NULL,
  time     INTEGER NOT NULL,
  PRIMARY KEY (time, cid)
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS traffic_protocol_data_report (
  pid         INTEGER NOT NULL REFERENCES protocol,
  period      INTEGER NOT NULL,
  upload      INTEGER NOT NULL,
  download    INTEGER NOT NULL,
  online_user INTEGER NOT NULL,
  time        INTEGER NOT NULL,
  PRIMARY KEY (time, pid)
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS traffic_s2s_data_report (
  tid      INTEGER NOT NULL,
  period   INTEGER NOT NULL,
  upload   INTEGER NOT NULL,
  download INTEGER NOT NULL,
  time     INTEGER NOT NULL,
  PRIMARY KEY (time, tid)
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS account_report (
  aid    INTEGER PRIMARY KEY REFERENCES account,
  groups TEXT NOT NULL
);

-- Usage counters

CREATE TABLE IF NOT EXISTS user_data_collection (
  key          TEXT NOT NULL,
  month        INTEGER NOT NULL,  -- year * 100 + month
  text_entry   TEXT NOT NULL DEFAULT '',
  number_entry INTEGER NOT NULL DEFAULT 0,
  UNIQUE (key, month)
);

-- Web portal

CREATE TABLE IF NOT EXISTS portal_host (
  ph_id INTEGER PRIMARY KEY AUTOINCREMENT,
  host  TEXT NOT NULL UNIQUE,
  entry TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS portal_info (
  pi_id   INTEGER PRIMARY KEY AUTOINCREMENT,
  ph_id   INTEGER NOT NULL REFERENCES portal_host,
  entry   TEXT NOT NULL UNIQUE,
  name    TEXT NOT NULL,
  path    TEXT NOT NULL,
  display TEXT NOT NULL,  -- 'TRUE' or 'FALSE'
  alias   TEXT NOT NULL   -- 'TRUE' or 'FALSE'
);

CREATE TABLE IF NOT EXISTS user_portals (
  aid   INTEGER NOT NULL REFERENCES account,
  pi_id INTEGER NOT NULL REFERENCES portal_info ON DELETE CASCADE,
  UNIQUE (aid, pi_id)
);

CREATE TABLE IF NOT EXISTS default_portal_permission (
  aid INTEGER PRIMARY KEY REFERENCES account
);

CREATE TABLE IF NOT EXISTS user_favorite (
  aid    INTEGER NOT NULL REFERENCES account,
  target TEXT NOT NULL,
  name   TEXT NOT NULL,
  UNIQUE (aid, target)
);

CREATE TABLE IF NOT EXISTS user_history (
  aid         INTEGER NOT NULL REFERENCES account,
  entry       TEXT NOT NULL,
  target      TEXT NOT NULL,
  web_title   TEXT NOT NULL DEFAULT '',
  web_favicon TEXT NOT NULL DEFAULT '',
  time        INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS user_history_by_account ON user_history (aid, time);

CREATE TABLE IF NOT EXISTS custom_rule (
  cr_id   INTEGER PRIMARY KEY AUTOINCREMENT,
  src_url TEXT NOT NULL,
  dst_url TEXT NOT NULL
);

COMMIT;
