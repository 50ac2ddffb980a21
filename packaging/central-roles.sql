-- The two group roles of the central run records, for the database that --central-migrate
-- made (schema brenlo, version 4 or later). Run it after each migration as a superuser (it
-- creates roles, which needs CREATEROLE, and grants on the owner's tables and views):
--   psql -d brenlo -f central-roles.sql
-- It stops at its first error (ON_ERROR_STOP, below) with a non-zero exit status, so a failure
-- is never passed over; once mended, run it again: every step may run any number of times.
-- Then give each station and each analyst a login of their own in one of the groups, with a
-- password they keep in ~/.pgpass (never in station.ini or on a command line), and grant each
-- station login its station name:
--   CREATE ROLE station_line2_a LOGIN IN ROLE brenlo_station;
--   CREATE ROLE analyst_kim LOGIN IN ROLE brenlo_reader;
--   \password station_line2_a
--   brenlo-fast-test --central postgresql://owner@host/brenlo \
--       --central-grant station_line2_a "Line 2 A"
\set ON_ERROR_STOP on

DO $$
BEGIN
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'brenlo_station') THEN
        CREATE ROLE brenlo_station NOLOGIN;
    END IF;
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'brenlo_reader') THEN
        CREATE ROLE brenlo_reader NOLOGIN;
    END IF;
END
$$;

-- A station writes only through brenlo.store_run, which stores a whole run under the station
-- name granted to its login, with ids and received_at of the server's own; it reads only the
-- schema version. No table of runs is its to insert into, read, change or delete from (what an
-- older version of this script granted is taken back here).
REVOKE ALL ON brenlo.runs, brenlo.sections, brenlo.measurements, brenlo.station_logins
    FROM brenlo_station;
GRANT USAGE ON SCHEMA brenlo TO brenlo_station;
GRANT SELECT ON brenlo.schema_version TO brenlo_station;
REVOKE ALL ON FUNCTION brenlo.granted_station(text), brenlo.store_run(text, json) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION brenlo.granted_station(text), brenlo.store_run(text, json)
    TO brenlo_station;

-- An analyst reads everything and changes nothing. ALL TABLES covers the views that exist now;
-- they are also named, so that the views a BI tool reads stay granted if the line above is
-- ever narrowed.
GRANT USAGE ON SCHEMA brenlo TO brenlo_reader;
GRANT SELECT ON ALL TABLES IN SCHEMA brenlo TO brenlo_reader;
GRANT SELECT ON brenlo.yield_by_station_day, brenlo.first_pass_yield, brenlo.failures_by_section,
    brenlo.failed_sections, brenlo.boards TO brenlo_reader;
