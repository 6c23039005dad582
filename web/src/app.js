// The page: takes the user's folder or files, shows the tables as dez tables lists them, one table's
// fields, records and first rows, and saves conversions: to a file the user picks, written as it comes
// (File System Access API), or else as a download assembled from the chunks (Blob parts). The work runs
// in a worker; this thread only shows and saves.
'use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  const EXT = { csv: '.csv', tsv: '.tsv', jsonl: '.jsonl', json: '.json', xlsx: '.xlsx', sqlite: '.db' };
  const MIME = { csv: 'text/csv', tsv: 'text/tab-separated-values', jsonl: 'application/jsonl', json: 'application/json',
                 xlsx: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', sqlite: 'application/vnd.sqlite3' };
  const LABEL = { csv: 'CSV', tsv: 'TSV', jsonl: 'JSON Lines', json: 'JSON', xlsx: 'XLSX', sqlite: 'SQLite' };
  const ONE_FILE = { xlsx: 'application.xlsx', sqlite: 'application.db' };  // every table in one file

  let worker = null;
  let files = [];
  let tables = [];      // as dez tables gives them
  let selected = null;  // path of the table shown
  let running = null;   // the conversion under way: { id, saver, total, names, ... }
  let nextId = 1;
  let lastUrl = null;   // the last download assembled from Blob parts, kept for its link
  let listedIn = null;  // the worker's folder of the files listed

  function workerSource() {
    const inline = document.getElementById('dez-worker-source');
    if (!inline) return 'worker.js';
    return URL.createObjectURL(new Blob([inline.textContent], { type: 'text/javascript' }));
  }
  const source = workerSource();

  // startWorker: a new worker given the files; `dir`: mounted where the last one had them (no new listing).
  function startWorker(dir) {
    if (worker) worker.terminate();
    try {
      worker = new Worker(source);
    } catch (e) {
      // Chromium refuses a worker's script from file://; dez.html makes its worker from a Blob instead.
      worker = null;
      say('The converter cannot start in this page opened as a file (' + e.message + '). ' +
          'Open dez.html, the same page in one file, or serve this folder.', true);
      return;
    }
    worker.onmessage = (event) => onMessage(event.data);
    worker.onerror = (event) => say('The converter stopped: ' + (event.message || 'unknown error'), true);
    if (files.length) worker.postMessage({ type: 'open', files, dir });
  }

  function say(text, bad) {
    const box = $('messages');
    box.textContent = '';
    if (!text) return;
    const p = document.createElement('p');
    p.textContent = text;
    if (bad) p.className = 'bad';
    box.appendChild(p);
  }

  function options() {
    let delimiter = $('delimiter').value;
    if (delimiter === '\\t') delimiter = '\t';
    if (delimiter === '\\\\') delimiter = '\\';  // as dez export reads \\ (a backslash alone serves too)
    const columns = $('columns').value.split(',').map((s) => s.trim()).filter(Boolean);
    const iso = $('dates').value === 'iso';
    return {
      encoding: $('encoding').value,
      dates: $('dates').value,
      centuryFrom: iso ? Number($('century').value) : 1930,
      dateOrder: iso ? $('order').value : 'mdy',
      delimiter,
      header: $('header').checked,
      columns,
    };
  }

  function checkOptions() {
    const o = options();
    if (!Number.isInteger(o.centuryFrom) || o.centuryFrom < 1000 || o.centuryFrom > 9900) {
      return 'Century from: a year from 1000 to 9900.';
    }
    if (o.delimiter.length !== 1 || '"\r\n'.includes(o.delimiter) || o.delimiter.charCodeAt(0) > 0x7F) {
      return 'CSV delimiter: one character, such as ; or | or \\t for a tab, not a quote and not past ASCII (given: "' +
             $('delimiter').value + '").';
    }
    return '';
  }

  function takeFiles(list) {
    files = Array.from(list).filter((f) => f && f.size !== undefined);
    if (!files.length) return;
    say('Reading ' + files.length + ' file' + (files.length > 1 ? 's' : '') + '…');
    selected = null;
    $('detail').hidden = true;
    startWorker();
  }

  // ---- tables ----
  function cell(row, text, cls) {
    const td = document.createElement('td');
    td.textContent = text === null || text === undefined ? '' : String(text);
    if (cls) td.className = cls;
    row.appendChild(td);
    return td;
  }

  function base(path) { return path.replace(/^.*\//, ''); }

  function showTables(list, messages) {
    tables = list;
    const body = $('tables').tBodies[0];
    // A focus on a button of the list stays on the same button of the new list (a new worker lists again).
    const had = body.contains(document.activeElement) ? document.activeElement : null;
    const keep = had && { path: had.closest('tr').dataset.path, format: had.dataset.format };
    body.textContent = '';
    for (const t of list) {
      const tr = document.createElement('tr');
      tr.dataset.path = t.table;
      const th = document.createElement('th');
      th.scope = 'row';
      const open = document.createElement('button');
      open.type = 'button';
      open.textContent = t.name;
      open.title = 'Show the fields and the first rows of ' + t.name;
      open.disabled = !!t.error;
      open.addEventListener('click', () => showTable(t.table));
      th.appendChild(open);
      tr.appendChild(th);
      cell(tr, t.fields, 'num');
      cell(tr, t.records, 'num');
      cell(tr, t.data_file ? base(t.data_file) : '');
      cell(tr, t.error || '', 'problem');
      const td = cell(tr, '');
      if (!t.error) {
        for (const f of ['csv', 'tsv', 'jsonl', 'json', 'xlsx', 'sqlite']) {
          const b = document.createElement('button');
          b.type = 'button';
          b.textContent = LABEL[f];
          b.dataset.format = f;
          b.setAttribute('aria-label', LABEL[f] + ' of ' + t.name);
          b.addEventListener('click', () => convert([t], f, false));
          td.appendChild(b);
        }
      }
      body.appendChild(tr);
    }
    if (keep) {
      const row = [...body.rows].find((tr) => base(tr.dataset.path) === base(keep.path));  // a new folder, the same file
      const again = row && row.querySelector(keep.format ? `button[data-format="${keep.format}"]` : 'th button');
      if (again && !again.disabled) again.focus();
    }
    $('tables').hidden = list.length === 0;
    $('tables-empty').hidden = list.length !== 0;
    $('tables-empty').textContent = 'No tables among these files.';
    $('all').hidden = list.filter((t) => !t.error).length === 0;
    say(messages || (list.length + ' table' + (list.length === 1 ? '' : 's') + ' found.'), !!messages);
    document.body.dataset.listed = String(Number(document.body.dataset.listed || 0) + 1);
  }

  function showTable(path) {
    const problem = checkOptions();
    if (problem) return say(problem, true);
    selected = path;
    for (const tr of $('tables').tBodies[0].rows) {
      tr.classList.toggle('selected', tr.dataset.path === path);
      const open = tr.querySelector('th button');
      if (tr.dataset.path === path) open.setAttribute('aria-current', 'true');
      else open.removeAttribute('aria-current');
    }
    worker.postMessage({ type: 'detail', path, options: options() });
  }

  // accountingLines: dez info's lines for the table, in its words, and the characters a reading replaces.
  function accountingLines(i, encoding) {
    if (i.records === undefined) return [];
    const plural = (n, one, many) => n + ' ' + (n === 1 ? one : many);
    const known = i.record_length !== null && i.record_length !== undefined;
    // dez info's "end:": its first warning of the reading, else where the data ended.
    const end = (i.warnings && i.warnings[0]) || (i.end === 'end mark' ? 'end mark' + (i.end_record ? ' at record ' + i.end_record : '')
      : i.end === 'cut record' ? 'data ends inside record ' + (i.records + 1) : 'end of the data file');
    const lines = [['records', String(i.records)], ['skipped', known ? String(i.skipped) : 'unknown'], ['end', end],
                   ['data file', base(i.data_file || '')], ['data size', i.data_size + ' bytes']];
    if (known) {
      lines.push(['slots', i.slots + ' of ' + i.record_length + ' bytes' + (i.trailing_bytes > 0 ? ', and ' + i.trailing_bytes + ' bytes more' : '')]);
    }
    if (i.replaced !== undefined) {
      lines.push(['replaced', i.replaced === 0 ? 'no characters'
        : plural(i.replaced, 'character', 'characters') + ' not valid in ' + encoding + ' replaced by U+FFFD']);
    }
    return lines;
  }

  function showDetail(m) {
    if (m.path !== selected) return;
    $('detail').hidden = false;
    const t = tables.find((x) => x.table === m.path);
    $('detail-title').textContent = t ? t.name : base(m.path);
    const fields = $('fields').tBodies[0];
    fields.textContent = '';
    const names = [];
    for (const f of (m.schema && m.schema.fields) || []) {
      const tr = document.createElement('tr');
      cell(tr, f.name);
      cell(tr, f.type);
      cell(tr, f.width, 'num');
      cell(tr, f.sql);
      cell(tr, f.note || '', 'note');
      fields.appendChild(tr);
      names.push(f.name);
    }
    const dl = $('accounting');
    dl.textContent = '';
    for (const [k, v] of accountingLines(m.info || {}, options().encoding)) {
      const dt = document.createElement('dt');
      dt.textContent = k;
      const dd = document.createElement('dd');
      dd.textContent = v;
      dl.append(dt, dd);
    }
    const head = $('preview').tHead;
    head.textContent = '';
    const hr = document.createElement('tr');
    for (const n of names) {
      const th = document.createElement('th');
      th.scope = 'col';
      th.textContent = n;
      hr.appendChild(th);
    }
    head.appendChild(hr);
    const body = $('preview').tBodies[0];
    body.textContent = '';
    for (const r of m.rows) {
      const tr = document.createElement('tr');
      for (const v of r) cell(tr, v, typeof v === 'number' ? 'num' : '');
      body.appendChild(tr);
    }
    say(m.messages || '', !!m.messages);
  }

  // ---- saving ----
  // A saver takes the conversion's chunks in order (push) or a whole file (blob: a database the worker
  // made in the browser's private file system), bytes written again over what it has
  // (patch: a workbook's part headers, once the part is written), a new start (restart: a text export
  // whose guessed date columns did not hold), and then finish or abort. Neither kind keeps the output
  // in the page's memory: a picked file is written as the chunks come, and the Blob parts are folded
  // every few MiB into Blobs, which the browser keeps out of the page (on disk when they are large).
  async function makeSaver(name, mime) {
    if ($('picker').checked && typeof window.showSaveFilePicker === 'function') {
      const handle = await window.showSaveFilePicker({ suggestedName: name });
      return fileSaver(await handle.createWritable());
    }
    return blobSaver(name, mime);
  }

  // fileSaver: every write at its offset, since a write at an offset moves the stream's position.
  function fileSaver(writable) {
    let queue = Promise.resolve();
    let size = 0;
    let failed = null;
    const write = (position, data) => {
      queue = queue.then(() => writable.write({ type: 'write', position, data })).catch((e) => { failed = failed || e; });
    };
    return {
      push: (bytes) => { write(size, bytes); size += bytes.length; },
      patch: (at, bytes) => write(at, bytes),
      blob: (b) => { write(size, b); size += b.size; },
      restart: () => { size = 0; queue = queue.then(() => writable.truncate(0)); },
      // A write that failed (the disk is full) fails the save, and the file keeps what it held before.
      finish: () => queue.then(async () => {
        if (failed) throw failed;
        await writable.close();
        return null;
      }),
      abort: () => queue.then(() => writable.abort()).catch(() => {}),
    };
  }

  const FOLD = 8 << 20;  // bytes of chunks made into one Blob

  function blobSaver(name, mime) {
    let blobs = [];    // the output's start, folded
    let chunks = [];   // the chunks after it
    let pending = 0;   // their bytes
    const fold = () => {
      if (chunks.length) blobs.push(new Blob(chunks));
      chunks = [];
      pending = 0;
    };
    return {
      push: (bytes) => {
        chunks.push(bytes);
        pending += bytes.length;
        if (pending >= FOLD) fold();
      },
      patch: (at, bytes) => {
        let start = 0;
        const cover = (length) => {
          const from = Math.max(at, start);
          const to = Math.min(at + bytes.length, start + length);
          return to > from ? [from - start, bytes.subarray(from - at, to - at)] : null;
        };
        blobs = blobs.map((b) => {
          const c = cover(b.size);
          start += b.size;
          return c ? new Blob([b.slice(0, c[0]), c[1], b.slice(c[0] + c[1].length)]) : b;
        });
        for (const chunk of chunks) {
          const c = cover(chunk.length);
          start += chunk.length;
          if (c) chunk.set(c[1], c[0]);
        }
      },
      blob: (b) => {
        fold();
        blobs.push(b);
      },
      restart: () => { blobs = []; chunks = []; pending = 0; },
      // The download starts by itself; a browser that asks first before a page's second download
      // without a click still has the link the message shows.
      finish: async () => {
        fold();
        const previous = lastUrl;
        if (previous) setTimeout(() => URL.revokeObjectURL(previous), 60000);
        lastUrl = URL.createObjectURL(new Blob(blobs, { type: mime }));
        blobs = [];
        const a = document.createElement('a');
        a.href = lastUrl;
        a.download = name;
        document.body.appendChild(a);
        a.click();
        a.remove();
        return { url: lastUrl, name };
      },
      abort: async () => { blobs = []; chunks = []; pending = 0; },
    };
  }

  async function convert(list, format, zip) {
    const problem = checkOptions();
    if (problem) return say(problem, true);
    // Refused before a file is picked (the picker makes the file it returns).
    if (options().encoding === 'raw' && ['json', 'jsonl', 'xlsx'].includes(format)) {
      return say('Encoding raw keeps the stored bytes, which ' + LABEL[format] + ' cannot hold (its text is UTF-8): ' +
                 "choose the tables' encoding (cp437, cp850, ...).", true);
    }
    if (running) return say('A conversion is running: wait for it, or cancel it.', true);
    const whole = list.length > 1 && ONE_FILE[format];
    const name = whole ? ONE_FILE[format] : zip ? 'tables-' + format + '.zip' : list[0].name + EXT[format];
    let saver;
    try {
      saver = await makeSaver(name, zip && !whole ? 'application/zip' : MIME[format]);
    } catch (e) {
      if (e && e.name === 'AbortError') return say('Not saved: no file was chosen.');
      return say('Not saved: ' + e.message, true);
    }
    const id = nextId++;
    const total = list.reduce((n, t) => n + (t.records || 0), 0);
    const request = { type: 'export', id, paths: list.map((t) => t.table), names: list.map((t) => t.name),
                      format, options: options(), zip: zip && !whole, output: name };
    running = { id, saver, total, before: 0, done: 0, started: performance.now(), list, name, table: 0, request, tries: 0,
                trigger: document.activeElement };
    $('progress-section').hidden = false;
    $('progress').value = 0;
    $('progress-text').textContent = 'Starting…';
    say('');
    worker.postMessage(request);
    watch(running);
  }

  // A conversion's worker answers a ping whenever it is not inside the module, and tells its progress
  // (and, once a second, that it is reading) while it is. One that says nothing for watchdog.stall ms is stuck (headless Firefox on a loaded
  // machine has left a worker silent for good amid a conversion): the page ends it and starts the
  // conversion over in a new worker, once; a second stall ends the conversion with a message, rather
  // than "Starting…" for ever.
  const watchdog = { stall: 40000 };  // (an object: the browser test lowers it)
  function watch(r) {
    const stall = watchdog.stall;
    r.heard = performance.now();
    const timer = setInterval(() => {
      if (running !== r || r.watching !== timer) return clearInterval(timer);
      if (performance.now() - r.heard < stall) return worker.postMessage({ type: 'ping', id: r.id });
      clearInterval(timer);
      console.warn('dez: the converter said nothing for ' + stall / 1000 + ' s; ended' + (r.tries ? '' : ', started over'));
      startWorker(listedIn);
      if (r.tries++ === 0) {
        r.saver.restart();
        r.id = r.request.id = nextId++;
        r.before = 0;
        r.table = 0;
        worker.postMessage(r.request);
        return watch(r);
      }
      running = null;
      r.saver.abort();
      progressDone(r);
      say('Not saved: ' + r.name + ': the converter stopped answering (nothing for ' + stall / 1000 + ' s, twice). ' +
          'Try again, or reload the page.', true);
    }, stall / 10);
    r.watching = timer;
  }

  // progressDone: the progress bar put away; a focus left on its Cancel goes back to the button that
  // started the conversion.
  function progressDone(r) {
    const section = $('progress-section');
    const inside = section.contains(document.activeElement);
    section.hidden = true;
    if (inside && r && r.trigger && r.trigger.isConnected) r.trigger.focus();
  }

  function eta(seconds) {
    if (!Number.isFinite(seconds) || seconds < 0) return '';
    const s = Math.round(seconds);
    return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
  }

  function onProgress(m) {
    const r = running;
    if (!r || m.id !== r.id) return;
    if (m.table !== r.table) {
      r.before += r.list[r.table].records || 0;
      r.table = m.table;
    }
    const done = r.before + m.records;
    const fraction = r.total > 0 ? Math.min(1, done / r.total) : 0;
    const elapsed = (performance.now() - r.started) / 1000;
    $('progress').value = fraction;
    if (fraction < 1) document.body.dataset.midway = String(Number(document.body.dataset.midway || 0) + 1);
    const text = done.toLocaleString('en') + ' of ' + r.total.toLocaleString('en') + ' records' +
      (fraction > 0.02 && fraction < 1 ? ', about ' + eta(elapsed / fraction - elapsed) + ' left' : '');
    $('progress-text').textContent = text;
    if (text.endsWith(' left')) document.body.dataset.eta = text;  // for the test: the last one shown
  }

  async function onDone(m) {
    const r = running;
    if (!r || m.id !== r.id) return;
    running = null;
    progressDone(r);
    if (m.status === 1 || m.status === 2) {
      await r.saver.abort();
      say(m.messages || 'The conversion failed.', true);
      return;
    }
    let link;
    try {
      link = await r.saver.finish();
    } catch (e) {
      await r.saver.abort();
      say('Not saved: ' + r.name + ': ' + (e && e.message ? e.message : String(e)), true);
      return;
    }
    const seconds = ((performance.now() - r.started) / 1000).toFixed(1);
    say('Saved ' + r.name + ' (' + seconds + ' s).' + (m.messages ? '\n' + m.messages : ''), m.status === 3);
    if (link) {
      const a = document.createElement('a');
      a.href = link.url;
      a.download = link.name;
      a.textContent = 'Save ' + link.name + ' again';
      $('messages').appendChild(a);
    }
    // For the benchmark and the test: the worker's conversion time, the module's heap and the reads served
    // by the bytes read ahead, the last save's.
    document.body.dataset.convertMs = String(m.ms || 0);
    document.body.dataset.heap = String(m.heap || 0);
    document.body.dataset.readAhead = String(m.readAhead || 0);
    document.body.dataset.saved = String(Number(document.body.dataset.saved || 0) + 1);
  }

  function onMessage(m) {
    if (running && m.id === running.id) running.heard = performance.now();
    switch (m.type) {
      case 'tables':
        listedIn = m.dir;
        return showTables(m.tables, m.messages);
      case 'mounted': return;
      case 'detail': return showDetail(m);
      case 'chunk': if (running && m.id === running.id) running.saver.push(m.bytes); return;
      case 'progress': return onProgress(m);
      case 'patch': if (running && m.id === running.id) running.saver.patch(m.at, m.bytes); return;
      case 'blob': if (running && m.id === running.id) running.saver.blob(m.blob); return;
      case 'restart': if (running && m.id === running.id) running.saver.restart(); return;
      case 'done': return onDone(m);
      case 'pong': return;
      case 'alive': return;  // a module at work (heard above)
      case 'error':
        if (running && m.id === running.id) {
          const r = running;
          r.saver.abort();
          running = null;
          progressDone(r);
        }
        return say(m.message, true);
      default: return;
    }
  }

  $('cancel').addEventListener('click', async () => {
    if (!running) return;
    const r = running;
    running = null;
    await r.saver.abort();
    progressDone(r);
    startWorker();  // the conversion runs inside the module: ending its worker is what stops it
    say('Cancelled; nothing was saved.');
  });

  // Century and date order read ISO dates only (dez export refuses them with --dates asis).
  const datesChosen = () => { for (const id of ['century', 'order']) $(id).disabled = $('dates').value !== 'iso'; };
  $('dates').addEventListener('change', datesChosen);
  datesChosen();
  for (const id of ['pick-folder', 'pick-files']) $(id).addEventListener('change', (e) => takeFiles(e.target.files));
  for (const b of document.querySelectorAll('[data-all]')) {
    b.addEventListener('click', () => convert(tables.filter((t) => !t.error), b.dataset.all, true));
  }
  if (typeof window.showSaveFilePicker === 'function') $('picker-row').hidden = false;
  else $('picker').checked = false;

  // Drag and drop: folders are walked (webkitGetAsEntry), one level of subfolders and more.
  const drop = $('drop');
  drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', async (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    const entries = Array.from(e.dataTransfer.items || []).map((i) => i.webkitGetAsEntry && i.webkitGetAsEntry()).filter(Boolean);
    if (!entries.length) return takeFiles(e.dataTransfer.files);
    const out = [];
    const walk = async (entry) => {
      if (entry.isFile) {
        out.push(await new Promise((ok, no) => entry.file(ok, no)));
      } else if (entry.isDirectory) {
        const reader = entry.createReader();
        for (;;) {
          const batch = await new Promise((ok, no) => reader.readEntries(ok, no));
          if (!batch.length) break;
          for (const child of batch) await walk(child);
        }
      }
    };
    for (const entry of entries) await walk(entry);
    takeFiles(out);
  });
  drop.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); $('pick-folder').click(); }
  });

  startWorker();
  window.dezPage = { watchdog, ping: () => new Promise((ok) => { const t0 = performance.now(); requestAnimationFrame(() => ok(performance.now() - t0)); }) };
})();
