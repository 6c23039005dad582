// The Node test of dez.mjs: the sample table through openTable equals the native dez export, byte for
// byte, in every text format, and its workbook part for part; its rows are the JSON Lines values as
// JavaScript values; a damaged table is refused with the tool's message; a data file past 2 GiB is
// read to its end.
//
// A table whose date column guessed from its first records does not hold starts over what it had
// begun to write, and ends equal to the native export.
//
// The page reads a table in chunks (options.chunkBytes): in every format, with columns picked, and
// through the start over, the chunks' output is the native export's, the messages those of one piece;
// a fault midway through one ends it in its words.
//
//   node --no-experimental-fetch node_test.mjs DEZ_MJS NATIVE_DEZ EXAMPLES_DIR DATES_DIR
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const [dezMjs, nativeDez, examples, datesDir] = process.argv.slice(2);
const here = fileURLToPath(new URL('.', import.meta.url));
const { openTable, exportTable, schema } = await import(dezMjs);
const definition = readFileSync(join(examples, 'CUSTOMER.DBD'));
const data = readFileSync(join(examples, 'CUSTOMER.DBM'));
const native = (format) => execFileSync(nativeDez, ['export', '-f', format, join(examples, 'CUSTOMER.DBD')]);

const table = await openTable(definition, data, { name: 'CUSTOMER' });
assert.equal(table.fields.length, 16);
assert.equal(table.accounting.records, 22);
assert.equal(table.accounting.skipped, 2);
// accounting.replaced: the characters dez export replaces, in cp437 none, in UTF-8 those it warns of.
assert.equal(table.accounting.replaced, 0);
{
  const warned = spawnSync(nativeDez, ['export', '--encoding', 'utf-8', join(examples, 'CUSTOMER.DBD')]).stderr.toString();
  const utf8 = await openTable(definition, data, { name: 'CUSTOMER', encoding: 'utf-8' });
  assert.equal(utf8.accounting.replaced, Number(warned.match(/(\d+) characters not valid in utf-8/)[1]));
}

for (const format of ['csv', 'tsv', 'jsonl', 'json']) {
  const parts = [];
  const method = { csv: 'toCsv', tsv: 'toTsv', jsonl: 'toJsonl', json: 'toJson' }[format];
  for await (const chunk of table[method]()) parts.push(chunk);
  const got = Buffer.concat(parts);
  assert.ok(got.equals(native(format)), `${format} differs from dez export -f ${format}`);
}

// toXlsx(): the workbook (stored parts: no deflate under Node) holds the native one's parts, its
// headers written back into the chunks it had given.
{
  const parts = [];
  for await (const chunk of table.toXlsx()) parts.push(chunk);
  const scratch = mkdtempSync(join(tmpdir(), 'dez-node-xlsx-'));
  writeFileSync(join(scratch, 'mine.xlsx'), Buffer.concat(parts));
  execFileSync(nativeDez, ['export', '-f', 'xlsx', '-o', join(scratch, 'native.xlsx'), join(examples, 'CUSTOMER.DBD')]);
  const same = spawnSync('/usr/bin/python3', [join(here, 'same_members.py'), join(scratch, 'mine.xlsx'), join(scratch, 'native.xlsx')]);
  rmSync(scratch, { recursive: true, force: true });
  assert.equal(same.status, 0, `xlsx differs from dez export -f xlsx: ${same.stderr}${same.stdout}`);
}

// rows(): the values of dez export -f jsonl, typed.
const expected = native('jsonl').toString('utf8').trim().split('\n').map((line) => Object.values(JSON.parse(line)));
const rows = [];
for await (const row of table.rows()) rows.push(row);
assert.equal(rows.length, expected.length);
for (let r = 0; r < rows.length; ++r) {
  for (let f = 0; f < rows[r].length; ++f) {
    const value = rows[r][f];
    const want = expected[r][f];
    assert.equal(typeof value === 'bigint' ? Number(value) : value, want, `row ${r + 1} field ${table.fields[f].name}`);
  }
}
const kinds = rows[0].map((v) => (v === null ? 'null' : typeof v));
assert.deepEqual(kinds.slice(0, 2), ['number', 'string']);

// int64 past 2^53: BigInt, exact, both signs; within it a number. The sample's first two records with
// LIFETIME_CENTS (stored as 8 bytes, little-endian) of 2^60 + 1 and -(2^53 + 1).
{
  const wide = Buffer.from(data);
  const cents = [[1523499n, 2n ** 60n + 1n], [98000n, -(2n ** 53n) - 1n]];
  for (const [was, now] of cents) {
    const stored = Buffer.alloc(8);
    stored.writeBigInt64LE(was);
    const at = wide.indexOf(stored);
    assert.ok(at > 0, `LIFETIME_CENTS ${was} in the sample`);
    wide.writeBigInt64LE(now, at);
  }
  const wideDir = mkdtempSync(join(tmpdir(), 'dez-node-wide-'));
  writeFileSync(join(wideDir, 'WIDE.DBD'), definition);
  writeFileSync(join(wideDir, 'WIDE.DBM'), wide);
  const t = await openTable(definition, wide, { name: 'WIDE' });
  const got = [];
  for await (const row of t.rows()) got.push(row[9]);
  assert.deepEqual(got.slice(0, 3), [cents[0][1], cents[1][1], rows[2][9]]);
  assert.deepEqual(got.map((v) => typeof v), ['bigint', 'bigint', ...rows.slice(2).map(() => 'number')]);
  const pieces = [];
  for await (const chunk of t.toJsonl()) pieces.push(chunk);
  const want = execFileSync(nativeDez, ['export', '-f', 'jsonl', join(wideDir, 'WIDE.DBD')]);
  assert.ok(Buffer.concat(pieces).equals(want), 'WIDE jsonl differs from dez export');
  assert.ok(want.toString().includes('"LIFETIME_CENTS":' + cents[1][1]), 'the native export of WIDE');
  rmSync(wideDir, { recursive: true, force: true });
}

// A delimiter past ASCII, which dez export refuses, is refused (it would be one byte of its code).
for (const delimiter of ['é', '€', '""', '']) {
  await assert.rejects(exportTable(table.path, 'csv', { delimiter }, () => {}), /one ASCII character/, JSON.stringify(delimiter));
}

// A definition file that is not one: the tool's reason, and the module still serves the next table.
await assert.rejects(openTable(new Uint8Array(64).fill(7), data, { name: 'BROKEN' }), /damaged definition file|empty or unreadable/);
const again = await openTable(definition, data, { name: 'CUSTOMER' });
assert.equal(again.accounting.records, 22);
const dates = await openTable(readFileSync(join(datesDir, 'DATES.DBD')), readFileSync(join(datesDir, 'DATES.DBM')),
                              { name: 'DATES' });
let parts = [];
let restarts = 0;
const written = await exportTable(dates.path, 'csv', {}, (b) => parts.push(b), null, () => {
  ++restarts;
  parts = [];
});
assert.equal(written.status, 0);
assert.equal(restarts, 1, 'the guessed date column did not hold: one start over');
const datesNative = execFileSync(nativeDez, ['export', join(datesDir, 'DATES.DBD')], { maxBuffer: 1 << 28 });
assert.ok(Buffer.concat(parts).equals(datesNative), 'DATES after its start over differs from dez export');

// exported: the bytes, the number of start overs and the messages of one export.
async function exported(path, format, options) {
  let pieces = [];
  let starts = 0;
  const r = await exportTable(path, format, options, (b) => pieces.push(b), null, () => {
    ++starts;
    pieces = [];
  });
  return { status: r.status, bytes: Buffer.concat(pieces), starts, messages: r.messages };
}
const chunked = [
  // [table, files, format, options, dez export arguments, start overs]
  ...['csv', 'tsv', 'jsonl', 'json'].flatMap((f) => [0, 500, 2000].map((bytes) => [table, examples, 'CUSTOMER', f, { chunkBytes: bytes }, ['-f', f], 0])),
  [table, examples, 'CUSTOMER', 'csv', { chunkBytes: 700, columns: ['CITY', 'ID'] }, ['--columns', 'CITY,ID'], 0],
  [table, examples, 'CUSTOMER', 'tsv', { chunkBytes: 700, header: false, nullText: '-' }, ['-f', 'tsv', '--no-header', '--null', '-'], 0],
  [dates, datesDir, 'DATES', 'csv', { chunkBytes: 4096 }, [], 1],
  [dates, datesDir, 'DATES', 'json', { chunkBytes: 50000 }, ['-f', 'json'], 1],
];
for (const [t, dir, name, format, options, args, starts] of chunked) {
  const what = `${name} -f ${format} ${JSON.stringify(options)}`;
  const want = execFileSync(nativeDez, ['export', ...args, join(dir, name + '.DBD')], { maxBuffer: 1 << 28 });
  const got = await exported(t.path, format, options);
  const whole = await exported(t.path, format, Object.assign({}, options, { chunkBytes: 0 }));
  assert.equal(got.status, 0, what);
  assert.ok(got.bytes.equals(want), `${what} differs from dez export ${args.join(' ')}`);
  assert.equal(got.starts, starts, `${what}: start overs`);
  assert.equal(got.messages, whole.messages, `${what}: the messages of one piece`);
}
// Every encoding the page offers: the module holds it, and the CSV in it (TSV for raw) of the sample
// and of the sample with every byte from 0x80 to 0xFF in its names is the native export's, with its
// exit status (3 where characters were replaced). (The C library of the module and glibc decode
// cp1255, cp1258 and the Japanese, Korean and Big5 encodings differently: the page does not offer them.)
const offered = [...readFileSync(join(here, '../src/index.html'), 'utf8').split('<select id="encoding">')[1].split('</select>')[0]
  .matchAll(/<option value="([^"]+)"/g)].map((m) => m[1]);
assert.ok(offered.length > 15 && offered.includes('utf-8') && offered.includes('raw'), `the page's encodings: ${offered}`);
const highDir = mkdtempSync(join(tmpdir(), 'dez-node-high-'));
{
  const bytes = Buffer.from(data);
  const first = bytes.indexOf('Jos');
  for (let r = 0; r < 6; ++r) for (let k = 0; k < 22; ++k) bytes[first + r * 154 + k] = 0x80 + ((r * 22 + k) % 128);
  writeFileSync(join(highDir, 'HIGH.DBD'), definition);
  writeFileSync(join(highDir, 'HIGH.DBM'), bytes);
}
const high = await openTable(definition, readFileSync(join(highDir, 'HIGH.DBM')), { name: 'HIGH' });
for (const encoding of offered) {
  const format = encoding === 'raw' ? 'tsv' : 'csv';
  for (const [t, file] of [[table, join(examples, 'CUSTOMER.DBD')], [high, join(highDir, 'HIGH.DBD')]]) {
    const want = spawnSync(nativeDez, ['export', '-f', format, '--encoding', encoding, file]);
    const got = await exported(t.path, format, { encoding });
    assert.equal(got.status, want.status, `${file} --encoding ${encoding}: exit status (${got.messages})`);
    assert.ok(got.bytes.equals(want.stdout), `${file} --encoding ${encoding}: differs from dez export`);
  }
  const fields = (await schema(table.path, { encoding })).schema;
  assert.ok(fields && fields.fields.length === 16, `--encoding ${encoding}: dez schema`);
}
rmSync(highDir, { recursive: true, force: true });
// Offsets past 2 GiB (the module's pread takes the whole offset): a data file of 2.2 GB, the sample's
// records over and over, made up as it is read (a file whose reads are answered from the sample), is
// read to its end, every copy's records counted.
{
  const api = (await import(dezMjs)).default;
  const c = await api.core();
  const placed = await api.place(definition, data, 'HUGE');
  const node = c.FS.lookupPath(placed.dir + '/HUGE.DBM').node;
  const copies = Math.ceil(2.2e9 / data.length);
  node.usedBytes = copies * data.length;
  const pattern = Buffer.concat(Array(300).fill(data));
  node.stream_ops = Object.assign({}, node.stream_ops, {
    read(stream, buffer, offset, length, position) {
      const want = Math.max(0, Math.min(length, stream.node.usedBytes - position));
      for (let done = 0; done < want;) {
        const at = (position + done) % data.length;
        const n = Math.min(want - done, pattern.length - at);
        buffer.set(pattern.subarray(at, at + n), offset + done);
        done += n;
      }
      return want;
    },
  });
  const huge = await api.info(placed.path);
  assert.equal(huge.messages, '', 'HUGE: no message');
  assert.deepEqual([huge.info.records, huge.info.skipped, huge.info.end], [22 * copies, 2 * copies, 'end of file'],
                   'HUGE: the records of every copy, past 2 GiB too');
}
// A fault midway through a chunked export (its output refused) ends it with that fault's words, and the
// next export, in a fresh module, equals dez export.
let pieces = 0;
await assert.rejects(exportTable(dates.path, 'csv', { chunkBytes: 4096 }, () => {
  if (++pieces === 3) throw new Error('the output failed (a fault of the test)');
}, null, () => {}), /dez stopped: .*the output failed/);
const afterFault = await openTable(readFileSync(join(datesDir, 'DATES.DBD')), readFileSync(join(datesDir, 'DATES.DBM')),
                                   { name: 'DATES' });
assert.ok((await exported(afterFault.path, 'csv', { chunkBytes: 4096 })).bytes.equals(datesNative), 'DATES after a fault');
console.log('dez.mjs: the sample equals dez export in csv, tsv, jsonl and json, in one piece and in chunks, and in xlsx; in every encoding the page offers; rows typed, BigInt past 2^53; a damaged table refused; a start over ends equal; a 2.2 GB data file read to its end; a fault midway ends in its words');
