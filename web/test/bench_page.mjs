// The page's side of bench/run-web: the typical table given to the page (served from 127.0.0.1), its
// CSV saved RUNS times, each run after a run of the native command NATIVE... (timed here too, so that
// both meet the same load of a shared machine); prints JSON with, for each run, the native wall and CPU
// time, the worker's conversion time, the time from the click to the saved file, the CPU time of the
// converting worker thread, the module's heap, the peak resident memory of the browser's processes
// sampled from /proc every 50 ms and their proportional memory once saved; the same for a first
// conversion in the fresh page; and the memory before it.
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

// The memory of the browser and every process below it, in bytes: the sum of their resident sets
// (shared pages counted in each) and the largest one (the page's renderer, which runs its workers);
// with `proportional`, also the sum of their proportional set sizes (each shared page divided among the
// processes that map it), which is slow to read: wasm memory reserves gigabytes of address space.
function treeRss(root, proportional) {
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
  let pss = 0;
  const walk = (pid) => {
    total += rss.get(pid) || 0;
    largest = Math.max(largest, rss.get(pid) || 0);
    if (proportional) {
      try {
        pss += Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]) * 1024;
      } catch { /* gone */ }
    }
    for (const c of children.get(pid) || []) walk(c);
  };
  walk(root);
  return { total, largest, pss };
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
// workerCpu: the CPU time (utime + stime, ms) of each worker thread of the browser's renderers, by id.
function workerCpu() {
  const cpu = new Map();
  const tick = 1000 / 100;  // USER_HZ
  for (const pid of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) continue;
      for (const tid of readdirSync(`/proc/${pid}/task`)) {
        const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
        if (!stat.includes('(DedicatedWorker')) continue;
        const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        cpu.set(tid, (Number(f[11]) + Number(f[12])) * tick);
      }
    } catch { /* gone */ }
  }
  return cpu;
}
// save: one CSV saved by the page's button: the time from the click to the saved file, the peak
// memory while it ran, and the CPU time of the busiest worker thread (the one that converts).
async function save() {
  const saved = await page.evaluate(() => Number(document.body.dataset.saved || 0));
  peak = peakProcess = 0;
  const before = workerCpu();
  const t0 = Date.now();
  await page.click('#tables tbody tr button[data-format="csv"]');
  await page.waitForFunction((n) => Number(document.body.dataset.saved || 0) > n, { timeout: 600000 }, saved);
  const clickToSavedMs = Date.now() - t0;
  let workerCpuMs = 0;
  for (const [tid, ms] of workerCpu()) workerCpuMs = Math.max(workerCpuMs, ms - (before.get(tid) || 0));
  // Once saved, the browser holds the whole output (the Blob the download is made from).
  const memory = { peakBrowserRss: peak, peakProcessRss: peakProcess, savedPss: treeRss(pid, true).pss };
  await new Promise((ok) => setTimeout(ok, 1000));  // the download lands
  for (const f of readdirSync(downloads)) rmSync(join(downloads, f), { force: true });
  const { convertMs, heap } = await page.evaluate(() => ({ convertMs: Number(document.body.dataset.convertMs), heap: Number(document.body.dataset.heap) }));
  return { convertMs, clickToSavedMs, workerCpuMs, heap, ...memory };
}
// runNative: one run of the tool: its wall and CPU time (user + system), by /usr/bin/time.
function runNative() {
  const r = spawnSync('/usr/bin/time', ['-f', '%e %U %S', ...native], { stdio: ['ignore', 'ignore', 'pipe'] });
  if (r.status !== 0) throw new Error('native run failed: ' + r.stderr);
  const [wall, user, sys] = r.stderr.toString().trim().split('\n').pop().split(' ').map(Number);
  return { nativeMs: wall * 1000, nativeCpuMs: (user + sys) * 1000 };
}
if (native.length) runNative();  // warm the page cache and the tool
// The first conversion in the fresh page, whose memory holds no earlier download: its peak is the
// page's memory for one conversion (the later runs' include downloads not yet let go).
const idle = treeRss(pid, true);  // the page with the table listed, before any conversion
const first = await save();
for (let r = 0; r < runs; ++r) {
  const tool = native.length ? runNative() : { nativeMs: 0, nativeCpuMs: 0 };
  results.push({ ...tool, ...(await save()) });
}
clearInterval(sampler);
await browser.close();
server.close();
rmSync(profile, { recursive: true, force: true });
rmSync(downloads, { recursive: true, force: true });
console.log(JSON.stringify({ idle, first, runs: results }));
