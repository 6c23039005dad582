// node bench/duckdb_copy.mjs CSV PARQUET THREADS: DuckDB's own route from a CSV file to Parquet,
// COPY (SELECT * FROM read_csv(CSV)) TO PARQUET (zstd), on THREADS threads (0: DuckDB's default, every
// core), through the @duckdb/node-api of tests/parquet (npm ci there first).
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const [csv, parquet, threads] = process.argv.slice(2);
const root = dirname(dirname(fileURLToPath(import.meta.url)));
const require = createRequire(join(root, 'tests', 'parquet', 'package.json'));
const { DuckDBInstance } = await import(pathToFileURL(require.resolve('@duckdb/node-api')).href);
const db = await DuckDBInstance.create(':memory:');
const connection = await db.connect();
if (Number(threads) > 0) await connection.run(`SET threads = ${Number(threads)}`);
const quote = (s) => `'${s.replaceAll("'", "''")}'`;
await connection.run(`COPY (SELECT * FROM read_csv(${quote(csv)})) TO ${quote(parquet)} (FORMAT parquet, COMPRESSION zstd)`);
