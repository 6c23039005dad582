// The page's worker: it holds the WebAssembly module and the user's files (mounted, read in slices as
// the filter asks, or by a reader worker of its own ahead of a text export), lists the tables, and
// converts them, handing each chunk of output to the page as it is written. The page stays responsive because everything here runs off its thread; Cancel ends the
// worker and starts a new one.
/* global createDezCore, makeDezApi, fflate */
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

// open: the files mounted and their tables listed; `dir`: mounted again where a stuck worker had them,
// for the conversion the page starts over in this one (the page keeps its listing).
async function open(files, dir) {
  const m = await mount(files, dir);
  if (dir) return post({ type: 'mounted', dir });
  const hasTable = m.names.some((n) => /\.dbd$/i.test(n));
  if (!hasTable) {
    post({ type: 'tables', tables: [], messages: 'the files given hold no tables (no definition file NAME.DBD among them)', dir: m.dir });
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
  const i = await dez.info(path, options);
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
         messages: clean([s.messages, i.messages, rowError].filter(Boolean).join('\n'), ''), rows });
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

// database: the tables in `paths` in one SQLite database made by dez's own SQLite writer in the module,
// as dez export -o APP.db makes it. Where the browser has a private file system with synchronous
// access handles (Chromium, Firefox and Safari in a worker, on a page from a web server), the
// database is written straight into a file there and handed to the page as that file: any size the
// disk quota holds, the module's memory only SQLite's page cache. Without it (a page opened from
// file:// has none) the database is made in the worker's memory, which holds some gigabytes at most:
// a database estimated past IN_MEMORY_LIMIT is refused before it starts, with what to do instead,
// rather than a page that runs out of memory. The estimate: the data files' size and a quarter more
// (records become rows of about their data's size; the typical table's database is 0.63 of its data).
let IN_MEMORY_LIMIT = 1 << 30;  // (let: the browser test lowers it)
const PRIVATE_PREFIX = 'dez-database-';

function estimate(paths) {
  let bytes = 0;
  for (const path of paths) {
    const dir = path.replace(/\/[^/]*$/, '');
    const base = path.replace(/^.*\//, '').replace(/\.[^.]*$/, '').toLowerCase();
    for (const name of fsOf().readdir(dir)) {
      if (name.toLowerCase() === base + '.dbm') bytes += fsOf().stat(dir + '/' + name).size;
    }
  }
  return bytes * 1.25 + (paths.length + 1) * 65536;
}
let core = null;
const fsOf = () => core.FS;

// privateFile: a new file of the private file system with its synchronous access handle, the files an
// earlier database left there removed; null where there is none.
async function privateFile() {
  if (typeof FileSystemFileHandle === 'undefined' || !FileSystemFileHandle.prototype.createSyncAccessHandle ||
      !navigator.storage || !navigator.storage.getDirectory) {
    return null;
  }
  let root;
  try {
    root = await navigator.storage.getDirectory();
  } catch (e) {
    return null;  // a page from file://
  }
  for await (const name of root.keys()) {
    if (name.startsWith(PRIVATE_PREFIX)) await root.removeEntry(name).catch(() => {});
  }
  const name = PRIVATE_PREFIX + Date.now() + '.db';
  const handle = await root.getFileHandle(name, { create: true });
  return { root, name, handle, access: await handle.createSyncAccessHandle() };
}

function megabytes(bytes) { return Math.ceil(bytes / 1e6).toLocaleString('en') + ' MB'; }

async function database(id, paths, names, options, output) {
  const began = Date.now();
  core = await dez.core();
  const needed = estimate(paths);
  const file = await privateFile();
  const refuse = (why) => post({ type: 'done', id, status: 1, messages: output + ': not made: the database would be about ' +
    megabytes(needed) + ', ' + why + '. The native dez export -o ' + output + ' makes a database of any size.' });
  let free = Infinity;
  if (file && navigator.storage.estimate) {
    const { quota, usage } = await navigator.storage.estimate();
    if (quota !== undefined) free = quota - (usage || 0);
  }
  if (!file && needed > IN_MEMORY_LIMIT) {
    return refuse('and this page, with no private storage of the browser to write it to (as when it is opened from a ' +
                  'file), makes one in memory of at most ' + megabytes(IN_MEMORY_LIMIT) + '. Open the page from a web server');
  }
  if (file && needed > free) {
    file.access.close();
    await file.root.removeEntry(file.name).catch(() => {});
    return refuse('more than the ' + megabytes(free) + ' of disk the browser lets this page have');
  }
  let table = 0;
  let last = 0;
  let r;
  try {
    r = await dez.exportDatabase(paths, options, file && file.access, (records) => {
      if (records < last) ++table;
      last = records;
      post({ type: 'progress', id, table, records });
    });
  } finally {
    if (file) {
      file.access.flush();
      file.access.close();
    }
  }
  const made = r.status !== 1 && r.status !== 2;
  if (made) post({ type: 'blob', id, blob: file ? await file.handle.getFile() : r.database });
  else if (file) await file.root.removeEntry(file.name).catch(() => {});
  const heap = (await dez.core()).HEAP8.length;
  post({ type: 'done', id, status: r.status, messages: clean(r.messages, output), ms: Date.now() - began, heap });
}

// While a conversion runs, the page's watchdog hears from it at least once a second as long as the
// module reads its table, even amid a pass that writes nothing yet.
let converting = 0;  // the id of the conversion under way
let lastBeat = 0;
dez.onBeat(() => {
  const now = Date.now();
  if (converting && now - lastBeat >= 1000) {
    lastBeat = now;
    post({ type: 'alive', id: converting });
  }
});

self.onmessage = async (event) => {
  const m = event.data;
  if (m.type === 'export') converting = m.id;
  try {
    if (m.type === 'open') await open(m.files, m.dir);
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
  } finally {
    if (m.type === 'export') converting = 0;
  }
};
let lastFiles = null;
self.addEventListener('message', (event) => {
  if (event.data.type === 'open') lastFiles = event.data.files;
});
