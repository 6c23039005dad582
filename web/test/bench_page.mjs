// The page's side of bench/run-web: the typical table given to the page (served from 127.0.0.1), its
// CSV saved RUNS times, each run after a run of the native command NATIVE... (timed here too, so that
// both meet the same load of a shared machine); prints JSON with, for each run, the native time, the
// worker's conversion time and the time from the click to the saved file, the module's heap, and the
// peak resident memory of the browser's processes sampled from /proc every 50 ms.
//
//   node bench_page.mjs WEB_DIR TABLE_DIR RUNS NATIVE...
import { spawnSync } from 'node:child_process';
import { createReadStream, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join } from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const puppeteer = require('puppeteer-core');
const [webDir, tableDir, runsText, ...native] = process.argv.slice(2);
const runs = Number(runsText || 3);

const server = http.createServer((req, res) => {
  const path = join(webDir, new URL(req.url, 'http://x').pathname.replace(/^\/+/, '') || 'index.html');
  if (!existsSync(path) || !statSync(path).isFile()) { res.writeHead(404); return res.end(); }
  res.writeHead(200, { 'Content-Type': extname(path) === '.html' ? 'text/html' : extname(path) === '.css' ? 'text/css' : 'text/javascript' });
  createReadStream(path).pipe(res);
});
await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
const profile = mkdtempSync(join(tmpdir(), 'dez-bench-chromium-'));

const downloads = mkdtempSync(join(tmpdir(), 'dez-bench-downloads-'));
const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
              '--disable-component-update', '--disable-sync'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: '/usr/bin/chromium', headless: true, args, userDataDir: profile });

// The resident memory of the browser and every process below it, in bytes: their sum (shared pages
// counted in each) and the largest one (the page's renderer, which runs its worker).
function treeRss(root) {
  const children = new Map();
  const rss = new Map();
  for (const pid of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const parent = Number(fields[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(pid));
      rss.set(Number(pid), Number(fields[21]) * 4096);
    } catch { /* gone */ }
  }
  let total = 0;
  let largest = 0;
  const walk = (pid) => {
    total += rss.get(pid) || 0;
    largest = Math.max(largest, rss.get(pid) || 0);
    for (const c of children.get(pid) || []) walk(c);
  };
  walk(root);
  return { total, largest };
}

const page = await browser.newPage();
const cdp = await page.createCDPSession();
await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
await page.goto(`http://127.0.0.1:${server.address().port}/index.html`);
await page.evaluate(() => { const p = document.getElementById('picker'); if (p) p.checked = false; });
const input = await page.$('#pick-files');
await input.uploadFile(...readdirSync(tableDir).map((n) => join(tableDir, n)));
await page.waitForFunction(() => Number(document.body.dataset.listed || 0) > 0, { timeout: 300000 });
const pid = browser.process().pid;
let peak = 0;
let peakProcess = 0;
const sampler = setInterval(() => {
  const { total, largest } = treeRss(pid);
  peak = Math.max(peak, total);
  peakProcess = Math.max(peakProcess, largest);
}, 50);
const results = [];
async function save() {
  const saved = await page.evaluate(() => Number(document.body.dataset.saved || 0));
  const t0 = Date.now();
  await page.click('#tables tbody tr button[data-format="csv"]');
  await page.waitForFunction((n) => Number(document.body.dataset.saved || 0) > n, { timeout: 600000 }, saved);
  const clickToSaved = Date.now() - t0;
  await new Promise((ok) => setTimeout(ok, 1000));  // the download lands
  for (const f of readdirSync(downloads)) rmSync(join(downloads, f), { force: true });
  return clickToSaved;
}
function runNative() {
  const t0 = process.hrtime.bigint();
  const r = spawnSync(native[0], native.slice(1), { stdio: ['ignore', 'ignore', 'pipe'] });
  if (r.status !== 0) throw new Error('native run failed: ' + r.stderr);
  return Number(process.hrtime.bigint() - t0) / 1e6;
}
if (native.length) runNative();  // warm the page cache and the tool
await save();  // and the page: its module compiled to the last tier
for (let r = 0; r < runs; ++r) {
  const nativeMs = native.length ? runNative() : 0;
  const clickToSavedMs = await save();
  const { convertMs, heap } = await page.evaluate(() => ({ convertMs: Number(document.body.dataset.convertMs), heap: Number(document.body.dataset.heap) }));
  results.push({ nativeMs, convertMs, clickToSavedMs, heap });
}
clearInterval(sampler);
await browser.close();
server.close();
rmSync(profile, { recursive: true, force: true });
rmSync(downloads, { recursive: true, force: true });
console.log(JSON.stringify({ runs: results, peakBrowserRss: peak, peakProcessRss: peakProcess }));
