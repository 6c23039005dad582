// Reads the Parquet files dez writes with two readers no one at dez wrote, DuckDB and hyparquet, and
// checks every value against `dez export -f jsonl` of the same table (floats bit for bit, NaN and the
// infinities against the TSV export, which names them), DESCRIBE's types against `dez schema`, the
// statistics of every column chunk against the data, dictionary and plain pages, the row groups, every
// codec, that the file is the same for every -j, and column chunks of several data pages against their
// page index (offset and column indexes).
//
//   node readers_test.mjs DEZ WORKDIR TABLE.DBD...
import { DuckDBInstance } from '@duckdb/node-api';
import { parquetMetadata, parquetReadObjects, readColumnIndex, readOffsetIndex } from 'hyparquet';
import { compressors } from 'hyparquet-compressors';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { basename } from 'node:path';

const [dez, work, ...given] = process.argv.slice(2);
// PAGES, a table of several pages a column chunk, is read for its pages and page index only.
const pagesTable = given.find((t) => basename(t) === 'PAGES.DBD');
const tables = given.filter((t) => t !== pagesTable);
mkdirSync(work, { recursive: true });
let failures = 0;
let checks = 0;
function check(ok, what) {
  checks++;
  if (!ok) {
    failures++;
    if (failures <= 40) console.error(`FAIL: ${what}`);
  }
}

function run(args, env = {}) {
  return execFileSync(dez, args, { env: { ...process.env, ...env }, maxBuffer: 1 << 30 });
}

// Json: the values of one JSON Lines record, numbers kept as their text.
function parseJsonLine(line) {
  const values = [];
  let i = 1;
  const str = () => {
    const start = i;
    for (i++; line[i] !== '"'; i++) if (line[i] === '\\') i++;
    i++;
    return JSON.parse(line.slice(start, i));
  };
  while (line[i] !== '}') {
    if (line[i] === ',') i++;
    str();
    i++;  // :
    if (line[i] === '"') values.push({ kind: 'text', value: str() });
    else if (line.startsWith('null', i)) {
      values.push({ kind: 'null' });
      i += 4;
    } else {
      const m = /^-?[0-9.eE+-]+/.exec(line.slice(i));
      values.push({ kind: 'number', text: m[0] });
      i += m[0].length;
    }
  }
  return values;
}

const kTypes = { int32: 'INTEGER', int64: 'BIGINT', float32: 'FLOAT', float64: 'DOUBLE', text: 'VARCHAR',
                 date: 'DATE', time: 'TIME', none: 'VARCHAR' };

function two(n) { return String(n).padStart(2, '0'); }
function timeText(micros) {
  const s = Number(BigInt(micros) / 1000000n);
  return `${two(Math.floor(s / 3600))}:${two(Math.floor(s / 60) % 60)}:${two(s % 60)}`;
}

// Same: whether `got` (a reader's value) is the value dez exported as `json` (and `tsv`).
function same(type, json, tsv, got, reader) {
  if (json.kind === 'null') {
    if (type !== 'float32' && type !== 'float64') return got === null || got === undefined;
    if (tsv === '\\N') return got === null || got === undefined;
    const expected = { nan: NaN, inf: Infinity, '-inf': -Infinity }[tsv];
    return Object.is(Number(got), expected);
  }
  switch (type) {
    case 'int32':
    case 'int64':
      return typeof got !== 'object' && BigInt(got) === BigInt(json.text);
    case 'float32':
      return Object.is(got, Math.fround(Number(json.text)));
    case 'float64':
      return Object.is(got, Number(json.text));
    case 'date':
      return (got instanceof Date ? got.toISOString().slice(0, 10) : String(got)) === json.value;
    case 'time':
      return (reader === 'hyparquet' ? timeText(got) : String(got)) === json.value;
    default:
      return got === json.value;
  }
}

// The version dez --version prints first: "dez 0.1.0 (libdezhost 0.1.0)".
const version = run(['--version']).toString().split(' ')[1];
const db = await DuckDBInstance.create(':memory:');
const duck = await db.connect();
async function query(sql) {
  return (await duck.runAndReadAll(sql)).getRowObjects();
}

for (const table of tables) {
  const name = basename(table, '.DBD');
  const schema = JSON.parse(run(['schema', '-f', 'json', table]).toString());
  const types = schema.fields.map((f) => f.type);
  const message = run(['schema', '-f', 'parquet', table]).toString().split('\n').slice(1, -2).map((l) => l.trim());
  const names = schema.fields.map((f) => f.name);
  const lines = run(['export', '-f', 'jsonl', '-q', table]).toString().split('\n').filter((l) => l !== '');
  const expected = lines.map(parseJsonLine);
  const tsv = run(['export', '-f', 'tsv', '--no-header', '-q', table]).toString().split('\n').slice(0, -1)
    .map((l) => l.split('\t'));
  const groupRows = 1000;
  let reference = null;
  for (const codec of ['zstd', 'snappy', 'gzip', 'none']) {
    const file = `${work}/${name}.${codec}.parquet`;
    run(['export', '-q', '-j', '1', '--compression', codec, '--row-group-size', String(groupRows), '-o', file, table]);
    const bytes = readFileSync(file);
    if (codec === 'zstd') {
      reference = bytes;
      // Many chunks on four threads, and on seven (shared between decoding and encoding): the same bytes.
      for (const jobs of ['4', '7']) {
        const split = `${work}/${name}.j${jobs}.parquet`;
        run(['export', '-q', '-j', jobs, '--row-group-size', String(groupRows), '-o', split, table],
            { DEZ_CHUNK_RECORDS: '97' });
        check(readFileSync(split).equals(reference), `${name}: -j ${jobs} writes other bytes than -j 1`);
      }
    }
    const what = `${name} ${codec}`;

    // DuckDB: types, values, row groups, statistics.
    const described = await query(`DESCRIBE SELECT * FROM '${file}'`);
    check(described.length === names.length, `${what}: DESCRIBE has ${described.length} columns`);
    described.forEach((d, c) => {
      check(d.column_name === names[c], `${what}: column ${c} named ${d.column_name}, not ${names[c]}`);
      check(d.column_type === kTypes[types[c]], `${what}: ${names[c]} is ${d.column_type}, not ${kTypes[types[c]]}`);
    });
    // The physical types dez schema -f parquet announces are those in the file.
    const physical = await query(`SELECT name, type, repetition_type, logical_type FROM parquet_schema('${file}')
                                  WHERE num_children IS NULL`);
    physical.forEach((p, c) => {
      const announced = { int32: 'INT32', int64: 'INT64', float: 'FLOAT', double: 'DOUBLE', binary: 'BYTE_ARRAY' };
      check(announced[message[c].split(' ')[1]] === p.type, `${what}: ${p.name} is ${p.type}, dez schema says ${message[c]}`);
      // And as dez schema -f json shows them.
      const { parquet } = schema.fields[c];
      const logical = { STRING: 'StringType()', DATE: 'DateType()',
                        'TIME(MICROS,false)': 'TimeType(isAdjustedToUTC=0, unit=TimeUnit(MILLIS=<null>, MICROS=MicroSeconds()' };
      check(parquet.name === p.name && parquet.type === p.type && parquet.repetition === p.repetition_type &&
            (parquet.logical === null ? p.logical_type === null : String(p.logical_type).startsWith(logical[parquet.logical])),
            `${what}: ${p.name} is ${p.type} ${p.repetition_type} ${p.logical_type}, dez schema -f json says ${JSON.stringify(parquet)}`);
    });
    check(physical.length === schema.fields.length, `${what}: ${physical.length} columns in the Parquet schema`);
    const rows = await query(`SELECT * FROM '${file}'`);
    check(rows.length === expected.length, `${what}: DuckDB reads ${rows.length} rows, dez exported ${expected.length}`);
    rows.forEach((row, r) => names.forEach((n, c) => {
      const v = row[n];
      const got = v === null || typeof v !== 'object' ? v : String(v);
      check(same(types[c], expected[r][c], tsv[r][c], got, 'duckdb'),
            `${what}: DuckDB row ${r} ${n} = ${String(got)}, dez exported ${JSON.stringify(expected[r][c])}`);
    }));
    const meta = await query(`SELECT * FROM parquet_metadata('${file}')`);
    const groups = new Set(meta.map((m) => Number(m.row_group_id)));
    check(groups.size === Math.ceil(expected.length / groupRows),
          `${what}: ${groups.size} row groups for ${expected.length} records`);
    for (const m of meta) {
      check(m.compression === codec.toUpperCase().replace('NONE', 'UNCOMPRESSED'), `${what}: codec ${m.compression}`);
    }

    // hyparquet: the same values, read by a reader of its own.
    const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
    const objects = await parquetReadObjects({ file: buffer, compressors });
    check(objects.length === expected.length, `${what}: hyparquet reads ${objects.length} rows`);
    objects.forEach((row, r) => names.forEach((n, c) => {
      check(same(types[c], expected[r][c], tsv[r][c], row[n], 'hyparquet'),
            `${what}: hyparquet row ${r} ${n} = ${String(row[n])}, dez exported ${JSON.stringify(expected[r][c])}`);
    }));
    const footer = parquetMetadata(buffer);
    check(footer.created_by.startsWith('dez version '), `${what}: created_by ${footer.created_by}`);
    const kv = Object.fromEntries((footer.key_value_metadata ?? []).map((e) => [e.key, e.value]));
    check(kv['dez.table'] === name && kv['dez.source'] === table && kv['dez.version'] === version,
          `${what}: key-value metadata ${JSON.stringify(kv)}, dez ${version}`);
  }

  // The statistics of each column chunk are those of its row group's values (NaN is no bound).
  const file = `${work}/${name}.zstd.parquet`;
  const zstd = readFileSync(file);
  const footer = parquetMetadata(zstd.buffer.slice(zstd.byteOffset, zstd.byteOffset + zstd.byteLength));
  const meta = await query(`SELECT row_group_id, path_in_schema, stats_min_value, stats_max_value, stats_null_count,
                                   encodings FROM parquet_metadata('${file}') ORDER BY row_group_id, column_id`);
  for (const m of meta) {
    const c = names.indexOf(m.path_in_schema);
    const g = Number(m.row_group_id);
    const type = described(types[c]);
    const col = `"${names[c]}"`;
    const real = types[c] === 'float32' || types[c] === 'float64';
    const bounded = real ? `FILTER (WHERE NOT isnan(${col}))` : '';
    const [truth] = await query(`SELECT min(${col}) ${bounded} AS lo, max(${col}) ${bounded} AS hi,
        count(*) - count(${col}) AS nulls,
        CAST(${sqlText(m.stats_min_value)} AS ${type}) AS slo, CAST(${sqlText(m.stats_max_value)} AS ${type}) AS shi
        FROM (SELECT *, row_number() OVER () - 1 AS rn FROM '${file}') WHERE rn // ${groupRows} = ${g}`);
    const what = `${name} row group ${g} ${names[c]}`;
    check(Number(truth.nulls) === Number(m.stats_null_count), `${what}: null_count ${m.stats_null_count}, ${truth.nulls} nulls`);
    if (real && m.stats_min_value === null && truth.lo !== null) {
      // DuckDB does not take float bounds that are infinite; hyparquet shows them as written.
      const stats = footer.row_groups[g].columns[c].meta_data.statistics;
      check(Number(stats.min_value) === Number(truth.lo) && Number(stats.max_value) === Number(truth.hi),
            `${what}: statistics ${stats.min_value}..${stats.max_value}, values ${truth.lo}..${truth.hi}`);
      continue;
    }
    check(String(truth.lo) === String(truth.slo) && String(truth.hi) === String(truth.shi),
          `${what}: statistics ${truth.slo}..${truth.shi}, values ${truth.lo}..${truth.hi}`);
  }
  if (name === 'KINDS') {
    const encodings = (n) => meta.filter((m) => m.path_in_schema === n).map((m) => m.encodings);
    check(encodings('STATUS').every((e) => e.includes('RLE_DICTIONARY')), `STATUS not through a dictionary`);
    check(encodings('CODE').every((e) => !e.includes('RLE_DICTIONARY')), `CODE (distinct) through a dictionary`);
  }
}

// tsvBytes: the bytes of a TSV cell, its escapes (\n, \t, \r, \\) undone.
function tsvBytes(cell) {
  const out = [];
  for (let i = 0; i < cell.length; i++) {
    if (cell[i] !== 0x5c || i + 1 === cell.length) {
      out.push(cell[i]);
      continue;
    }
    const next = cell[++i];
    out.push({ 0x6e: 0x0a, 0x74: 0x09, 0x72: 0x0d }[next] ?? next);
  }
  return Buffer.from(out);
}

function described(type) { return kTypes[type]; }
function sqlText(v) { return v === null ? 'NULL' : `'${String(v).replaceAll("'", "''")}'`; }

// --columns, --offset and --limit pick what the text formats pick, split or not.
for (const jobs of ['1', '4']) {
  const table = tables.find((t) => basename(t) === 'KINDS.DBD') ?? tables[0];
  const pick = ['--columns', 'status,I64,f32,SINCE', '--offset', '10', '--limit', '2500'];
  const file = `${work}/picked.${jobs}.parquet`;
  run(['export', '-q', '-j', jobs, '--row-group-size', '1000', ...pick, '-o', file, table], { DEZ_CHUNK_RECORDS: '97' });
  const fields = JSON.parse(run(['schema', '-f', 'json', table]).toString()).fields;
  const chosen = ['STATUS', 'I64', 'F32', 'SINCE'];
  const types = chosen.map((n) => fields.find((f) => f.name === n).type);
  const expected = run(['export', '-q', '-f', 'jsonl', ...pick, table]).toString().split('\n').filter((l) => l !== '')
    .map(parseJsonLine);
  const tsv = run(['export', '-q', '-f', 'tsv', '--no-header', ...pick, table]).toString().split('\n').slice(0, -1)
    .map((l) => l.split('\t'));
  const rows = await query(`SELECT * FROM '${file}'`);
  check(rows.length === expected.length, `picked -j ${jobs}: ${rows.length} rows, ${expected.length} records`);
  rows.forEach((row, r) => chosen.forEach((n, c) => {
    const v = row[n];
    const got = v === null || typeof v !== 'object' ? v : String(v);
    check(same(types[c], expected[r][c], tsv[r][c], got, 'duckdb'),
          `picked -j ${jobs}: row ${r} ${n} = ${String(got)}, dez exported ${JSON.stringify(expected[r][c])}`);
  }));
}

// To a pipe (the kinds decided by a first pass, nothing written twice): the bytes of the file.
{
  const file = `${work}/pipe.parquet`;
  run(['export', '-q', '-j', '1', '-o', file, tables[0]]);
  const piped = execFileSync(dez, ['export', '-q', '-f', 'parquet', tables[0]], { maxBuffer: 1 << 30 });
  check(piped.equals(readFileSync(file)), 'parquet to a pipe differs from parquet to a file');
}

// Several tables into a directory, a file each named after its table.
{
  const dir = `${work}/lake/`;
  run(['export', '-q', '-f', 'parquet', '-o', dir, ...tables]);
  for (const table of tables) {
    const file = `${dir}${basename(table, '.DBD')}.parquet`;
    const [{ n }] = await query(`SELECT count(*) AS n FROM '${file}'`);
    const lines = run(['export', '-q', '-f', 'jsonl', table]).toString().split('\n').filter((l) => l !== '');
    check(Number(n) === lines.length, `${file}: ${n} rows, ${lines.length} records`);
  }
}

// --encoding raw: byte arrays without the STRING type, which DuckDB reads as BLOB, holding the bytes
// the raw TSV holds; names past 0x7F become the characters of their bytes' code points (a Parquet name
// is UTF-8), as dez schema -f json shows them.
for (const table of [tables[0], ...tables.filter((t) => basename(t) === 'NAMES.DBD')]) {
  const name = basename(table, '.DBD');
  const file = `${work}/${name}.raw.parquet`;
  run(['export', '-q', '--encoding', 'raw', '-o', file, table]);
  const fields = JSON.parse(run(['schema', '-f', 'json', '--encoding', 'raw', table]).toString()).fields;
  const rawLines = (args) => {
    const bytes = run(['export', '-q', '-f', 'tsv', '--encoding', 'raw', ...args, table]);
    const lines = [];
    for (let at = 0; at < bytes.length;) {
      const end = bytes.indexOf(10, at);
      const cells = [];
      for (let c = at; c <= end;) {
        const tab = bytes.indexOf(9, c);
        const stop = tab === -1 || tab > end ? end : tab;
        cells.push(bytes.subarray(c, stop));
        c = stop + 1;
      }
      lines.push(cells);
      at = end + 1;
    }
    return lines;
  };
  const [header, ...records] = rawLines([]);
  const expected = run(['export', '-q', '-f', 'jsonl', table]).toString().split('\n').filter((l) => l !== '')
    .map(parseJsonLine);
  const described = await query(`DESCRIBE SELECT * FROM '${file}'`);
  const bytes = readFileSync(file);
  const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
  const hyRows = await parquetReadObjects({ file: buffer, compressors, utf8: false });
  fields.forEach((f, c) => {
    const what = `raw ${name} ${f.name}`;
    check(f.parquet.name === header[c].toString('latin1'), `${what}: the Parquet name is not the bytes' code points`);
    check(described[c].column_name === f.parquet.name, `${what}: DuckDB names it ${described[c].column_name}`);
    const logical = { date: 'DATE', time: 'TIME(MICROS,false)' }[f.type] ?? null;
    check(f.parquet.logical === logical, `${what}: logical ${f.parquet.logical}`);
    if (f.type === 'text') check(described[c].column_type === 'BLOB', `${what}: ${described[c].column_type}`);
  });
  const rows = await query(`SELECT * FROM '${file}'`);
  check(rows.length === records.length && hyRows.length === records.length, `raw ${name}: ${rows.length} rows`);
  rows.forEach((row, r) => fields.forEach((f, c) => {
    const duck = row[f.parquet.name];
    const hy = hyRows[r][f.parquet.name];
    const what = `raw ${name} row ${r} ${f.parquet.name}`;
    if (f.type === 'text' && records[r][c].toString() === '\\N') {
      check(duck === null && (hy === null || hy === undefined), `${what}: a null in the TSV, not in the file`);
    } else if (f.type === 'text') {
      const want = tsvBytes(records[r][c]);
      check(duck !== null && Buffer.from(duck.bytes).equals(want), `${what}: DuckDB has other bytes`);
      check(hy instanceof Uint8Array && Buffer.from(hy).equals(want), `${what}: hyparquet has other bytes`);
    } else {
      const got = duck === null || typeof duck !== 'object' ? duck : String(duck);
      check(same(f.type, expected[r][c], records[r][c].toString(), got, 'duckdb'), `${what}: DuckDB ${got}`);
      check(same(f.type, expected[r][c], records[r][c].toString(), hy, 'hyparquet'), `${what}: hyparquet ${hy}`);
    }
  }));
}

// Column chunks of several data pages (a page ends at 50,000 records): every value, and the page index
// (read by hyparquet's own parser) against the pages and their values: each page's place, first row,
// minimum, maximum and nulls.
if (pagesTable) {
  const expected = run(['export', '-q', '-f', 'jsonl', pagesTable]).toString().split('\n').filter((l) => l !== '')
    .map(parseJsonLine);
  const fields = JSON.parse(run(['schema', '-f', 'json', pagesTable]).toString()).fields;
  for (const [groupRows, pageCounts] of [[null, [3]], [70000, [2, 1]]]) {
    const file = `${work}/pages.${groupRows ?? 'default'}.parquet`;
    run(['export', '-q', '-j', '3', ...(groupRows ? ['--row-group-size', String(groupRows)] : []), '-o', file, pagesTable],
        { DEZ_CHUNK_RECORDS: '7777' });
    const what = `PAGES ${groupRows ?? 'default'}`;
    const bytes = readFileSync(file);
    const single = `${work}/pages.${groupRows ?? 'default'}.j1.parquet`;
    run(['export', '-q', '-j', '1', ...(groupRows ? ['--row-group-size', String(groupRows)] : []), '-o', single, pagesTable]);
    check(readFileSync(single).equals(bytes), `${what}: -j 3 writes other bytes than -j 1`);
    const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
    const rows = await query(`SELECT * FROM '${file}'`);
    const objects = await parquetReadObjects({ file: buffer, compressors });
    check(rows.length === expected.length && objects.length === expected.length, `${what}: ${rows.length} rows`);
    for (let r = 0; r < expected.length; r++) {
      fields.forEach((f, c) => {
        const v = rows[r][f.name];
        const got = v === null || typeof v !== 'object' ? v : String(v);
        const tsv = expected[r][c].kind === 'null' ? '\\N' : '';
        check(same(f.type, expected[r][c], tsv, got, 'duckdb'), `${what}: DuckDB row ${r} ${f.name} = ${got}`);
        check(same(f.type, expected[r][c], tsv, objects[r][f.name], 'hyparquet'),
              `${what}: hyparquet row ${r} ${f.name} = ${objects[r][f.name]}`);
      });
    }
    const footer = parquetMetadata(buffer);
    const view = new DataView(buffer);
    check(footer.row_groups.length === pageCounts.length, `${what}: ${footer.row_groups.length} row groups`);
    let groupStart = 0;
    for (const [g, group] of footer.row_groups.entries()) {
      const groupEnd = groupStart + Number(group.num_rows);
      for (const [c, chunk] of group.columns.entries()) {
        const f = fields[c];
        const where = `${what} row group ${g} ${f.name}`;
        const md = chunk.meta_data;
        const offsets = readOffsetIndex({ view, offset: Number(chunk.offset_index_offset) }).page_locations;
        const index = readColumnIndex({ view, offset: Number(chunk.column_index_offset) }, footer.schema[c + 1]);
        check(offsets.length === pageCounts[g] && index.min_values.length === pageCounts[g],
              `${where}: ${offsets.length} pages in the offset index, ${index.min_values.length} in the column index`);
        check(Number(offsets[0].offset) === Number(md.data_page_offset), `${where}: the first page is not at data_page_offset`);
        const chunkStart = Number(md.dictionary_page_offset ?? md.data_page_offset);
        const last = offsets[offsets.length - 1];
        check(Number(last.offset) + last.compressed_page_size === chunkStart + Number(md.total_compressed_size),
              `${where}: the last page does not end the chunk`);
        for (const [p, page] of offsets.entries()) {
          const from = groupStart + Number(page.first_row_index);
          const to = p + 1 < offsets.length ? groupStart + Number(offsets[p + 1].first_row_index) : groupEnd;
          if (p + 1 < offsets.length) {
            check(Number(page.offset) + page.compressed_page_size === Number(offsets[p + 1].offset),
                  `${where}: page ${p} does not end where page ${p + 1} starts`);
          }
          check(p > 0 || Number(page.first_row_index) === 0, `${where}: the first page starts at row ${page.first_row_index}`);
          const col = `"${f.name}"`;
          const [truth] = await query(`SELECT min(${col}) AS lo, max(${col}) AS hi, count(*) - count(${col}) AS nulls
              FROM (SELECT *, row_number() OVER () - 1 AS rn FROM '${file}') WHERE rn >= ${from} AND rn < ${to}`);
          const text = (v) => (v === null || v === undefined ? null : typeof v === 'object' ? String(v) : String(v));
          check(text(truth.lo) === text(index.min_values[p]) && text(truth.hi) === text(index.max_values[p]),
                `${where} page ${p} (rows ${from}-${to}): index ${index.min_values[p]}..${index.max_values[p]}, values ${truth.lo}..${truth.hi}`);
          check(Number(truth.nulls) === Number(index.null_counts[p]), `${where} page ${p}: ${index.null_counts[p]} nulls, ${truth.nulls}`);
        }
      }
      groupStart = groupEnd;
    }
  }
}

if (failures > 0) {
  console.error(`${failures} failures`);
  process.exit(1);
}
console.log(`ok: ${checks} checks of ${given.length} tables, 4 codecs, DuckDB and hyparquet`);
