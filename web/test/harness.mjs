// harness.mjs: what the browser test and the benchmark share: the driver's package installed
// beside the build, a static server on 127.0.0.1, Debian's chromium, the page's state, and
// runs of the native program.
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';

export const SKIPPED = 77; // ctest's SKIP_RETURN_CODE for the tests
const HERE = path.dirname(fileURLToPath(import.meta.url));
const SERVER_START_MS = 20000;

// Options given as --name value.
export function parseOptions(argv, names) {
  const options = {};
  for (let i = 0; i < argv.length; i++) {
    const name = argv[i].replace(/^--/, '');
    if (!names.includes(name) || i + 1 >= argv.length) throw new Error('unknown option ' + argv[i]);
    options[name] = argv[++i];
  }
  for (const name of names) if (!(name in options)) throw new Error('missing option --' + name);
  return options;
}

export function skip(reason) {
  console.log('skipped: ' + reason);
  process.exit(SKIPPED);
}

export function findChromium() {
  const candidates = [process.env.VELMORA_CHROMIUM, '/usr/bin/chromium', '/usr/bin/chromium-browser'];
  return candidates.find((file) => file && fs.existsSync(file)) || null;
}

// playwright-core from package-lock.json, installed once into depsDir with npm ci; it drives
// the machine's chromium and downloads no browser.
export async function loadPlaywright(depsDir) {
  depsDir = path.resolve(depsDir);
  fs.mkdirSync(depsDir, { recursive: true });
  const lock = fs.readFileSync(path.join(HERE, 'package-lock.json'));
  const installedLock = path.join(depsDir, 'node_modules', '.velmora-lock.json');
  if (!fs.existsSync(installedLock) || !fs.readFileSync(installedLock).equals(lock)) {
    for (const name of ['package.json', 'package-lock.json']) fs.copyFileSync(path.join(HERE, name), path.join(depsDir, name));
    const npm = spawnSync('npm', ['ci', '--no-audit', '--no-fund', '--loglevel=error'], {
      cwd: depsDir,
      stdio: ['ignore', 'inherit', 'inherit'],
      env: { ...process.env, PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD: '1' },
    });
    if (npm.error && npm.error.code === 'ENOENT') skip('npm is not installed (tools/install-deps.sh --web)');
    if (npm.status !== 0) throw new Error('npm ci failed in ' + depsDir);
    fs.writeFileSync(installedLock, lock);
  }
  return createRequire(path.join(depsDir, 'package.json'))('playwright-core');
}

// python3's static server on a free port of 127.0.0.1, serving root; stop() ends it.
export async function startServer(root) {
  const server = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '--directory', root], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the server did not start')), SERVER_START_MS);
    let text = '';
    server.stdout.on('data', (chunk) => {
      text += chunk;
      const match = /port (\d+)/.exec(text);
      if (match) {
        clearTimeout(timer);
        resolve(Number(match[1]));
      }
    });
    server.on('exit', (code) => reject(new Error('the server ended with status ' + code)));
  });
  server.stderr.resume(); // its request log
  const kill = () => server.kill();
  process.on('exit', kill); // should the caller fail before it stops the server
  return {
    url: `http://127.0.0.1:${port}/`,
    stop: () =>
      new Promise((resolve) => {
        process.off('exit', kill);
        if (server.exitCode !== null || server.signalCode !== null) return resolve();
        server.on('exit', resolve);
        server.kill();
      }),
  };
}

export async function launchChromium(playwright, executablePath) {
  return playwright.chromium.launch({
    executablePath,
    // Root needs --no-sandbox; the autoplay policy is the one a visitor's browser has.
    args: ['--no-sandbox', '--autoplay-policy=document-user-activation-required', '--mute-audio'],
  });
}

export function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// The page's window.velmora, once the test function holds for it.
export async function waitForPage(page, test, timeout = 30000) {
  await page.waitForFunction(test, null, { timeout, polling: 50 });
  return page.evaluate(() => window.velmora);
}

// The canvas's pixels, red, green, blue, alpha.
export async function canvasPixels(page) {
  const data = await page.evaluate(() => {
    const canvas = document.getElementById('screen');
    const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let text = '';
    for (let i = 0; i < pixels.length; i += 0x8000) text += String.fromCharCode(...pixels.subarray(i, i + 0x8000));
    return btoa(text);
  });
  return Buffer.from(data, 'base64');
}

// The pixels of a PNG of 8-bit RGB or RGBA (a browser's screenshot), as red, green, blue, alpha.
export function decodePng(png) {
  const chunks = [];
  let width = 0, height = 0, channels = 0;
  for (let at = 8; at + 8 <= png.length; ) {
    const length = png.readUInt32BE(at), type = png.toString('latin1', at + 4, at + 8);
    const data = png.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      channels = { 2: 3, 6: 4 }[data[9]];
      if (data[8] !== 8 || !channels || data[12] !== 0) throw new Error('a PNG of another kind');
    } else if (type === 'IDAT') chunks.push(data);
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(chunks));
  const stride = width * channels;
  const rows = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const from = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const row = rows.subarray(y * stride, (y + 1) * stride);
    const up = y > 0 ? rows.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride);
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? row[i - channels] : 0, b = up[i], c = i >= channels ? up[i - channels] : 0;
      const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const predicted = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][filter];
      row[i] = (from[i] + predicted) & 0xff;
    }
  }
  const rgba = Buffer.alloc(width * height * 4, 255);
  for (let i = 0; i < width * height; i++) rows.copy(rgba, i * 4, i * channels, i * channels + 3);
  return { width, height, rgba };
}

// The program's words for the page's query string, as page.js makes them: "hotkeys" unless
// args gives them all, then every other parameter but hold as a word and its value.
export function programWords(query) {
  const params = new URLSearchParams(query);
  const words = params.has('args') ? params.get('args').split(/\s+/).filter(Boolean) : ['hotkeys'];
  for (const [name, value] of params) {
    if (name === 'args' || name === 'hold') continue;
    words.push(name);
    if (value !== '') words.push(value);
  }
  return words;
}

// The environment of a native run with its own empty home: the data comes from the folder the
// run is given alone, never from a velmora installed on this machine or the user's own.
function nativeEnv(home) {
  const none = path.join(home, 'none');
  return { ...process.env, HOME: home, VELMORA_DATA: '', XDG_DATA_HOME: none, XDG_DATA_DIRS: none };
}

// What the native program writes to standard error when it plays words in folder cwd, stopped
// at its frame numbered frame should it play so far: the fatal message the page must show for
// the same files.
export function runNativeErrors(program, words, cwd, frame = 1) {
  const home = tempDir('velmora-home-');
  try {
    const run = spawnSync(program, ['frame', String(frame), path.join(home, 'frame.raw'), ...words], {
      cwd,
      env: nativeEnv(home),
      encoding: 'utf8',
      timeout: 60000,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    return { status: run.status, stderr: run.stderr };
  } finally {
    fs.rmSync(home, { recursive: true, force: true });
  }
}

// Runs the native program with words in folder cwd, with its own empty home; returns stdout.
export function runNative(program, words, cwd) {
  const home = tempDir('velmora-home-');
  try {
    return execFileSync(program, words, { cwd, env: nativeEnv(home), encoding: 'utf8' });
  } finally {
    fs.rmSync(home, { recursive: true, force: true });
  }
}
