// dez's JavaScript API over the WebAssembly module: open a table from bytes or a File, read its fields
// (as dez schema gives them), its record accounting (dez info), its rows as typed JavaScript values, and
// its CSV, TSV, JSON Lines or JSON as chunks of bytes equal to what dez export writes. Shared by the
// page's worker (a classic script) and dez.mjs (an ES module for Node and browsers); it defines one
// function, makeDezApi(createDezCore), and touches nothing global.
//
// Values of rows(): null for no value; text as a string; int32 as a number; int64 as a number, or a
// BigInt when past 2^53 in magnitude; float32 as the number its shortest text reads as (0.1, not
// 0.10000000149011612); float64 as a number; dates as "YYYY-MM-DD" and times as "HH:MM:SS" strings
// (the texts dez export writes for them).

/* exported makeDezApi */
function makeDezApi(createDezCore) {
  'use strict';
  const KIND = ['null', 'text', 'int32', 'int64', 'float32', 'float64', 'date', 'time'];
  const DATE_ORDERS = { mdy: 0, dmy: 1, ymd: 2 };
  const TEXT_FORMATS = ['csv', 'tsv', 'jsonl', 'json'];
  const BIG = 2n ** 53n;

  let corePromise = null;  // the module instance, made on first use, replaced after an abort
  let lines = { out: [], err: [] };
  let sink = null;  // where the writes to /dev/dezout go during one export
  let beat = null;  // told at each read of a mounted file: the module is at work, not stuck
  let tableCount = 0;

  function newCore() {
    const options = {
      print: (text) => lines.out.push(text),
      printErr: (text) => lines.err.push(text),
    };
    return createDezCore(options).then((core) => {
      const dev = core.FS.makedev(64, 0);
      core.FS.registerDevice(dev, {
        open() {},
        close() {},
        read() { return 0; },
        write(stream, buffer, offset, length) {
          if (sink) sink(new Uint8Array(buffer.buffer, buffer.byteOffset + offset, length).slice());
          return length;
        },
      });
      core.FS.mkdev('/dev/dezout', dev);
      readAhead(core);
      outFolder(core);
      databaseFolder(core);
      core.FS.mkdir('/t');
      return core;
    });
  }

  // readAhead: a mounted File is read in slices, each held until a read falls outside it. Every slice is
  // a round trip to the browser (FileReaderSync), which costs more than the copy: at the filter's 64 KiB
  // a time, the page ran at a tenth of the speed it has with the bytes in memory. The first slice of a
  // file is small (opening a table reads a few records of it), each next one of a reading that goes on
  // twice as large, up to 32 MiB. A text export reads its chunks from the slices its reader fetched
  // ahead (node.dezAhead) instead.
  function readAhead(c) {
    const ops = c.WORKERFS.stream_ops;
    const FIRST = 1 << 20;
    const LARGEST = 32 << 20;
    const inside = (w, position, want) => w && position >= w.start && position + want <= w.start + w.bytes.length;
    ops.read = function (stream, buffer, offset, length, position) {
      if (beat) beat();
      const node = stream.node;
      if (position >= node.size) return 0;
      const want = Math.min(length, node.size - position);
      let w = node.dezAhead;
      if (inside(w, position, want)) {
        ++readCounts.ahead;
      } else {
        w = node.dezWindow;
        if (!inside(w, position, want)) {
          const goesOn = w && position >= w.start && position <= w.start + w.bytes.length;
          const size = goesOn ? Math.min(LARGEST, 2 * w.bytes.length) : FIRST;
          const end = Math.min(node.size, position + Math.max(size, want));
          w = node.dezWindow = {
            start: position,
            bytes: new Uint8Array(c.WORKERFS.reader.readAsArrayBuffer(node.contents.slice(position, end))),
          };
          ++readCounts.slices;
        }
      }
      buffer.set(w.bytes.subarray(position - w.start, position - w.start + want), offset);
      return want;
    };
  }
  const readCounts = { slices: 0, ahead: 0 };  // reads from a slice read here, from one read ahead

  // The reader: a worker of its own that reads the File slices an export will want next, while this one
  // converts. (A read on this thread, even an asynchronous one, waits for the conversion to return.)
  // Null where a worker cannot start one (no nested workers): the slices are then read as asked.
  const READER_SOURCE = 'onmessage = (e) => { const m = e.data; m.blob.slice(m.start, m.end).arrayBuffer().then(' +
                        '(bytes) => postMessage({ id: m.id, bytes }, [bytes]), ' +
                        '(err) => postMessage({ id: m.id, error: String(err) })); };';
  let readerWorker;  // undefined until first wanted
  const readerWaits = new Map();
  let readerId = 0;
  function reader() {
    if (readerWorker !== undefined) return readerWorker;
    readerWorker = null;
    if (typeof Worker === 'undefined' || typeof FileReaderSync === 'undefined' || typeof URL === 'undefined') return null;
    try {
      readerWorker = new Worker(URL.createObjectURL(new Blob([READER_SOURCE], { type: 'text/javascript' })));
      readerWorker.onmessage = (e) => {
        const wait = readerWaits.get(e.data.id);
        readerWaits.delete(e.data.id);
        if (wait) wait(e.data);
      };
      readerWorker.onerror = () => {
        readerWorker = null;
        for (const wait of readerWaits.values()) wait({ error: 'the reader stopped' });
        readerWaits.clear();
      };
    } catch (e) {
      readerWorker = null;
    }
    return readerWorker;
  }
  // readSlice: bytes [start, end) of `blob` by the reader: a promise of { start, bytes }, or of null
  // when the reader could not read them or has not answered in READER_PATIENCE ms (a reader the
  // browser stopped without an error event): the export then reads them itself.
  const READER_PATIENCE = 30000;
  function readSlice(blob, start, end) {
    const r = reader();
    if (!r) return Promise.resolve(null);
    const id = ++readerId;
    const answer = new Promise((ok) => {
      readerWaits.set(id, ok);
      setTimeout(() => {
        if (readerWaits.delete(id)) ok({ error: 'no answer' });
      }, READER_PATIENCE);
    });
    r.postMessage({ id, blob, start, end });
    return answer.then((m) => (m.bytes ? { start, bytes: new Uint8Array(m.bytes) } : null));
  }

  // outFolder: files written under /out/ go to the running export's sink as they are written, and
  // are not kept, so that the module's memory holds none of the output. They are regular files, so
  // that an export may write one again (a text export guesses the date and time columns from the
  // first records and rewrites when the guess fails): a write at 0 before the end of what was sent
  // means the file was cut back and begins anew, and the sink is told to start over. A workbook
  // writes back into what it sent (a member's sizes and CRC, a sheet's used range, once the rest is
  // written): those writes go to the sink's patch. A device (/dev/dezout) cannot be written twice,
  // and so costs a first pass over the table.
  function outFolder(c) {
    c.FS.mkdir('/out');
    // Files take their operations from MEMFS's table, made when the root was mounted.
    const ops = c.MEMFS.ops_table.file.stream;
    const write = ops.write;
    ops.write = function (stream, buffer, offset, length, position, canOwn) {
      if (!sink || !stream.path || !stream.path.startsWith('/out/')) {
        return write.call(this, stream, buffer, offset, length, position, canOwn);
      }
      const bytes = new Uint8Array(buffer.buffer, buffer.byteOffset + offset, length).slice();
      if (position < sent && patch && position + length <= sent) {
        patch(position, bytes);
        return length;
      }
      if (position < sent) {
        if (position !== 0 || !restart) throw new c.FS.ErrnoError(29);  // ESPIPE: only a new start
        restart();
      } else if (position > sent) {
        throw new c.FS.ErrnoError(29);  // a hole the sink cannot leave
      }
      sink(bytes);
      sent = position + length;
      return length;
    };
  }
  // databaseFolder: a file under /db/ given an access handle (node.dezAccess: a FileSystemSyncAccessHandle
  // of the browser's private file system, whose calls are synchronous in a worker) is read, written,
  // sized and cut through it: SQLite in the module writes the database onto the disk, and the module's
  // memory holds no more of it than SQLite's page cache. Other files there (the rollback journal, a
  // database without a handle) stay in memory.
  function databaseFolder(c) {
    c.FS.mkdir('/db');
    const stream = c.MEMFS.ops_table.file.stream;
    const node = c.MEMFS.ops_table.file.node;
    const { read, write, llseek } = stream;
    const { getattr, setattr } = node;
    stream.read = function (s, buffer, offset, length, position) {
      const access = s.node.dezAccess;
      if (!access) return read.call(this, s, buffer, offset, length, position);
      return access.read(buffer.subarray(offset, offset + length), { at: position });
    };
    stream.write = function (s, buffer, offset, length, position, canOwn) {
      const access = s.node.dezAccess;
      if (s.node.dezWritten) s.node.dezWritten();
      if (!access) return write.call(this, s, buffer, offset, length, position, canOwn);
      const written = access.write(buffer.subarray(offset, offset + length), { at: position });
      if (written !== length) throw new c.FS.ErrnoError(28);  // ENOSPC: the quota is used up
      return written;
    };
    stream.llseek = function (s, offset, whence) {
      const access = s.node.dezAccess;
      if (!access || whence !== 2) return llseek.call(this, s, offset, whence);
      const position = offset + access.getSize();
      if (position < 0) throw new c.FS.ErrnoError(28);
      return position;
    };
    node.getattr = function (n) {
      const attr = getattr.call(this, n);
      if (n.dezAccess) attr.size = n.dezAccess.getSize();
      return attr;
    };
    node.setattr = function (n, attr) {
      if (n.dezAccess && attr.size !== undefined) {
        n.dezAccess.truncate(attr.size);
        attr = Object.assign({}, attr);
        delete attr.size;
      }
      return setattr.call(this, n, attr);
    };
  }

  let sent = 0;        // bytes the sink has had of the file being written under /out/
  let restart = null;  // tells the running export's sink to start over
  let patch = null;    // (at, bytes): bytes written again over what the sink had at `at`

  async function core() {
    if (!corePromise) corePromise = newCore();
    return corePromise;
  }

  // call: one call into the module, with what it printed; `fn` may return a promise (a text export
  // returns to the event loop between its chunks). Calls run one at a time, in the order made. An
  // abort (an exhausted heap, an internal fault) becomes an Error with the module's words, and the
  // next call gets a fresh instance.
  let calls = Promise.resolve();
  function call(fn) {
    const run = calls.then(() => callNow(fn));
    calls = run.catch(() => {});
    return run;
  }
  async function callNow(fn) {
    const c = await core();
    lines = { out: [], err: [] };
    try {
      const status = await fn(c);
      return { status, out: lines.out.join('\n'), err: lines.err.join('\n') };
    } catch (e) {
      corePromise = null;
      const why = e && e.message ? e.message : String(e);
      const error = new Error('dez stopped: ' + why + (lines.err.length ? '\n' + lines.err.join('\n') : ''));
      error.aborted = true;
      throw error;
    }
  }

  function optionsOf(options) {
    const o = options || {};
    const order = DATE_ORDERS[(o.dateOrder || 'mdy').toLowerCase()];
    if (order === undefined) throw new Error('date order must be mdy, dmy or ymd, not ' + o.dateOrder);
    const dates = (o.dates || 'iso').toLowerCase();
    if (dates !== 'iso' && dates !== 'asis') throw new Error('dates must be iso or asis, not ' + o.dates);
    const century = o.centuryFrom === undefined ? 1930 : Number(o.centuryFrom);
    if (!Number.isInteger(century) || century < 1000 || century > 9900) {
      throw new Error('centuryFrom must be a year from 1000 to 9900, not ' + o.centuryFrom);
    }
    return { encoding: o.encoding || 'cp437', datesIso: dates === 'iso' ? 1 : 0, century, order };
  }

  function jsonOf(result, what) {
    try {
      return JSON.parse(result.out);
    } catch (e) {
      throw new Error(result.err || what + ': no answer');
    }
  }

  // tables: `dez tables` of a folder in the module's file system: one object per table.
  async function tables(dir) {
    const r = await call((c) => c.ccall('dezweb_tables', 'number', ['string'], [dir]));
    return { status: r.status, tables: jsonOf(r, dir), messages: r.err };
  }

  // info: `dez info` of one table: its record accounting, read through every record, and (not in dez
  // info's JSON) info.warnings, what dez warns of the reading ("data ends inside record 24", "end mark at
  // record 11; 13 records after it not read"), the first of which is the "end:" line of its text. With
  // `options`, info.replaced too: the characters not valid in the options' encoding that a reading
  // replaces by U+FFFD, in the field names and the values, as an export counts them.
  async function info(path, options) {
    const r = await call((c) => c.ccall('dezweb_info', 'number', ['string'], [path]));
    const result = { status: r.status, info: r.out ? jsonOf(r, path) : null, messages: r.err };
    const prefix = 'dez: ' + path + ': ';
    if (result.info) {
      result.info.warnings = r.err.split('\n').filter((l) => l.startsWith(prefix)).map((l) => l.slice(prefix.length));
    }
    if (result.info && options) {
      const o = optionsOf(options);
      const n = await call((c) => c.ccall('dezweb_replaced', 'number', ['string', 'string', 'number', 'number', 'number'],
                                          [path, o.encoding, o.datesIso, o.century, o.order]));
      if (n.status >= 0) result.info.replaced = n.status;
    }
    return result;
  }

  // schema: `dez schema` of one table with the options' encoding and dates.
  async function schema(path, options) {
    const o = optionsOf(options);
    const r = await call((c) => c.ccall('dezweb_schema', 'number', ['string', 'string', 'string', 'number', 'number', 'number'],
                                        [path, 'json', o.encoding, o.datesIso, o.century, o.order]));
    return { status: r.status, schema: r.out ? jsonOf(r, path) : null, messages: r.err };
  }

  // createTable: the CREATE TABLE of one table as `dez schema --format sql` prints it (SQLite).
  async function createTable(path, options) {
    const o = optionsOf(options);
    const r = await call((c) => c.ccall('dezweb_schema', 'number', ['string', 'string', 'string', 'number', 'number', 'number'],
                                        [path, 'sql', o.encoding, o.datesIso, o.century, o.order]));
    if (!r.out) throw new Error(r.err || path + ': no schema');
    return r.out;
  }

  // A text export reads its table in chunks of CHUNK_BYTES of data file; the bytes of each are read ahead,
  // from a little before its start (AHEAD_BEFORE) to a little past its end (AHEAD_AFTER: the reads of
  // its last record and of the filter's buffer reach there).
  const CHUNK_BYTES = 8 << 20;
  const AHEAD_BEFORE = 64 << 10;
  const AHEAD_AFTER = 1 << 20;

  // exportTable: `dez export -f FORMAT` of one table; each chunk of output goes to onChunk(Uint8Array)
  // as it is written, onProgress(records) now and then; onRestart() when what was written is to be
  // thrown away and written again (then one pass over the table; without it, a first pass finds the
  // date columns). options.chunkBytes: the size of the chunks it is read in (0: one piece).
  // Resolves to { status, messages, readAhead }: readAhead counts the reads of the data file that the
  // bytes read ahead served.
  async function exportTable(path, format, options, onChunk, onProgress, onRestart) {
    const o = optionsOf(options);
    const x = options || {};
    const f = String(format).toLowerCase();
    if (!TEXT_FORMATS.includes(f)) throw new Error('format must be one of ' + TEXT_FORMATS.join(', '));
    const delimiter = x.delimiter === undefined ? ',' : String(x.delimiter);
    // One byte of the output: an ASCII character (a character past it would be written as one byte of
    // its code, not UTF-8).
    if (delimiter.length !== 1 || '"\r\n'.includes(delimiter) || delimiter.charCodeAt(0) > 0x7F) {
      throw new Error('the delimiter must be one ASCII character, not a quote, CR or LF (given: ' + JSON.stringify(delimiter) + ')');
    }
    const columns = Array.isArray(x.columns) ? x.columns.join(',') : (x.columns || '');
    const chunkBytes = x.chunkBytes === undefined ? CHUNK_BYTES : Number(x.chunkBytes);
    const c = await core();
    // With a sink that can start over, a regular file under /out/: one pass over the table.
    const target = onRestart ? '/out/' + path.replace(/^.*\//, '').replace(/\.[^.]*$/, '') + '.' + f : '/dev/dezout';
    let records = 0;
    const aheadBefore = readCounts.ahead;
    try {
      const r = await call(async (m) => {
        sink = (bytes) => {
          onChunk(bytes);
          if (onProgress) onProgress(m._dezweb_steps_records());
        };
        sent = 0;
        restart = onRestart || null;
        const begun = m.ccall(
            'dezweb_steps_begin', 'number',
            ['string', 'string', 'string', 'string', 'number', 'number', 'string', 'number', 'number', 'number',
             'string', 'number', 'number', 'number'],
            [path, target, f, o.encoding, x.header === false ? 0 : 1, delimiter.charCodeAt(0),
             x.nullText === undefined ? null : String(x.nullText), o.datesIso, o.century, o.order, columns,
             x.offset ? Number(x.offset) : 0, x.limit === undefined || x.limit === null ? -1 : Number(x.limit),
             chunkBytes]);
        if (begun !== -1) return begun;
        await steps(m, chunkBytes);
        records = m._dezweb_steps_records();
        return m._dezweb_steps_end();
      });
      if (onProgress) onProgress(records);
      return { status: r.status, messages: r.err.split(target).join('/dev/dezout'),
               readAhead: readCounts.ahead - aheadBefore };
    } finally {
      sink = null;
      restart = null;
      if (target !== '/dev/dezout') {
        try { c.FS.unlink(target); } catch (e) { /* not made */ }
      }
    }
  }

  // steps: the chunks of the text export begun, converted one after the other. When the data file is a
  // mounted File, each chunk's bytes are read ahead by the reader while the one before it converts.
  async function steps(m, chunkBytes) {
    // A reading ahead covers one chunk at most: the last chunk of a data file past 4 GiB reaches to its
    // end, and is read past that as the module asks.
    const most = chunkBytes + AHEAD_BEFORE + AHEAD_AFTER;
    const readPart = (from, to) => readSlice(node.contents, from, Math.min(node.size, to, from + most));
    const at = m._malloc(16);
    let node = null;    // the data file's node when it is a mounted File; false when not
    let ahead = null;   // the reading of the next chunk's bytes: { from, slice }
    try {
      for (;;) {
        if (m._dezweb_steps_chunk(at) === 0) {
          if (node === null) node = mountedFile(m);
          if (node) {
            const start = m.HEAPF64[at >> 3];
            const end = m.HEAPF64[(at >> 3) + 1];
            const from = Math.max(0, start - AHEAD_BEFORE);
            if (!ahead || ahead.from !== from) {
              ahead = { from, slice: readPart(from, end + AHEAD_AFTER) };
            }
            const slice = await ahead.slice;
            node.dezAhead = slice;
            if (slice) node.dezWindow = null;
            const nextFrom = end - AHEAD_BEFORE;
            ahead = end < node.size
                ? { from: nextFrom, slice: readPart(nextFrom, 2 * end - start + AHEAD_AFTER) }
                : null;
          }
        }
        if (!m._dezweb_steps_next()) break;
      }
    } finally {
      if (node) node.dezAhead = null;
      try {
        m._free(at);
      } catch (e) {
        // An aborted module: the abort's own error is the one to report.
      }
    }
  }

  // mountedFile: the node of the running export's data file when it is a mounted File or Blob and a
  // reader can read it ahead; false otherwise.
  function mountedFile(m) {
    try {
      const node = m.FS.lookupPath(m.UTF8ToString(m._dezweb_steps_data())).node;
      return !!node && typeof Blob !== 'undefined' && node.contents instanceof Blob && !!reader() && node;
    } catch (e) {
      return false;
    }
  }

  // exportWorkbook: `dez export -f xlsx` of the tables in `paths`: one workbook, a sheet (or more) per
  // table, its bytes to onChunk as they are written and, once a part is written, its header and the
  // used range of its sheet to onPatch(at, bytes), to be written over the bytes at offset `at` of what
  // onChunk had (the same length; nothing is written past them). The module holds none of the
  // workbook but the piece it is making. Resolves to { status, messages }.
  async function exportWorkbook(paths, options, onChunk, onPatch, onProgress) {
    const o = optionsOf(options);
    const x = options || {};
    const columns = Array.isArray(x.columns) ? x.columns.join(',') : (x.columns || '');
    const c = await core();
    sink = (bytes) => {
      onChunk(bytes);
      if (onProgress) onProgress(c._dezweb_progress());
    };
    patch = onPatch;
    sent = 0;
    const target = '/out/workbook' + (++tableCount) + '.xlsx';
    try {
      const r = await call((m) => m.ccall(
          'dezweb_xlsx', 'number', ['string', 'string', 'string', 'number', 'number', 'number', 'string'],
          [paths.join('\n'), target, o.encoding, o.datesIso, o.century, o.order, columns]));
      return { status: r.status, messages: r.err.split(target).join('/dev/dezout') };
    } finally {
      sink = null;
      patch = null;
      try { c.FS.unlink(target); } catch (e) { /* not made, or not written */ }
    }
  }

  // exportDatabase: `dez export -o APP.db` of the tables in `paths`: one SQLite database, each table in
  // a transaction of its own, made by dez's SQLite writer as the tool makes it. `access`: a
  // FileSystemSyncAccessHandle of an empty file that becomes the database (written as it is made);
  // without one the database is made in memory. Resolves to { status, messages, database }: the
  // database's bytes as a Blob when it was made in memory, else null.
  async function exportDatabase(paths, options, access, onProgress) {
    const o = optionsOf(options);
    const x = options || {};
    const columns = Array.isArray(x.columns) ? x.columns.join(',') : (x.columns || '');
    const c = await core();
    const target = '/db/database' + (++tableCount) + '.db';
    c.FS.writeFile(target, new Uint8Array(0));
    const node = c.FS.lookupPath(target).node;
    if (access) {
      access.truncate(0);
      node.dezAccess = access;
    }
    // The module runs to its end: the progress is told as the database's pages are written.
    let writes = 0;
    if (onProgress) node.dezWritten = () => { if ((++writes & 15) === 0) onProgress(c._dezweb_progress()); };
    try {
      const r = await call((m) => m.ccall(
          'dezweb_sqlite', 'number', ['string', 'string', 'string', 'number', 'number', 'number', 'string'],
          [paths.join('\n'), target, o.encoding, o.datesIso, o.century, o.order, columns]));
      if (onProgress) onProgress(c._dezweb_progress());
      let database = null;
      if (!access && r.status !== 1 && r.status !== 2) {
        database = new Blob([node.contents ? node.contents.subarray(0, node.usedBytes) : new Uint8Array(0)]);
      }
      return { status: r.status, messages: r.err.split(target).join('/dev/dezout'), database };
    } finally {
      node.dezAccess = null;
      node.dezWritten = null;
      for (const f of [target, target + '-journal']) {
        try { c.FS.unlink(f); } catch (e) { /* not there */ }
      }
    }
  }

  // patchParts: `bytes` written over the chunks in `parts` from offset `at`.
  function patchParts(parts, at, bytes) {
    let start = 0;
    for (const part of parts) {
      const end = start + part.length;
      if (end > at && start < at + bytes.length) {
        const from = Math.max(at, start);
        const to = Math.min(at + bytes.length, end);
        part.set(bytes.subarray(from - at, to - at), from - start);
      }
      start = end;
    }
  }

  // place: the table's two files in the module's file system. Bytes are copied in (MEMFS); a File or
  // Blob, in a worker, is mounted (WORKERFS) and read in slices as the filter asks, never copied whole.
  async function place(definition, data, name) {
    const c = await core();
    const dir = '/t/' + (++tableCount);
    const base = (name || 'TABLE').replace(/\.[^.]*$/, '').replace(/[/\\]/g, '_');
    const isBlob = (v) => typeof Blob !== 'undefined' && v instanceof Blob;
    const canMount = typeof FileReaderSync !== 'undefined';
    if ((isBlob(definition) || isBlob(data)) && canMount) {
      const blobs = [];
      for (const [v, ext] of [[definition, '.DBD'], [data, '.DBM']]) {
        blobs.push({ name: base + ext, data: isBlob(v) ? v : new Blob([v]) });
      }
      c.FS.mkdir(dir);
      c.FS.mount(c.WORKERFS, { blobs }, dir);
    } else {
      c.FS.mkdir(dir);
      for (const [v, ext] of [[definition, '.DBD'], [data, '.DBM']]) {
        const bytes = isBlob(v) ? new Uint8Array(await v.arrayBuffer()) : new Uint8Array(v);
        c.FS.writeFile(dir + '/' + base + ext, bytes);
      }
    }
    return { dir, path: dir + '/' + base + '.DBD' };
  }

  // chunks: an async iterator over one export's chunks. The export runs to its end inside the first
  // step (the module is synchronous); the chunks are then handed out in order.
  function chunks(path, format, options) {
    return {
      async *[Symbol.asyncIterator]() {
        const parts = [];
        const r = format === 'xlsx' ? await exportWorkbook([path], options, (b) => parts.push(b),
                                                           (at, b) => patchParts(parts, at, b))
                                    : await exportTable(path, format, options, (b) => parts.push(b), null,
                                                        () => { parts.length = 0; });
        if (r.status === 1 || r.status === 2) throw new Error(r.messages || 'dez export failed');
        for (const p of parts) yield p;
      },
    };
  }

  // openTable: the table whose definition and data are given (Uint8Array, ArrayBuffer, or a File or
  // Blob), named options.name (default TABLE). Rejects with the tool's message when it cannot be opened.
  async function openTable(definition, data, options) {
    const opts = Object.assign({}, options || {});
    const placed = await place(definition, data, opts.name);
    const s = await schema(placed.path, opts);
    if (!s.schema) throw new Error(s.messages || 'cannot open the table');
    const i = await info(placed.path, opts);
    const fields = (s.schema.fields || []).map((f) => Object.assign({}, f));
    const table = {
      path: placed.path,
      fields,
      schema: s.schema,
      accounting: i.info,
      messages: [s.messages, i.messages].filter(Boolean).join('\n'),
      rows: () => rows(placed.path, opts),
      toCsv: (o) => chunks(placed.path, 'csv', Object.assign({}, opts, o)),
      toTsv: (o) => chunks(placed.path, 'tsv', Object.assign({}, opts, o)),
      toJsonl: (o) => chunks(placed.path, 'jsonl', Object.assign({}, opts, o)),
      toJson: (o) => chunks(placed.path, 'json', Object.assign({}, opts, o)),
      toXlsx: (o) => chunks(placed.path, 'xlsx', Object.assign({}, opts, o)),
      exportTo: (format, o, onChunk, onProgress) =>
        exportTable(placed.path, format, Object.assign({}, opts, o), onChunk, onProgress),
    };
    return table;
  }

  // rows: the table's records as arrays of typed values, through the C API's pull reader.
  function rows(path, options) {
    const o = optionsOf(options);
    return {
      async *[Symbol.asyncIterator]() {
        const c = await core();
        const opt = c._malloc(16);
        const enc = c._malloc(c.lengthBytesUTF8(o.encoding) + 1);
        const p = c._malloc(c.lengthBytesUTF8(path) + 1);
        const out = c._malloc(16);
        c.stringToUTF8(o.encoding, enc, c.lengthBytesUTF8(o.encoding) + 1);
        c.stringToUTF8(path, p, c.lengthBytesUTF8(path) + 1);
        c._dez_options_init(opt);
        c.HEAP32[opt >> 2] = enc;
        c.HEAP32[(opt >> 2) + 1] = o.datesIso ? 0 : 1;
        c.HEAP32[(opt >> 2) + 2] = o.century;
        c.HEAP32[(opt >> 2) + 3] = o.order;
        c.HEAP32[out >> 2] = 0;
        const t = c._dez_table_open(p, opt, out);
        try {
          if (!t) {
            const err = c.HEAP32[out >> 2];
            const why = err ? c.UTF8ToString(c._dez_error_reason(err)) : 'cannot open the table';
            if (err) c._dez_error_free(err);
            throw new Error(path + ': ' + why);
          }
          const n = c._dez_table_field_count(t);
          const kinds = [];
          for (let f = 0; f < n; ++f) kinds.push(c._dez_field_kind(t, f));
          for (;;) {
            const got = c._dez_table_next(t, out);
            if (got === 0) return;
            if (got < 0) {
              const err = c._dez_table_error(t);
              // The data ends inside a record: the records before it are the table's, as in every export.
              if (err && c._dez_error_code(err) === 10) return;
              throw new Error(path + ': ' + (err ? c.UTF8ToString(c._dez_error_reason(err)) : 'cannot read'));
            }
            const row = c.HEAP32[out >> 2];
            const values = new Array(n);
            for (let f = 0; f < n; ++f) values[f] = valueOf(c, c._dez_row_value(row, f), out);
            yield values;
          }
        } finally {
          if (t) c._dez_table_close(t);
          for (const m of [opt, enc, p, out]) c._free(m);
        }
      },
    };
  }

  function two(n) { return (n < 10 ? '0' : '') + n; }

  function valueOf(c, v, scratch) {
    switch (c._dez_value_kind(v)) {
      case 0: return null;
      case 1: return c.UTF8ToString(c._dez_value_text(v, 0));
      case 2: return Number(c._dez_value_int64(v));
      case 3: {
        const big = c._dez_value_int64(v);
        return big > BIG || big < -BIG ? big : Number(big);
      }
      case 4: return shortestFloat(c._dez_value_float(v));
      case 5: return c._dez_value_double(v);
      case 6: {
        c._dez_value_date(v, scratch, scratch + 4, scratch + 8);
        const y = c.HEAP32[scratch >> 2];
        return String(y).padStart(4, '0') + '-' + two(c.HEAP32[(scratch >> 2) + 1]) + '-' + two(c.HEAP32[(scratch >> 2) + 2]);
      }
      case 7:
        c._dez_value_time(v, scratch, scratch + 4, scratch + 8);
        return two(c.HEAP32[scratch >> 2]) + ':' + two(c.HEAP32[(scratch >> 2) + 1]) + ':' + two(c.HEAP32[(scratch >> 2) + 2]);
      default: return null;
    }
  }

  // shortestFloat: the number the shortest text of a binary32 reads as (what dez prints for it).
  function shortestFloat(x) {
    if (!Number.isFinite(x)) return x;
    for (let p = 1; p <= 9; ++p) {
      const y = Number(x.toPrecision(p));
      if (Math.fround(y) === x) return y;
    }
    return x;
  }

  // onBeat: `fn` called at each read of a mounted file, from inside the module's long calls too (a first
  // pass over a big table writes nothing for a while); null for none.
  const onBeat = (fn) => { beat = fn; };
  return { onBeat, openTable, tables, info, schema, createTable, exportTable, exportWorkbook, exportDatabase, place, core, openRows: rows, readCounts,
           KIND, TEXT_FORMATS };
}
