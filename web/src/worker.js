// The page's worker: it holds the WebAssembly module and the user's files (mounted, read in slices as
// the filter asks), lists the tables, and converts them, handing each chunk of output to the page as it
// is written. The page stays responsive because everything here runs off its thread; Cancel ends the
// worker and starts a new one.
/* global createDezCore, makeDezApi, fflate */
'use strict';
if (typeof createDezCore === 'undefined') importScripts('dez-core.js', 'fflate.js', 'dez-api.js');

const dez = makeDezApi(createDezCore);
const EXTENSIONS = { csv: '.csv', tsv: '.tsv', jsonl: '.jsonl', json: '.json' };
let mounted = null;  // the folder in the module's file system that holds the user's files

async function mount(files) {
  const c = await dez.core();
  const dir = '/in' + Date.now();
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
  const emit = (bytes) => post({ type: 'chunk', id, bytes }, [bytes.buffer]);
  let archive = null;
  if (zip) {
    archive = new fflate.Zip((err, data, final) => {
      if (err) throw err;
      if (data && data.length) emit(data);
      if (final) post({ type: 'zipped', id });
    });
  }
  for (let t = 0; t < paths.length; ++t) {
    const entry = archive ? new fflate.ZipDeflate(names[t] + ext, { level: 6 }) : null;
    if (entry) archive.add(entry);
    const started = Date.now();
    const r = await dez.exportTable(paths[t], format, options,
                                    (bytes) => (entry ? entry.push(bytes, false) : emit(bytes)),
                                    (records) => post({ type: 'progress', id, table: t, records, ms: Date.now() - started }));
    if (entry) entry.push(new Uint8Array(0), true);
    if (r.messages) messages.push(r.messages.split(mounted + '/').join('').split('/dev/dezout').join(zip ? names[t] + ext : names[t] + ext));
    worst = Math.max(worst, r.status === 130 ? 1 : r.status);
  }
  if (archive) archive.end();
  post({ type: 'done', id, status: worst, messages: messages.join('\n') });
}

self.onmessage = async (event) => {
  const m = event.data;
  try {
    if (m.type === 'open') await open(m.files);
    else if (m.type === 'detail') await detail(m.path, m.options);
    else if (m.type === 'export') await convert(m.id, m.paths, m.names, m.format, m.options, m.zip);
    else if (m.type === 'ping') post({ type: 'pong', id: m.id });
  } catch (e) {
    post({ type: 'error', id: m.id, request: m.type, path: m.path, message: e && e.message ? e.message : String(e),
           aborted: !!(e && e.aborted) });
    // An aborted module lost the mounted files with it: mount them again for the next request.
    if (e && e.aborted && lastFiles) await open(lastFiles).catch(() => {});
  }
};
let lastFiles = null;
self.addEventListener('message', (event) => {
  if (event.data.type === 'open') lastFiles = event.data.files;
});
