// The browser test: headless Chromium (Debian's chromium, over CDP) or Firefox (Debian's firefox-esr,
// over WebDriver BiDi), driven by puppeteer-core, runs the page served from 127.0.0.1 and as the single
// dez.html from file://. It gives the page the sample table and an application of several tables (one
// damaged, one without its data file) and a big table, downloads every format and compares each text
// file byte for byte with the native dez export, the workbook and the database by reading both back
// (openpyxl, sqlite3); checks that the damaged table shows the tool's message while the others convert;
// converts a big table in the worker while the page keeps answering; takes dropped files; opens the
// static index.html from file://; and fails on any request that leaves the page. Screenshots go to
// the artifacts folder (Firefox's named firefox-*.png).
//
// The page saves in both of its ways: as a download made of Blob parts (the browser without
// showSaveFilePicker), and, in Chromium, into a file the user picked (a showSaveFilePicker given to the
// page that picks a file of the origin's private file system, read back afterwards). A Cancel comes at
// a set point of a conversion (as the page takes its first chunk), and, in Chromium, a fault thrown
// inside the module midway (the worker's deflate made to fail): both end in the page's message,
// nothing saved, and the next conversion equal to dez export. A served page makes its database in the
// browser's private file system; dez.html from file://, which has none, in memory, and refuses one
// estimated past what memory holds (the limit lowered for the test) with what to do instead.
//
//   node browser_test.mjs WEB_DIR NATIVE_DEZ SAMPLE_DIR APP_DIR BIG_DIR ARTIFACTS_DIR [chromium|firefox [DATES_DIR]]
//
// Firefox (Debian's firefox-esr) is driven over WebDriver BiDi; it saves downloads to the folder its
// profile names, so one folder serves every page of the run.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createReadStream, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const puppeteer = require('puppeteer-core');
const fflate = require('fflate');

const [webDir, nativeDez, sampleDir, appDir, bigDir, artifacts, browserName = 'chromium', datesDir] = process.argv.slice(2);
const firefox = browserName === 'firefox';
assert.ok(firefox || browserName === 'chromium', `browser: chromium or firefox, not ${browserName}`);
mkdirSync(artifacts, { recursive: true });
const FORMATS = ['csv', 'tsv', 'jsonl', 'json'];
const EXT = { csv: '.csv', tsv: '.tsv', jsonl: '.jsonl', json: '.json' };
const LABEL = { csv: 'CSV', tsv: 'TSV', jsonl: 'JSON Lines', json: 'JSON' };

// native: what the native dez prints on stdout (dez tables exits 1 when a table cannot be opened).
const here = fileURLToPath(new URL('.', import.meta.url));
const scratch = mkdtempSync(join(tmpdir(), 'dez-compare-'));
// sameAs: the workbook or database the page saved reads back as the native one (openpyxl, sqlite3).
function sameAs(kind, bytes, nativeArgs, label) {
  const ext = kind === 'xlsx' ? '.xlsx' : '.db';
  const mine = join(scratch, 'page' + ext);
  const theirs = join(scratch, 'native' + ext);
  rmSync(theirs, { force: true });
  writeFileSync(mine, bytes);
  const made = spawnSync(nativeDez, ['export', '-f', kind, '-o', theirs, ...nativeArgs]);
  assert.ok(existsSync(theirs), `${label}: native dez export -f ${kind}: ${made.stderr}`);
  const script = kind === 'xlsx' ? 'same_cells.py' : 'same_database.py';
  const r = spawnSync('/usr/bin/python3', [join(here, script), mine, theirs]);
  assert.equal(r.status, 0, `${label}: ${kind} differs from dez export: ${r.stderr}${r.stdout}`);
}

// sameMembers: the workbook the page saved holds the native one's parts, byte for byte once inflated.
function sameMembers(bytes, nativeArgs, label) {
  const mine = join(scratch, 'page.xlsx');
  const theirs = join(scratch, 'native.xlsx');
  rmSync(theirs, { force: true });
  writeFileSync(mine, bytes);
  const made = spawnSync(nativeDez, ['export', '-f', 'xlsx', '-o', theirs, ...nativeArgs]);
  assert.ok(existsSync(theirs), `${label}: native dez export -f xlsx: ${made.stderr}`);
  const r = spawnSync('/usr/bin/python3', [join(here, 'same_members.py'), mine, theirs]);
  assert.equal(r.status, 0, `${label}: xlsx parts differ from dez export: ${r.stderr}${r.stdout}`);
}

function native(args) {
  const r = spawnSync(nativeDez, args, { maxBuffer: 1 << 30 });
  if (r.error || r.status === 2) throw new Error(`dez ${args.join(' ')}: ${r.error || r.stderr}`);
  return r.stdout;
}
const filesOf = (dir) => readdirSync(dir).map((n) => join(dir, n)).filter((p) => statSync(p).isFile());

// The static folder over HTTP on the loopback interface, nothing else.
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css' };
const server = http.createServer((req, res) => {
  const path = join(webDir, decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html');
  if (!path.startsWith(webDir) || !existsSync(path) || !statSync(path).isFile()) {
    res.writeHead(404);
    return res.end();
  }
  res.writeHead(200, { 'Content-Type': TYPES[extname(path)] || 'application/octet-stream' });
  createReadStream(path).pipe(res);
});
await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
const origin = `http://127.0.0.1:${server.address().port}`;

// Below the page's request events, in Firefox: it sends every request for a host but the loopback one
// through this proxy, which must see none but Firefox's own services' (its remote settings, which it
// asks for whatever the page does). Chromium asks Google's the same way, and a page's request for
// fonts.googleapis.com must not pass as one of them: there the page's events, complete under CDP, serve.
const strays = [];
const ownService = /^(https?:\/\/)?[^/]*\.(mozilla|firefox)\.(com|org|net)(:\d+)?(\/|$)/;
const recorder = http.createServer((req, res) => {
  if (!ownService.test(req.url)) strays.push(`${req.method} ${req.url}`);
  res.writeHead(502);
  res.end();
});
recorder.on('connect', (req, socket) => {
  if (!ownService.test(req.url)) strays.push(`CONNECT ${req.url}`);
  socket.destroy();
});
await new Promise((ok) => recorder.listen(0, '127.0.0.1', ok));

const profile = mkdtempSync(join(tmpdir(), `dez-${browserName}-`));
const firefoxDownloads = mkdtempSync(join(tmpdir(), 'dez-downloads-'));

async function launch() {
  if (firefox) {
    // Saved without asking, into one folder; nothing fetched in the background.
    const extraPrefsFirefox = {
      'browser.download.folderList': 2,
      'browser.download.dir': firefoxDownloads,
      'browser.download.useDownloadDir': true,
      'browser.download.always_ask_before_handling_new_types': false,
      'browser.download.manager.showWhenStarting': false,
      'browser.download.start_downloads_in_tmp_dir': false,
      'network.captive-portal-service.enabled': false,
      'network.connectivity-service.enabled': false,
      'network.proxy.type': 1,
      'network.proxy.http': '127.0.0.1',
      'network.proxy.http_port': recorder.address().port,
      'network.proxy.ssl': '127.0.0.1',
      'network.proxy.ssl_port': recorder.address().port,
    };
    return puppeteer.launch({ browser: 'firefox', executablePath: '/usr/bin/firefox-esr', headless: true,
                              userDataDir: profile, extraPrefsFirefox });
  }
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return puppeteer.launch({ executablePath: '/usr/bin/chromium', headless: true, args, userDataDir: profile });
}
const browser = await launch();

// What the page is given before its own scripts run. `saving`: 'picker', a showSaveFilePicker that
// picks a file of the origin's private file system (a test cannot answer the real dialog); 'blob', no
// showSaveFilePicker at all, as in a browser without it. And window.dezTest.cancelOn: a message type
// of the worker upon which Cancel is clicked, as the page takes that message (the first chunk of a
// conversion comes before its end, whatever the speed of the machine).
function harness(saving) {
  if (saving === 'picker') {
    window.showSaveFilePicker = async (o) => (await navigator.storage.getDirectory()).getFileHandle(o.suggestedName, { create: true });
  } else {
    Object.defineProperty(window, 'showSaveFilePicker', { value: undefined, configurable: true });
  }
  window.dezTest = { cancelOn: null, cancelled: 0, silenceOn: null, silenced: 0 };
  const Real = window.Worker;
  window.Worker = class extends Real {
    get onmessage() { return super.onmessage; }
    set onmessage(handler) {
      super.onmessage = (event) => {
        if (this.dezSilent) return;
        handler(event);
        // silenceOn: from that message on, the page hears nothing more of this worker, as of a stuck one.
        if (window.dezTest.silenceOn === event.data.type) {
          window.dezTest.silenceOn = null;
          ++window.dezTest.silenced;
          this.dezSilent = true;
        }
        if (window.dezTest.cancelOn === event.data.type) {
          window.dezTest.cancelOn = null;
          ++window.dezTest.cancelled;
          document.getElementById('cancel').focus();
          document.getElementById('cancel').click();
        }
      };
    }
  };
}

async function withPage(url, label, body, saving = 'blob') {
  const page = await browser.newPage();
  await page.evaluateOnNewDocument(harness, saving);
  const requests = [];
  page.on('request', (r) => requests.push(r.url()));
  page.on('pageerror', (e) => { throw new Error(`${label}: page error: ${e.message}`); });
  page.on('console', (m) => { if (m.text().startsWith('dez:')) console.error(`${label}: ${new Date().toISOString()} ${m.text()}`); });
  const downloads = firefox ? firefoxDownloads : mkdtempSync(join(tmpdir(), 'dez-downloads-'));
  // Chromium writes a download under a temporary name and may create the final name empty at once to
  // hold it, so a file being present says nothing: its progress events say when it is complete.
  const began = new Map();  // guid -> suggested file name
  const finished = new Map();  // file name -> 'completed' | 'canceled'
  if (!firefox) {
    const cdp = await page.createCDPSession();
    cdp.on('Browser.downloadWillBegin', (e) => began.set(e.guid, e.suggestedFilename));
    cdp.on('Browser.downloadProgress', (e) => {
      if (e.state !== 'inProgress' && began.has(e.guid)) finished.set(began.get(e.guid), e.state);
    });
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads, eventsEnabled: true });
  }
  // Firefox writes NAME.part, with NAME standing there empty, and moves NAME.part onto NAME when it is
  // complete (no download of the page's is empty).
  const complete = (name) => {
    if (!firefox) return finished.has(name);
    const present = readdirSync(downloads);
    if (!present.includes(name) || present.some((f) => f.endsWith('.part'))) return false;
    if (statSync(join(downloads, name)).size === 0) return false;
    finished.set(name, 'completed');
    return true;
  };
  const begun = (before) => (firefox ? readdirSync(downloads).length > 0 : began.size > before);
  await page.goto(url, { waitUntil: 'load' });
  const shown = await page.evaluate(() => ({ row: !document.getElementById('picker-row').hidden,
                                             checked: document.getElementById('picker').checked }));
  assert.deepEqual(shown, { row: saving === 'picker', checked: saving === 'picker' }, `${label}: the choice to pick a file`);
  const privacy = await page.$eval('#privacy', (p) => (p.offsetParent !== null ? p.innerText : ''));
  assert.match(privacy, /^Nothing leaves this computer\. .*nothing is uploaded.*loads nothing from the internet/, `${label}: the line that says so`);
  const ctx = {
    page,
    downloads,
    saving,
    served: url.startsWith(origin + '/'),
    // download: clicks `selector` and returns the bytes of the file the page saves.
    async download(selector, name) {
      const saved = await page.evaluate(() => Number(document.body.dataset.saved || 0));
      const before = began.size;
      finished.delete(name);
      await page.click(selector);
      await page.waitForFunction((n) => Number(document.body.dataset.saved || 0) > n, { timeout: 120000 }, saved);
      if (saving === 'picker') return Buffer.from(await picked(page, name), 'base64');
      // A page's download that starts long after the click (a database made in seconds) may be held
      // back by Chromium, which lets a page save a second file only on a user's action: the page's
      // "Save ... again" link is that action.
      let clicked = false;
      for (const start = Date.now(); !complete(name);) {
        if (!clicked && !begun(before) && Date.now() - start > 5000) {
          clicked = true;
          ++resaved;
          await page.click('#messages a[download]');
        }
        if (Date.now() - start > 120000) throw new Error(`${label}: ${name} not downloaded; the folder holds ${readdirSync(downloads)}`);
        await new Promise((ok) => setTimeout(ok, 50));
      }
      assert.equal(finished.get(name), 'completed', `${label}: the download of ${name}`);
      const bytes = readFileSync(join(downloads, name));
      for (const f of readdirSync(downloads)) rmSync(join(downloads, f), { force: true });
      return bytes;
    },
    async give(paths, picker = '#pick-files') {
      const listed = await page.evaluate(() => Number(document.body.dataset.listed || 0));
      const input = await page.$(picker);
      await input.uploadFile(...paths);
      await page.waitForFunction((n) => Number(document.body.dataset.listed || 0) > n, { timeout: 120000 }, listed);
    },
    rowButton: (table, format) => `#tables tr[data-path$="/${table}"] button[data-format="${format}"]`,
  };
  try {
    await body(ctx);
  } finally {
    await page.screenshot({ path: join(artifacts, `${firefox ? 'firefox-' : ''}${label}.png`), fullPage: true });
    const outside = requests.filter((u) => !(u.startsWith(origin + '/') || u.startsWith('file://') || u.startsWith('blob:') || u.startsWith('data:')));
    assert.deepEqual(outside, [], `${label}: requests that left the page`);
    assert.deepEqual(strays, [], `${label}: requests that reached the proxy`);
    await page.close();
    if (firefox) for (const f of readdirSync(downloads)) rmSync(join(downloads, f), { force: true });
    else rmSync(downloads, { recursive: true, force: true });
  }
}

// picked: the file the page wrote into the origin's private file system (base64), then removed;
// null when there is none.
function picked(page, name) {
  return page.evaluate(async (n) => {
    const root = await navigator.storage.getDirectory();
    let handle;
    try {
      handle = await root.getFileHandle(n);
    } catch (e) {
      return null;
    }
    const bytes = new Uint8Array(await (await handle.getFile()).arrayBuffer());
    await root.removeEntry(n);
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }, name);
}

// databasesKept: the databases the worker made in the origin's private file system (the last one is
// kept until the next, as the page's link to it may still be used); -1 when the page has none.
function databasesKept(page) {
  return page.evaluate(async () => {
    try {
      const names = [];
      for await (const n of (await navigator.storage.getDirectory()).keys()) names.push(n);
      return names.filter((n) => n.startsWith('dez-database-')).length;
    } catch (e) {
      return -1;
    }
  });
}

// A page from file:// makes a database in memory: one estimated past what memory holds is refused
// before it starts, with what to do instead (the limit lowered to 1000 bytes in the worker).
async function checkDatabaseLimit(ctx, label) {
  await ctx.give([join(sampleDir, 'CUSTOMER.DBD'), join(sampleDir, 'CUSTOMER.DBM')]);
  assert.equal(await databasesKept(ctx.page), -1, `${label}: no private file system`);
  for (const w of ctx.page.workers()) await w.evaluate(() => { IN_MEMORY_LIMIT = 1000; }).catch(() => {});
  const saved = await ctx.page.evaluate(() => Number(document.body.dataset.saved || 0));
  await ctx.page.click(ctx.rowButton('CUSTOMER.DBD', 'sqlite'));
  await ctx.page.waitForFunction(() => /not made: the database would be about/.test(document.getElementById('messages').innerText));
  const text = await ctx.page.evaluate(() => document.getElementById('messages').innerText);
  assert.match(text, /^CUSTOMER\.db: not made: the database would be about 1 MB, .* at most 1 MB\. Open the page from a web server\. The native dez export -o CUSTOMER\.db makes a database of any size\.$/,
               `${label}: the refusal`);
  assert.equal(await ctx.page.evaluate(() => Number(document.body.dataset.saved || 0)), saved, `${label}: nothing saved`);
  assert.deepEqual(readdirSync(ctx.downloads), [], `${label}: downloads after the refusal`);
}

async function checkSample(ctx, label, options = false) {
  await ctx.give(filesOf(sampleDir).filter((p) => /\.DB[DM]$/i.test(p)));
  for (const f of FORMATS) {
    const got = await ctx.download(ctx.rowButton('CUSTOMER.DBD', f), 'CUSTOMER' + EXT[f]);
    assert.ok(got.equals(native(['export', '-f', f, join(sampleDir, 'CUSTOMER.DBD')])), `${label}: sample ${f}`);
  }
  sameAs('xlsx', await ctx.download(ctx.rowButton('CUSTOMER.DBD', 'xlsx'), 'CUSTOMER.xlsx'), [join(sampleDir, 'CUSTOMER.DBD')], label);
  sameAs('sqlite', await ctx.download(ctx.rowButton('CUSTOMER.DBD', 'sqlite'), 'CUSTOMER.db'), [join(sampleDir, 'CUSTOMER.DBD')], label);
  // A page from a web server has the browser's private file system: the database was made there.
  if (ctx.served) assert.equal(await databasesKept(ctx.page), 1, `${label}: the database made in the private file system`);
  // --columns, in the order given, for a text format and for the database.
  await ctx.page.type('#columns', 'name,ID');
  const picked = await ctx.download(ctx.rowButton('CUSTOMER.DBD', 'csv'), 'CUSTOMER.csv');
  assert.ok(picked.equals(native(['export', '--columns', 'name,ID', join(sampleDir, 'CUSTOMER.DBD')])), `${label}: --columns`);
  sameAs('sqlite', await ctx.download(ctx.rowButton('CUSTOMER.DBD', 'sqlite'), 'CUSTOMER.db'),
         ['--columns', 'name,ID', join(sampleDir, 'CUSTOMER.DBD')], label);
  await ctx.page.evaluate(() => { document.getElementById('columns').value = ''; });
  // Each option set on the page as a user sets it, and the download equal to dez export's with it (on
  // the served page, in both browsers).
  const customer = join(sampleDir, 'CUSTOMER.DBD');
  for (const [settings, format, args] of options ? OPTION_CASES : []) {
    await setOptions(ctx.page, settings);
    const got = await ctx.download(ctx.rowButton('CUSTOMER.DBD', format), 'CUSTOMER' + EXT[format]);
    assert.ok(got.equals(native(['export', '-f', format, ...args, customer])), `${label}: ${JSON.stringify(settings)}: dez export ${args.join(' ')}`);
  }
  // A delimiter dez export refuses (past ASCII: one byte of its code, not UTF-8): the page's message,
  // nothing saved.
  if (options) {
    await setOptions(ctx.page, { delimiter: '€' });
    const saved = await ctx.page.evaluate(() => Number(document.body.dataset.saved || 0));
    await ctx.page.click(ctx.rowButton('CUSTOMER.DBD', 'csv'));
    await ctx.page.waitForFunction(() => /CSV delimiter: one character/.test(document.getElementById('messages').innerText));
    const after = await ctx.page.evaluate(() => [Number(document.body.dataset.saved || 0), !document.getElementById('progress-section').hidden]);
    assert.deepEqual(after, [saved, false], `${label}: a delimiter past ASCII refused`);
    // Encoding raw for a format whose text is UTF-8: refused before a file is picked.
    for (const format of ['jsonl', 'xlsx']) {
      await setOptions(ctx.page, { encoding: 'raw' });
      await ctx.page.click(ctx.rowButton('CUSTOMER.DBD', format));
      await ctx.page.waitForFunction(() => /Encoding raw keeps the stored bytes/.test(document.getElementById('messages').innerText));
      assert.equal(await ctx.page.evaluate(() => Number(document.body.dataset.saved || 0)), saved, `${label}: raw refused for ${format}`);
      assert.equal(spawnSync(nativeDez, ['export', '-f', format, '--encoding', 'raw', '-o', join(scratch, 'raw.' + format), customer]).status, 2,
                   `${label}: dez export refuses raw for ${format}`);
    }
  }
  // The table's fields, accounting and first rows, as dez schema and dez info give them, opened by
  // the keyboard; with other options, their fields and the characters replaced.
  for (const [settings, args] of [[{}, []], [{ order: 'dmy', encoding: 'utf-8' }, ['--date-order', 'dmy', '--encoding', 'utf-8']]]) {
    await setOptions(ctx.page, settings);
    await ctx.page.evaluate(() => { document.getElementById('detail').hidden = true; });
    // (Firefox over BiDi: a click; its keys do not reach a button focused by script.)
    const button = '#tables tr[data-path$="/CUSTOMER.DBD"] th button';
    if (firefox) {
      await ctx.page.click(button);
    } else {
      await ctx.page.focus(button);
      await ctx.page.keyboard.press('Enter');
    }
    await ctx.page.waitForFunction(() => !document.getElementById('detail').hidden);
    await checkDetail(ctx.page, customer, args, `${label}: ${JSON.stringify(settings)}`);
  }
  await setOptions(ctx.page, {});
  if (!firefox && options) await checkKeyboard(ctx.page, label);
  if (options) await checkModule(ctx.page, label);
  if (options) await checkEnds(ctx, label);

  // Dropped files: a drop of File items (script cannot drop a folder), as the drop zone takes them.
  const dropped = ['CUSTOMER.DBD', 'CUSTOMER.DBM'].map((n) => [n, readFileSync(join(sampleDir, n)).toString('base64')]);
  const listed = await ctx.page.evaluate(() => Number(document.body.dataset.listed || 0));
  await ctx.page.evaluate((list) => {
    const dt = new DataTransfer();
    for (const [n, b64] of list) dt.items.add(new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], n));
    const zone = document.getElementById('drop');
    for (const type of ['dragover', 'drop']) zone.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, dropped);
  await ctx.page.waitForFunction((n) => Number(document.body.dataset.listed || 0) > n, { timeout: 120000 }, listed);
  const fromDrop = await ctx.download(ctx.rowButton('CUSTOMER.DBD', 'csv'), 'CUSTOMER.csv');
  assert.ok(fromDrop.equals(native(['export', join(sampleDir, 'CUSTOMER.DBD')])), `${label}: dropped files`);
}

// The options of the page against dez export's: [the page's settings, format, dez export arguments].
const OPTION_CASES = [
  [{ dates: 'asis' }, 'csv', ['--dates', 'asis']],
  [{ century: '1990' }, 'jsonl', ['--century-from', '1990']],
  [{ order: 'dmy' }, 'csv', ['--date-order', 'dmy']],
  // Dates as stored: century and date order do not apply (dez export refuses them), and are disabled.
  [{ order: 'ymd', century: '1990', dates: 'asis' }, 'json', ['--dates', 'asis']],
  [{ header: false }, 'tsv', ['--no-header']],
  [{ header: false, delimiter: ';' }, 'csv', ['--no-header', '--delimiter', ';']],
  [{ delimiter: '\\t' }, 'csv', ['--delimiter', '\\t']],
  [{ delimiter: '\\\\' }, 'csv', ['--delimiter', '\\\\']],
  [{ encoding: 'utf-8' }, 'jsonl', ['--encoding', 'utf-8']],
  [{ encoding: 'raw', columns: 'notes, Name' }, 'tsv', ['--encoding', 'raw', '--columns', 'notes,Name']],
];
const DEFAULTS = { encoding: 'cp437', dates: 'iso', century: '1930', order: 'mdy', columns: '', delimiter: ',', header: true };

// setOptions: the page's options at their defaults but for `settings`, chosen and typed as a user does.
async function setOptions(page, settings) {
  const o = Object.assign({}, DEFAULTS, settings);
  for (const id of ['encoding', 'dates', 'order']) await page.select('#' + id, o[id]);
  for (const id of ['century', 'columns', 'delimiter']) {
    await page.evaluate((i) => { document.getElementById(i).value = ''; }, id);
    if (o[id]) await page.type('#' + id, o[id]);
  }
  if (await page.$eval('#header', (e) => e.checked) !== o.header) await page.click('#header');
  const disabled = await page.evaluate(() => ['century', 'order'].map((i) => document.getElementById(i).disabled));
  assert.deepEqual(disabled, [o.dates === 'asis', o.dates === 'asis'], 'century and date order apply to ISO dates only');
}

// checkDetail: the table shown holds dez schema's fields (type, width, sql, and the note that says why
// a field stayed text), dez info's lines, the characters replaced as dez export counts them, and its rows.
async function checkDetail(page, table, args, label) {
  const schemaArgs = args.filter((a, i) => !(a === '--encoding' || args[i - 1] === '--encoding'));
  const encoding = args.includes('--encoding') ? args[args.indexOf('--encoding') + 1] : 'cp437';
  const want = JSON.parse(native(['schema', '--format', 'json', '--encoding', encoding, ...schemaArgs, table]).toString());
  const shown = await page.evaluate(() => ({
    fields: [...document.querySelectorAll('#fields tbody tr')].map((tr) => [...tr.cells].map((c) => c.textContent)),
    lines: [...document.querySelectorAll('#accounting dt')].map((dt) => [dt.textContent, dt.nextElementSibling.textContent]),
    rows: document.querySelectorAll('#preview tbody tr').length,
  }));
  assert.deepEqual(shown.fields, want.fields.map((f) => [f.name, f.type, String(f.width), f.sql, f.note || '']), `${label}: the fields`);
  const info = native(['info', table]).toString().trim().split('\n').map((l) => [l.slice(0, 12).replace(/:\s*$/, ''), l.slice(12)])
    .filter(([k]) => !['table', 'format', 'filter id', 'fields'].includes(k)).map(([k, v]) => [k, k === 'data file' ? v.replace(/^.*\//, '') : v]);
  const exported = spawnSync(nativeDez, ['export', '-f', 'csv', ...args, table]);
  const replaced = (exported.stderr.toString().match(/: (\d+ characters? not valid in \S+ replaced by U\+FFFD)/) || [])[1] || 'no characters';
  assert.deepEqual(shown.lines, [...info, ['replaced', replaced]], `${label}: the record accounting`);
  assert.equal(shown.rows, Math.min(200, Number(info[0][1])), `${label}: the first rows`);
}

// checkEnds: the accounting of a table whose data ends inside a record and of one with an end mark
// before its last records, as dez info gives it.
async function checkEnds(ctx, label) {
  const dir = join(scratch, 'ends');
  mkdirSync(dir, { recursive: true });
  const data = readFileSync(join(sampleDir, 'CUSTOMER.DBM'));
  const marked = Buffer.from(data);
  marked[154 * 10] = 0x10;  // the status byte of the eleventh slot
  for (const [name, bytes] of [['CUT', data.subarray(0, data.length - 100)], ['MARK', marked]]) {
    writeFileSync(join(dir, name + '.DBD'), readFileSync(join(sampleDir, 'CUSTOMER.DBD')));
    writeFileSync(join(dir, name + '.DBM'), bytes);
  }
  await ctx.give(filesOf(dir));
  for (const name of ['CUT', 'MARK']) {
    await ctx.page.evaluate(() => { document.getElementById('detail').hidden = true; });
    await ctx.page.click(`#tables tr[data-path$="/${name}.DBD"] th button`);
    await ctx.page.waitForFunction(() => !document.getElementById('detail').hidden);
    await checkDetail(ctx.page, join(dir, name + '.DBD'), [], `${label}: ${name}`);
    // dez info's warning, the table named as the user gave it.
    const warned = spawnSync(nativeDez, ['info', join(dir, name + '.DBD')]).stderr.toString().trim();
    const shown = await ctx.page.evaluate(() => document.getElementById('messages').innerText.trim());
    assert.equal(shown, warned.split(join(dir, '/')).join(''), `${label}: ${name}: the warning`);
  }
}

// checkModule: dez.mjs imported by a page and given File objects: the sample's fields, accounting, rows
// and CSV (in UTF-8, replacing characters) as dez export writes it.
async function checkModule(page, label) {
  const b64 = (n) => readFileSync(join(sampleDir, n)).toString('base64');
  const got = await page.evaluate(async (definition, data) => {
    const file = (text, name) => new File([Uint8Array.from(atob(text), (c) => c.charCodeAt(0))], name);
    const dez = await import('./dez.mjs');
    const t = await dez.openTable(file(definition, 'CUSTOMER.DBD'), file(data, 'CUSTOMER.DBM'), { name: 'CUSTOMER', encoding: 'utf-8' });
    const parts = [];
    for await (const chunk of t.toCsv()) parts.push(chunk);
    let rows = 0;
    for await (const row of t.rows()) rows += row.length === t.fields.length ? 1 : 0;
    const csv = new Uint8Array(await new Blob(parts).arrayBuffer());
    let text = '';
    for (let i = 0; i < csv.length; i += 0x8000) text += String.fromCharCode.apply(null, csv.subarray(i, i + 0x8000));
    return { fields: t.fields.length, records: t.accounting.records, replaced: t.accounting.replaced, rows, csv: btoa(text) };
  }, b64('CUSTOMER.DBD'), b64('CUSTOMER.DBM'));
  const want = spawnSync(nativeDez, ['export', '--encoding', 'utf-8', join(sampleDir, 'CUSTOMER.DBD')]);
  const replaced = Number(want.stderr.toString().match(/(\d+) characters not valid/)[1]);
  assert.deepEqual({ ...got, csv: undefined }, { fields: 16, records: 22, replaced, rows: 22, csv: undefined }, `${label}: dez.mjs in the page`);
  assert.ok(Buffer.from(got.csv, 'base64').equals(want.stdout), `${label}: dez.mjs in the page: the CSV`);
}

// checkKeyboard: Tab from the top reaches every control, each with a visible focus, and each has a
// name in the accessibility tree; messages are announced (a polite live region).
async function checkKeyboard(page, label) {
  // From a mark before the first control.
  await page.evaluate(() => {
    const mark = document.createElement('span');
    mark.id = 'tab-start';
    mark.tabIndex = -1;
    document.body.prepend(mark);
    mark.focus();
  });
  const reached = [];
  for (let i = 0; i < 200; ++i) {
    await page.keyboard.press('Tab');
    const e = await page.evaluate(() => {
      const el = document.activeElement;
      if (!el || el === document.body) return null;
      const s = getComputedStyle(el);
      const shown = el.closest('label.button') ? getComputedStyle(el.closest('label.button')) : s;
      return { key: el.id || el.getAttribute('aria-label') || el.textContent.trim(), visible: shown.outlineStyle !== 'none' && shown.outlineWidth !== '0px' };
    });
    if (!e || reached.some((r) => r.key === e.key)) break;
    reached.push(e);
  }
  await page.evaluate(() => document.getElementById('tab-start').remove());
  const want = await page.evaluate(() => [...document.querySelectorAll('button:not(:disabled), input, select, a[href], [tabindex="0"]')]
    .filter((el) => el.offsetParent !== null || el.closest('label.button'))
    .map((el) => el.id || el.getAttribute('aria-label') || el.textContent.trim()));
  assert.deepEqual(reached.map((r) => r.key).sort(), [...new Set(want)].sort(), `${label}: the controls Tab reaches`);
  assert.deepEqual(reached.filter((r) => !r.visible).map((r) => r.key), [], `${label}: controls focused without a visible focus`);
  const tree = await page.accessibility.snapshot();
  const unnamed = [];
  const walk = (n) => {
    if (['button', 'combobox', 'textbox', 'spinbutton', 'checkbox'].includes(n.role) && !(n.name || '').trim()) unnamed.push(n.role);
    for (const c of n.children || []) walk(c);
  };
  walk(tree);
  assert.deepEqual(unnamed, [], `${label}: controls without a name`);
  assert.deepEqual(await page.$eval('#messages', (m) => [m.getAttribute('role'), m.getAttribute('aria-live')]), ['status', 'polite'],
                   `${label}: the messages' live region`);
}

// The static folder's index.html opened from file://: Firefox runs its worker.js; Chromium refuses a
// worker's script from file://, and the page says so and names dez.html.
async function checkStaticFile(ctx, label) {
  if (!firefox) {
    await ctx.page.waitForFunction(() => /Open dez\.html/.test(document.getElementById('messages').innerText));
    return;
  }
  await ctx.give([join(sampleDir, 'CUSTOMER.DBD'), join(sampleDir, 'CUSTOMER.DBM')]);
  const got = await ctx.download(ctx.rowButton('CUSTOMER.DBD', 'jsonl'), 'CUSTOMER.jsonl');
  assert.ok(got.equals(native(['export', '-f', 'jsonl', join(sampleDir, 'CUSTOMER.DBD')])), `${label}: jsonl`);
}

async function checkApplication(ctx, label) {
  // Files that hold no table: the page says so, as dez tables does of a folder without tables.
  writeFileSync(join(scratch, 'notes.txt'), 'not a table\n');
  await ctx.give([join(scratch, 'notes.txt')]);
  const none = await ctx.page.evaluate(() => [document.getElementById('messages').innerText.trim(),
                                              document.getElementById('tables').hidden, document.getElementById('tables-empty').hidden]);
  assert.deepEqual(none, ['the files given hold no tables (no definition file NAME.DBD among them)', true, false], `${label}: no tables`);
  // The folder picker (webkitdirectory) in Chromium; Firefox's BiDi refuses a folder for an input's
  // files ("unsupported operation", NS_ERROR_FILE_IS_DIRECTORY), so there the files are picked.
  if (firefox) await ctx.give(filesOf(appDir));
  else await ctx.give([appDir], '#pick-folder');
  const listed = JSON.parse(native(['tables', '--format', 'json', appDir]).toString());
  const rows = await ctx.page.evaluate(() => [...document.querySelectorAll('#tables tbody tr')].map((tr) => ({
    path: tr.dataset.path, cells: [...tr.cells].map((c) => c.innerText.trim()) })));
  assert.equal(rows.length, listed.length, `${label}: the tables listed`);
  for (const t of listed) {
    const row = rows.find((r) => r.path.endsWith('/' + t.table.replace(/^.*\//, '')));
    assert.ok(row, `${label}: ${t.table} listed`);
    if (t.error) {
      assert.deepEqual([row.cells[0], row.cells[4]], [t.name, t.error], `${label}: the tool's message for ${t.name}`);
      continue;
    }
    assert.deepEqual(row.cells.slice(0, 4), [t.name, String(t.fields), String(t.records), t.data_file.replace(/^.*\//, '')],
                     `${label}: ${t.name} as dez tables lists it`);
    for (const f of FORMATS) {
      const base = t.table.replace(/^.*\//, '');
      const got = await ctx.download(ctx.rowButton(base, f), t.name + EXT[f]);
      assert.ok(got.equals(native(['export', '-f', f, t.table])), `${label}: ${t.name} ${f}`);
    }
  }
  // A table of 500 records: its first 200 rows, scrolled; a field that stayed text says why.
  const orders = listed.find((t) => t.name === 'Orders');
  await ctx.page.click('#tables tr[data-path$="/Orders.dbd"] th button');
  await ctx.page.waitForFunction(() => document.querySelectorAll('#preview tbody tr').length > 0);
  await checkDetail(ctx.page, orders.table, [], `${label}: Orders`);
  const scrolls = await ctx.page.$eval('.scroll', (e) => e.scrollHeight > e.clientHeight && getComputedStyle(e).overflowY === 'auto');
  assert.ok(scrolls, `${label}: the first rows scroll`);
  // The whole application in one ZIP, one file per table that opens.
  const zip = await ctx.download('[data-all="csv"]', 'tables-csv.zip');
  const entries = fflate.unzipSync(new Uint8Array(zip));
  for (const t of listed.filter((x) => !x.error)) {
    assert.ok(Buffer.from(entries[t.name + '.csv']).equals(native(['export', '-f', 'csv', t.table])), `${label}: zip ${t.name}`);
  }
  assert.equal(Object.keys(entries).length, listed.filter((x) => !x.error).length);
  // A worker that falls silent amid a conversion (headless Firefox on a loaded machine has left one so):
  // the page ends it once it has not answered for the watchdog's patience (lowered here), converts
  // again in a new worker, and saves the whole file once.
  const patience = await ctx.page.evaluate(() => {
    const was = window.dezPage.watchdog.stall;
    window.dezPage.watchdog.stall = 8000;
    window.dezTest.silenceOn = 'chunk';
    return was;
  });
  const again = await ctx.download(ctx.rowButton(orders.table.replace(/^.*\//, ''), 'csv'), orders.name + '.csv');
  const silenced = await ctx.page.evaluate((was) => {
    window.dezPage.watchdog.stall = was;
    return window.dezTest.silenced;
  }, patience);
  assert.equal(silenced, 1, `${label}: the worker fell silent`);
  assert.ok(again.equals(native(['export', '-f', 'csv', orders.table])), `${label}: ${orders.name} csv, converted again`);
  // One workbook and one database for the application, the tables that open.
  const good = listed.filter((x) => !x.error).map((x) => x.table);
  sameAs('xlsx', await ctx.download('[data-all="xlsx"]', 'application.xlsx'), good, label);
  sameAs('sqlite', await ctx.download('[data-all="sqlite"]', 'application.db'), good, label);

}

// The big table converts in the worker while the page answers: the page shows progress updates before
// the conversion ends, and evaluates a script while it runs; the worker's reader reads its chunks ahead.
async function checkBig(ctx, label, workbook) {
  await ctx.give(filesOf(bigDir));
  const [big] = JSON.parse(native(['tables', '--format', 'json', bigDir]).toString());
  await ctx.page.evaluate(() => { document.body.dataset.midway = '0'; document.body.dataset.eta = ''; });
  const converting = ctx.download(ctx.rowButton(big.table.replace(/^.*\//, ''), 'csv'), big.name + '.csv');
  const answered = await ctx.page.evaluate(() => window.dezPage.ping().then(() => true));
  assert.ok(answered);
  const bigCsv = await converting;
  const midway = await ctx.page.evaluate(() => Number(document.body.dataset.midway || 0));
  assert.ok(midway > 0, `${label}: progress shown while the big table converted`);
  const eta = await ctx.page.evaluate(() => document.body.dataset.eta);
  assert.match(eta, /^[\d,]+ of [\d,]+ records, about \d+:\d\d left$/, `${label}: the records and the time left shown`);
  assert.ok(bigCsv.equals(native(['export', '-f', 'csv', big.table])), `${label}: ${big.name} csv`);
  // Its chunks were read by the worker's reader while the ones before them converted.
  const readAhead = await ctx.page.evaluate(() => Number(document.body.dataset.readAhead || 0));
  assert.ok(readAhead > 0, `${label}: ${big.name}'s data read ahead`);

  await cancelThenConvert(ctx, label, big, 'jsonl', 'tsv');
  if (!workbook) return;
  // The workbook of the big table: several MiB, its parts' headers written back into what was saved
  // (into Blobs the page folded already).
  const book = await ctx.download(ctx.rowButton(big.table.replace(/^.*\//, ''), 'xlsx'), big.name + '.xlsx');
  sameMembers(book, [big.table], `${label}: ${big.name} xlsx`);
  // Its database: some megabytes of pages written into the private file system and read back by SQLite,
  // after a Cancel of the first (its worker ended while it held the file open).
  await cancelThenConvert(ctx, label, big, 'sqlite', 'sqlite', 'progress');
}

// cancelThenConvert: Cancel as the page takes the first message `on` (a chunk; the database's first
// progress) of the conversion of the big table to `format`: the page says nothing was saved, saves
// nothing (no download, no link, a picked file left empty), and the next conversion (`then`) equals
// dez export.
async function cancelThenConvert(ctx, label, big, format, then, on = 'chunk') {
  const base = big.table.replace(/^.*\//, '');
  const before = await ctx.page.evaluate(() => ({ listed: Number(document.body.dataset.listed || 0),
                                                  saved: Number(document.body.dataset.saved || 0) }));
  await ctx.page.evaluate((type) => { window.dezTest.cancelOn = type; }, on);
  await ctx.page.click(ctx.rowButton(base, format));
  await ctx.page.waitForFunction(() => /Cancelled; nothing was saved/.test(document.getElementById('messages').innerText));
  // The new worker has the files again.
  await ctx.page.waitForFunction((n) => Number(document.body.dataset.listed || 0) > n, { timeout: 120000 }, before.listed);
  const after = await ctx.page.evaluate(() => ({ saved: Number(document.body.dataset.saved || 0), cancelled: window.dezTest.cancelled,
                                                 links: document.querySelectorAll('#messages a[download]').length,
                                                 running: !document.getElementById('progress-section').hidden }));
  assert.deepEqual(after, { saved: before.saved, cancelled: 1, links: 0, running: false }, `${label}: Cancel of ${format}`);
  // The focus, on Cancel as it went away, is back on the button that started the conversion.
  if (!firefox) {
    const focused = await ctx.page.evaluate(() => document.activeElement.dataset.format);
    assert.equal(focused, format, `${label}: the focus after Cancel`);
  }
  await ctx.page.evaluate(() => { window.dezTest.cancelled = 0; });
  const EXTS = { xlsx: '.xlsx', sqlite: '.db' };
  const name = big.name + (EXTS[format] || '.' + format);
  if (ctx.saving === 'picker') {
    const left = await picked(ctx.page, name);
    assert.ok(left === null || left === '', `${label}: the picked file holds ${left && left.length} base64 bytes after Cancel`);
  } else {
    assert.deepEqual(readdirSync(ctx.downloads), [], `${label}: downloads after Cancel`);
  }
  const got = await ctx.download(ctx.rowButton(base, then), big.name + (EXTS[then] || '.' + then));
  if (then === 'xlsx') sameMembers(got, [big.table], `${label}: ${big.name} xlsx after Cancel`);
  else if (then === 'sqlite') sameAs('sqlite', got, [big.table], `${label}: ${big.name} after Cancel`);
  else assert.ok(got.equals(native(['export', '-f', then, big.table])), `${label}: ${big.name} ${then} after Cancel`);
}

// A fault inside the module midway through a workbook (the worker's deflate throws on its second
// piece, as an exhausted heap aborts the module): the page shows that dez stopped, saves nothing, and
// with a new instance of the module over the same files converts again.
async function checkFault(ctx, label) {
  await ctx.give(filesOf(appDir));
  const good = JSON.parse(native(['tables', '--format', 'json', appDir]).toString()).filter((x) => !x.error);
  const saved = await ctx.page.evaluate(() => Number(document.body.dataset.saved || 0));
  const workers = ctx.page.workers();
  assert.ok(workers.length > 0, `${label}: the page's worker`);
  for (const w of workers) {
    await w.evaluate(() => {
      let pieces = 0;
      const push = fflate.Deflate.prototype.push;
      fflate.Deflate.prototype.push = function (...a) {
        if (++pieces === 2) throw new Error('deflate failed (a fault of the test)');
        return push.apply(this, a);
      };
    }).catch(() => { /* a worker that ended */ });
  }
  await ctx.page.click('[data-all="xlsx"]');
  await ctx.page.waitForFunction(() => /dez stopped: .*deflate failed/.test(document.getElementById('messages').innerText));
  const after = await ctx.page.evaluate(() => ({ saved: Number(document.body.dataset.saved || 0),
                                                 bad: !!document.querySelector('#messages .bad'),
                                                 running: !document.getElementById('progress-section').hidden }));
  assert.deepEqual(after, { saved, bad: true, running: false }, `${label}: the page after the fault`);
  if (ctx.saving === 'blob') assert.deepEqual(readdirSync(ctx.downloads), [], `${label}: downloads after the fault`);
  sameAs('xlsx', await ctx.download('[data-all="xlsx"]', 'application.xlsx'), good.map((x) => x.table), `${label} after the fault`);
  const [customer] = good.filter((x) => x.name === 'CUSTOMER');
  const csv = await ctx.download(ctx.rowButton('CUSTOMER.DBD', 'csv'), 'CUSTOMER.csv');
  assert.ok(csv.equals(native(['export', '-f', 'csv', customer.table])), `${label}: csv after the fault`);
}

// Saving into a picked file (served only: a file:// page has no private file system to pick from):
// every format of the sample, a text export that starts over (DATES: the date column guessed from the
// first records does not hold) and a workbook (its parts' headers written back at their offsets), and
// a Cancel of the big table's workbook that leaves the picked file empty.
async function checkPicker(ctx, label) {
  await checkSample(ctx, label);
  await ctx.give(filesOf(datesDir));
  const dates = join(datesDir, 'DATES.DBD');
  const csv = await ctx.download(ctx.rowButton('DATES.DBD', 'csv'), 'DATES.csv');
  assert.ok(csv.equals(native(['export', '-f', 'csv', dates])), `${label}: DATES csv, started over`);
  sameMembers(await ctx.download(ctx.rowButton('DATES.DBD', 'xlsx'), 'DATES.xlsx'), [dates], `${label}: DATES xlsx`);
  await ctx.give(filesOf(bigDir));
  const [big] = JSON.parse(native(['tables', '--format', 'json', bigDir]).toString());
  await cancelThenConvert(ctx, label, big, 'xlsx', 'csv');
}

let resaved = 0;  // downloads Chromium held back until the page's link was clicked
const started = Date.now();
await withPage(origin + '/index.html', 'served-sample', (ctx) => checkSample(ctx, 'served', true));
await withPage(origin + '/index.html', 'served-application', (ctx) => checkApplication(ctx, 'served'));
await withPage(origin + '/index.html', 'served-big', (ctx) => checkBig(ctx, 'served', true));
if (!firefox) {
  await withPage(origin + '/index.html', 'served-fault', (ctx) => checkFault(ctx, 'served'));
  await withPage(origin + '/index.html', 'served-picker', (ctx) => checkPicker(ctx, 'served, picked file'), 'picker');
}
const single = pathToFileURL(join(webDir, 'dez.html')).href;
await withPage(single, 'file-sample', (ctx) => checkSample(ctx, 'file://'));
await withPage(single, 'file-application', (ctx) => checkApplication(ctx, 'file://'));
await withPage(single, 'file-big', (ctx) => checkBig(ctx, 'file://', false));
if (!firefox) await withPage(single, 'file-database-limit', (ctx) => checkDatabaseLimit(ctx, 'file://'));
await withPage(pathToFileURL(join(webDir, 'index.html')).href, 'file-static', (ctx) => checkStaticFile(ctx, 'file:// index.html'));
await browser.close();
server.close();
recorder.close();
rmSync(profile, { recursive: true, force: true });
rmSync(firefoxDownloads, { recursive: true, force: true });
rmSync(scratch, { recursive: true, force: true });
console.log(`browser test (${browserName}): served and file:// pages equal dez export in every format${firefox ? '' : ', saved as downloads and into picked files; a fault midway leaves nothing saved'}; Cancel leaves nothing saved; ${resaved} saved by the page's link (${((Date.now() - started) / 1000).toFixed(1)} s)`);
