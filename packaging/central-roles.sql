-- The two group roles of the central run records, for the database that --central-migrate
-- made (schema brenlo). Run it after each migration as a superuser (it creates roles, which
-- needs CREATEROLE, and grants on the owner's tables and views):
--   psql -d brenlo -f central-roles.sql
-- It stops at its first error, and psql then exits non-zero; running it again does no harm.
-- Then give each station and each analyst a login of their own in one of the groups, with a
-- password they keep in ~/.pgpass (never in station.ini or on a command line):
--   CREATE ROLE station_line2_a LOGIN IN ROLE brenlo_station;
--   CREATE ROLE analyst_kim LOGIN IN ROLE brenlo_reader;
--   \password station_line2_a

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

-- A station inserts runs with their sections and measurements, and reads back only what the
-- insert needs: the uid that keeps a run single and the id that RETURNING gives, and the
-- schema version. No update, no delete, no other column.
GRANT USAGE ON SCHEMA brenlo TO brenlo_station;
GRANT SELECT ON brenlo.schema_version TO brenlo_station;
GRANT INSERT ON brenlo.runs, brenlo.sections, brenlo.measurements TO brenlo_station;
GRANT SELECT (id, uid) ON brenlo.runs TO brenlo_station;

-- An analyst reads everything and changes nothing. ALL TABLES covers the views that exist now;
-- they are also named, so that the views a BI tool reads stay granted if the line above is
-- ever narrowed.
GRANT USAGE ON SCHEMA brenlo TO brenlo_reader;
GRANT SELECT ON ALL TABLES IN SCHEMA brenlo TO brenlo_reader;
GRANT SELECT ON brenlo.yield_by_station_day, brenlo.first_pass_yield, brenlo.failures_by_section,
    brenlo.failed_sections, brenlo.boards TO brenlo_reader;
