// The page's worker: it holds the WebAssembly module and the user's files (mounted, read in slices as
// the filter asks, or by a reader worker of its own ahead of a text export), lists the tables, and
// converts them, handing each chunk of output to the page as it is written. The page stays responsive because everything here runs off its thread; Cancel ends the
// worker and starts a new one.
/* global createDezCore, makeDezApi, fflate, initSqlJs */
'use strict';
if (typeof createDezCore === 'undefined') importScripts('dez-core.js', 'fflate.js', 'dez-api.js');

const dez = makeDezApi(createDezCore);
const EXTENSIONS = { csv: '.csv', tsv: '.tsv', jsonl: '.jsonl', json: '.json' };
let mounted = null;  // the folder in the module's file system that holds the user's files

// mount: the files in a new folder, or again in `dir` (a new instance after an abort: the page's paths
// stay good).
async function mount(files, dir) {
  const c = await dez.core();
  dir = dir || '/in' + Date.now();
  c.FS.mkdir(dir);
  // One folder, as dez tables takes it; a second file of the same name (from another subfolder) is left out.
  const seen = new Set();
  const list = [];
  const dropped = [];
  for (const f of files) {
    if (seen.has(f.name)) {
      dropped.push(f.webkitRelativePath || f.name);
      continue;
    }
    seen.add(f.name);
    list.push(f);
  }
  c.FS.mount(c.WORKERFS, { files: list }, dir);
  mounted = dir;
  return { dir, dropped, names: list.map((f) => f.name) };
}

function post(message, transfer) { self.postMessage(message, transfer || []); }

async function open(files) {
  const m = await mount(files);
  const hasTable = m.names.some((n) => /\.dbd$/i.test(n));
  if (!hasTable) {
    post({ type: 'tables', tables: [], messages: 'no definition file (NAME.DBD) among the files given', dir: m.dir });
    return;
  }
  const r = await dez.tables(m.dir);
  let messages = r.messages.split(m.dir + '/').join('');
  if (m.dropped.length) {
    messages += (messages ? '\n' : '') + 'left out, a file of the same name came first: ' + m.dropped.join(', ');
  }
  post({ type: 'tables', tables: r.tables, messages, dir: m.dir });
}

async function detail(path, options) {
  const s = await dez.schema(path, options);
  const i = await dez.info(path);
  const rows = [];
  let rowError = '';
  if (s.schema) {
    try {
      for await (const row of dez.openRows(path, options)) {
        rows.push(row.map((v) => (typeof v === 'bigint' ? v.toString() : v)));
        if (rows.length >= 200) break;
      }
    } catch (e) {
      rowError = e.message;
    }
  }
  post({ type: 'detail', path, schema: s.schema, info: i.info,
         messages: [s.messages, i.messages, rowError].filter(Boolean).join('\n'), rows });
}

// convert: the tables in `paths` to `format`; one file as it is, several in a ZIP (fflate, stored
// compression level 6), chunk by chunk.
async function convert(id, paths, names, format, options, zip) {
  const ext = EXTENSIONS[format];
  let messages = [];
  let worst = 0;
  let readAhead = 0;
  const emit = (bytes) => post({ type: 'chunk', id, bytes }, [bytes.buffer]);
  let archive = null;
  if (zip) {
    archive = new fflate.Zip((err, data, final) => {
      if (err) throw err;
      if (data && data.length) emit(data);
      if (final) post({ type: 'zipped', id });
    });
  }
  const began = Date.now();
  for (let t = 0; t < paths.length; ++t) {
    const entry = archive ? new fflate.ZipDeflate(names[t] + ext, { level: 6 }) : null;
    if (entry) archive.add(entry);
    const started = Date.now();
    // One file alone may start over (the page's saver is cut back); an entry of a ZIP may not.
    const r = await dez.exportTable(paths[t], format, options,
                                    (bytes) => (entry ? entry.push(bytes, false) : emit(bytes)),
                                    (records) => post({ type: 'progress', id, table: t, records, ms: Date.now() - started }),
                                    entry ? null : () => post({ type: 'restart', id }));
    if (entry) entry.push(new Uint8Array(0), true);
    readAhead += r.readAhead || 0;
    if (r.messages) messages.push(clean(r.messages, names[t] + ext));
    worst = Math.max(worst, r.status === 130 ? 1 : r.status);
  }
  if (archive) archive.end();
  const heap = (await dez.core()).HEAP8.length;
  post({ type: 'done', id, status: worst, messages: messages.join('\n'), ms: Date.now() - began, heap, readAhead });
}

// clean: the tool's messages with the module's own paths taken out.
function clean(text, output) {
  return text.split(mounted + '/').join('').split('/dev/dezout').join(output);
}

// workbook: the tables in `paths` as the sheets of one XLSX workbook, dez's own writer, streamed to the
// page as it is written: the chunks, and the bytes written again over them once a part is complete.
async function workbook(id, paths, options, output) {
  let table = 0;
  let last = 0;
  const began = Date.now();
  const r = await dez.exportWorkbook(paths, options, (bytes) => post({ type: 'chunk', id, bytes }, [bytes.buffer]),
                                     (at, bytes) => post({ type: 'patch', id, at, bytes }, [bytes.buffer]),
                                     (records) => {
                                       if (records < last) ++table;
                                       last = records;
                                       post({ type: 'progress', id, table, records });
                                     });
  const heap = (await dez.core()).HEAP8.length;
  post({ type: 'done', id, status: r.status, messages: clean(r.messages, output), ms: Date.now() - began, heap });
}

// database: the tables in `paths` in one SQLite database (sql.js), each created by the CREATE TABLE
// that dez schema --format sql prints and filled with its typed rows, as dez export -o APP.db does.
async function database(id, paths, names, options, output) {
  if (typeof initSqlJs === 'undefined') importScripts('sqljs.js');
  const SQL = await initSqlJs();
  const db = new SQL.Database();
  const messages = [];
  let worst = 0;
  try {
    for (let t = 0; t < paths.length; ++t) {
      let ddl;
      try {
        ddl = await dez.createTable(paths[t], options);
      } catch (e) {
        messages.push(clean(e.message, output));
        worst = 1;
        continue;
      }
      // --columns: the tool's own check of the names (a text export of no records), then those columns
      // of the CREATE TABLE, in the order given.
      const lines = ddl.trim().split('\n');
      const columnLines = lines.slice(1, -1).map((l) => l.replace(/,$/, ''));
      const columnNames = columnLines.map((l) => l.trim().match(/^"((?:[^"]|"")*)"/)[1].replace(/""/g, '"'));
      let picked = columnNames.map((_, i) => i);
      const wanted = options.columns || [];
      if (wanted.length) {
        const check = await dez.exportTable(paths[t], 'csv', Object.assign({}, options, { limit: 0 }), () => {});
        if (check.status === 1 || check.status === 2) {
          messages.push(clean(check.messages, output));
          worst = 1;
          continue;
        }
        picked = wanted.map((w) => columnNames.findIndex((n) => n.toLowerCase() === w.toLowerCase()));
      }
      db.run('BEGIN');
      const create = [lines[0], picked.map((i) => columnLines[i]).join(',\n'), lines[lines.length - 1]].join('\n');
      db.run(create.replace(/^CREATE TABLE /, 'CREATE TABLE IF NOT EXISTS '));
      const insert = db.prepare('INSERT INTO "' + names[t].replace(/"/g, '""') + '" VALUES (' +
                                picked.map(() => '?').join(',') + ')');
      let records = 0;
      for await (const row of dez.openRows(paths[t], options)) {
        insert.run(wanted.length ? picked.map((i) => row[i]) : row);
        if ((++records & 4095) === 0) post({ type: 'progress', id, table: t, records });
      }
      insert.free();
      db.run('COMMIT');
      post({ type: 'progress', id, table: t, records });
      messages.push(names[t] + ': ' + records + ' records -> ' + output);
    }
    const bytes = db.export();
    post({ type: 'chunk', id, bytes }, [bytes.buffer]);
  } finally {
    db.close();
  }
  post({ type: 'done', id, status: worst, messages: messages.join('\n') });
}

self.onmessage = async (event) => {
  const m = event.data;
  try {
    if (m.type === 'open') await open(m.files);
    else if (m.type === 'detail') await detail(m.path, m.options);
    else if (m.type === 'export' && m.format === 'xlsx') await workbook(m.id, m.paths, m.options, m.output);
    else if (m.type === 'export' && m.format === 'sqlite') await database(m.id, m.paths, m.names, m.options, m.output);
    else if (m.type === 'export') await convert(m.id, m.paths, m.names, m.format, m.options, m.zip);
    else if (m.type === 'ping') post({ type: 'pong', id: m.id });
  } catch (e) {
    post({ type: 'error', id: m.id, request: m.type, path: m.path, message: e && e.message ? e.message : String(e),
           aborted: !!(e && e.aborted) });
    // An aborted module lost the mounted files with it: mount them again, where they were, for the next
    // request (listing the tables again would put the page's message of the abort away).
    if (e && e.aborted && lastFiles) await mount(lastFiles, mounted).catch(() => {});
  }
};
let lastFiles = null;
self.addEventListener('message', (event) => {
  if (event.data.type === 'open') lastFiles = event.data.files;
});
