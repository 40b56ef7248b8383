// page.js: the page around velmora's program. It starts the program on the page's island (the
// demo, unless the build was given another) or on the user's own files, shows its frames on
// the canvas scaled to the window, plays its sounds after the first click or key, keeps the
// story's day in the browser, and shows what the program said when it ends.
'use strict';

const FRAME_WIDTH = 640;
const FRAME_HEIGHT = 480;
const PAGE_PARAMS = new Set(['args', 'hold']); // read by the page; every other one is words
const DEFAULT_WORDS = ['hotkeys']; // a key is the sound's gesture: it must not end the story
const DATA_DIR = '/data';
const STATE_PATH = '/home/web_user/.velmora'; // $HOME/.velmora in the program's file system
const STATE_KEY = 'velmora.state';
const STATE_SAVE_MS = 1000;
const TURN_EVERY_MS = 16; // the longest the program runs without giving the browser a turn
const EXIT_BY_USER = 255;
const SCANCODE = 0x40000000; // SDL's key codes for keys without a character
const MODE_WORDS = new Set(['help', 'version', 'dump', 'bench', 'ttm', 'ads']); // without one: the story
const ISLAND_SHEET = 'BACKGRND.BMP'; // the island's own sprites
const MISSING = /\b(?:ADS|BMP|SCR|TTM) resource (.+?) not found/; // the program's words for it

const canvas = document.getElementById('screen');
const context = canvas.getContext('2d', { alpha: false });
const message = document.getElementById('message');
const messageText = document.getElementById('message-text');
const soundHint = document.getElementById('sound-hint');
const fileInput = document.getElementById('files');
const sceneForm = document.getElementById('scenes');
const sceneList = document.getElementById('scene-list');
const sceneIsland = document.getElementById('scene-island');

// What the page knows, for the visitor's console and the browser test.
const velmora = {
  status: 'loading', // loading, running, held, ended, failed
  runs: 0, // programs started on this page
  words: [],
  frames: 0,
  exitStatus: null,
  stdout: [],
  stderr: [],
  samplesPlayed: 0,
  samplesDropped: 0,
  presentMs: 0, // time spent showing frames, for the benchmark
  start: null,
};
window.velmora = velmora;

// {===== the program's words, from the page's address

// ?seed=1&date=2026-12-24-20:00 gives "hotkeys seed 1 date 2026-12-24-20:00"; ?debug gives
// "hotkeys debug"; ?args=ads%20X.ADS%201 gives exactly "ads X.ADS 1".
function programWords(search) {
  const params = new URLSearchParams(search);
  const words = params.has('args') ? params.get('args').split(/\s+/).filter(Boolean) : DEFAULT_WORDS.slice();
  for (const [name, value] of params) {
    if (PAGE_PARAMS.has(name)) continue;
    words.push(name);
    if (value !== '') words.push(value);
  }
  return words;
}

const params = new URLSearchParams(location.search);
const holdFrame = params.has('hold') ? Number(params.get('hold')) : 0; // freeze after this frame

// }=====

// {===== the canvas, scaled to the window as the desktop letterboxes

// A whole factor once the window holds the frame twice, the largest fit below that; counted in
// device pixels, so that a whole factor gives square screen pixels.
function layout() {
  const ratio = window.devicePixelRatio || 1;
  let factor = Math.min((window.innerWidth * ratio) / FRAME_WIDTH, (window.innerHeight * ratio) / FRAME_HEIGHT);
  if (factor >= 2) factor = Math.floor(factor);
  canvas.style.width = (FRAME_WIDTH * factor) / ratio + 'px';
  canvas.style.height = (FRAME_HEIGHT * factor) / ratio + 'px';
  canvas.classList.toggle('whole', Number.isInteger(factor));
}
window.addEventListener('resize', layout);
layout();

// The frames come in the canvas's own byte order, in the program's memory; each differs from
// the one before only in its part (x, y, w, h). The browser shows the canvas, and scripts read
// it, only when the program gives it a turn: the parts of the frames shown since the last turn
// are put on the canvas once, as one rectangle, when the program waits or ends. The image over
// the program's memory is made again only when that memory grows (its buffer is then another).
let frameImage = null;
let unput = null; // the frame's memory and the rectangle not put on the canvas yet

function showFrame(heap, pixels, width, height, x, y, w, h) {
  if (w <= 0 || h <= 0) return;
  if (unput === null || unput.pixels !== pixels) {
    unput = { heap, pixels, width, height, x0: x, y0: y, x1: x + w, y1: y + h };
    return;
  }
  unput.heap = heap;
  unput.x0 = Math.min(unput.x0, x);
  unput.y0 = Math.min(unput.y0, y);
  unput.x1 = Math.max(unput.x1, x + w);
  unput.y1 = Math.max(unput.y1, y + h);
}

function putFrame() {
  if (unput === null) return;
  const started = performance.now();
  const { heap, pixels, width, height } = unput;
  const data = frameImage === null ? null : frameImage.data;
  if (data === null || data.buffer !== heap.buffer || data.byteOffset !== pixels || frameImage.width !== width ||
      frameImage.height !== height) {
    frameImage = new ImageData(new Uint8ClampedArray(heap.buffer, pixels, width * height * 4), width, height);
  }
  context.putImageData(frameImage, 0, 0, unput.x0, unput.y0, unput.x1 - unput.x0, unput.y1 - unput.y0);
  unput = null;
  velmora.presentMs += performance.now() - started;
}

function showMessage(text) {
  messageText.textContent = text;
  sceneForm.hidden = true;
  message.hidden = false;
  canvas.hidden = true;
}

function showCanvas() {
  message.hidden = true;
  canvas.hidden = false;
}

// }=====

// {===== sound, allowed by the browser only after a gesture

let audio = null;
let playing = null;

function unlockSound() {
  soundHint.hidden = true;
  const Context = window.AudioContext || window.webkitAudioContext;
  if (!Context) return;
  if (audio === null) audio = new Context();
  if (audio.state === 'suspended') audio.resume();
}
window.addEventListener('pointerdown', unlockSound, { capture: true });
window.addEventListener('keydown', unlockSound, { capture: true });

// One sample at a time: a new one cuts off the one that plays, as on the desktop.
function playSample(bytes, rate, channels, bits) {
  const frameBytes = channels * (bits / 8);
  if (audio === null || audio.state !== 'running' || !(frameBytes > 0) || bytes.length < frameBytes) {
    velmora.samplesDropped++;
    return;
  }
  const numFrames = Math.floor(bytes.length / frameBytes);
  const buffer = audio.createBuffer(channels, numFrames, rate);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  for (let c = 0; c < channels; c++) {
    const out = buffer.getChannelData(c);
    for (let i = 0; i < numFrames; i++) {
      const at = i * frameBytes + c * (bits / 8);
      out[i] = bits === 8 ? (view.getUint8(at) - 128) / 128 : view.getInt16(at, true) / 32768;
    }
  }
  if (playing !== null) playing.stop();
  playing = audio.createBufferSource();
  playing.buffer = buffer;
  playing.connect(audio.destination);
  playing.start();
  velmora.samplesPlayed++;
}

// }=====

// {===== keys, as SDL's key codes and modifier bits

const NAMED_KEYS = {
  Escape: 27, Enter: 13, NumpadEnter: 13, Space: 32, Tab: 9, Backspace: 8, Delete: 127,
  CapsLock: SCANCODE | 57, Insert: SCANCODE | 73, Home: SCANCODE | 74, PageUp: SCANCODE | 75,
  End: SCANCODE | 77, PageDown: SCANCODE | 78, ArrowRight: SCANCODE | 79, ArrowLeft: SCANCODE | 80,
  ArrowDown: SCANCODE | 81, ArrowUp: SCANCODE | 82,
  ControlLeft: SCANCODE | 224, ShiftLeft: SCANCODE | 225, AltLeft: SCANCODE | 226, MetaLeft: SCANCODE | 227,
  ControlRight: SCANCODE | 228, ShiftRight: SCANCODE | 229, AltRight: SCANCODE | 230, MetaRight: SCANCODE | 231,
};
const MODIFIER_BITS = {
  ShiftLeft: 0x1, ShiftRight: 0x2, ControlLeft: 0x40, ControlRight: 0x80,
  AltLeft: 0x100, AltRight: 0x200, MetaLeft: 0x400, MetaRight: 0x800,
};
let modifiers = 0;

function keyCode(event) {
  if (event.code in NAMED_KEYS) return NAMED_KEYS[event.code];
  const f = /^F([1-9]|1[0-2])$/.exec(event.code);
  if (f) return SCANCODE | (57 + Number(f[1]));
  const letter = /^(?:Key|Digit)(.)$/.exec(event.code); // the key's own character, not the shifted one
  if (letter) return letter[1].toLowerCase().charCodeAt(0);
  if (event.key.length === 1) return event.key.toLowerCase().charCodeAt(0);
  return 0;
}

window.addEventListener('keydown', (event) => {
  if (event.target instanceof HTMLInputElement) return;
  modifiers |= MODIFIER_BITS[event.code] || 0;
  if (running !== null) running.events.push({ key: keyCode(event), mod: modifiers });
  // The browser keeps its own shortcuts; the keys the story uses do not scroll the page.
  if (!event.ctrlKey && !event.metaKey && !/^F\d/.test(event.code)) event.preventDefault();
});
window.addEventListener('keyup', (event) => {
  modifiers &= ~(MODIFIER_BITS[event.code] || 0);
});
window.addEventListener('blur', () => {
  modifiers = 0;
});

function setFullScreen(on) {
  const stage = document.getElementById('stage');
  if (on && document.fullscreenElement === null && stage.requestFullscreen) stage.requestFullscreen().catch(() => {});
  if (!on && document.fullscreenElement !== null) document.exitFullscreen().catch(() => {});
}

// }=====

// {===== the story's day, kept in the browser's storage

// A browser that keeps no storage for the page (a private window may refuse it) still plays:
// the story then starts afresh each time, as with a state file that cannot be written.
function storedState() {
  try {
    return localStorage.getItem(STATE_KEY);
  } catch (e) {
    return null;
  }
}

function loadState(FS) {
  const text = storedState();
  if (text !== null) FS.writeFile(STATE_PATH, text);
}

// The state file is two short lines: copied whole whenever it differs from the stored copy,
// every second, when the page goes away and when the program ends. localStorage writes at
// once, so a reload right after a change keeps it.
function saveState(run) {
  if (run.FS === null) return;
  let text;
  try {
    text = run.FS.readFile(STATE_PATH, { encoding: 'utf8' });
  } catch (e) {
    return; // no state file yet
  }
  try {
    if (storedState() !== text) localStorage.setItem(STATE_KEY, text);
  } catch (e) {
    // no storage, or full: the day lives as long as the page
  }
}
window.addEventListener('pagehide', () => {
  if (running !== null) saveState(running);
});

// }=====

// {===== running the program

let running = null; // the run that gets the keys
let islandFiles = null; // the page's island, fetched once
let program = null; // the compiled velmora.wasm, fetched once for every run

function compileProgram() {
  if (program === null) {
    program = WebAssembly.compileStreaming(fetch('velmora.wasm')).catch(async () => {
      // A server that does not call it application/wasm: compile from the bytes.
      const response = await fetch('velmora.wasm');
      return WebAssembly.compile(await response.arrayBuffer());
    });
  }
  return program;
}

// Starts a new program on files (a Map from name to bytes) with words in a fresh instance, with
// its own memory and file system; the run before it is stopped first and never wakes up again.
// A scene chosen from the files' own (see showScenes) names its base words.
function startProgram(files, words = programWords(location.search), scene = null) {
  if (running !== null) stopProgram(running);
  unput = null; // the new program's first frame is whole
  const run = {
    // The canvas appears with the program, as a window does when it is mapped; key presses follow.
    events: [{ isShown: true }], FS: null, isStopped: false, saver: null, files, scene,
    isHeld: false, // the frame of ?hold=N has been shown: the program stops at its next wait or frame
    isPastHold: false, // it has come to its next frame
    lastTurn: Date.now(), clockWall: Date.now(), clockMs: 0, // the turns' and the program's clocks
  };
  running = run;
  const started = performance.now();
  Object.assign(velmora, { status: 'running', words, frames: 0, exitStatus: null });
  velmora.runs++;
  velmora.stdout = [];
  velmora.stderr = [];
  velmora.start = started;
  showCanvas();

  const page = {
    // isFrame is false when the program shows its frame's memory again, between two frames.
    present(heap, pixels, width, height, x, y, w, h, isFrame) {
      if (run.isStopped) return;
      if (isFrame && run.isHeld) {
        run.isPastHold = true;
        return;
      }
      showFrame(heap, pixels, width, height, x, y, w, h);
      if (!isFrame) return;
      velmora.frames++;
      if (holdFrame > 0 && velmora.frames >= holdFrame) {
        // Now: the frames after it are converted over the same memory before they are refused.
        putFrame();
        run.isHeld = true;
      }
    },
    now: () => performance.now() - started,
    // performance.now() costs five times Date.now() here, and the program asks for the time
    // several times a frame: its clock adds up the wall clock's steps forward.
    ticks() {
      const wall = Date.now();
      if (wall > run.clockWall) run.clockMs += wall - run.clockWall;
      run.clockWall = wall;
      return run.clockMs;
    },
    // Asked at every frame: Date.now() costs a fifth of performance.now(), and a clock set back
    // gives a turn at once. A held program goes on to its next wait, or to the frame after the
    // held one, which it is not allowed to show.
    isTurnDue: () => {
      if (run.isHeld) return run.isPastHold;
      const elapsed = Date.now() - run.lastTurn;
      return elapsed >= TURN_EVERY_MS || elapsed < 0;
    },
    sleep(ms, wakeUp) {
      if (run.isStopped) return; // a stopped program sleeps for ever
      putFrame();
      if (run.isHeld) {
        velmora.status = 'held'; // and so does a held one, from here on
        return;
      }
      const resume = () => {
        if (run.isStopped) return;
        run.lastTurn = Date.now();
        wakeUp();
      };
      if (ms > 0) {
        setTimeout(resume, ms);
      } else {
        const channel = new MessageChannel(); // a turn without the timers' 4 ms clamp
        channel.port1.onmessage = resume;
        channel.port2.postMessage(0);
      }
    },
    pollEvent: () => run.events.shift(),
    playSample,
    setFullScreen,
  };

  createVelmora({
    arguments: velmora.words,
    velmoraPage: page,
    print: (line) => {
      if (run.isStopped) return;
      velmora.stdout.push(line);
      console.log(line);
    },
    printErr: (line) => {
      if (run.isStopped) return;
      velmora.stderr.push(line);
      console.warn(line);
    },
    preRun: [
      (module) => {
        const FS = module.FS;
        run.FS = FS;
        FS.mkdir(DATA_DIR);
        for (const [name, bytes] of files) FS.writeFile(DATA_DIR + '/' + name, bytes);
        FS.chdir(DATA_DIR);
        loadState(FS);
        run.saver = setInterval(() => saveState(run), STATE_SAVE_MS);
      },
    ],
    instantiateWasm: (imports, receiveInstance) => {
      compileProgram()
        .then((module) => WebAssembly.instantiate(module, imports).then((instance) => receiveInstance(instance, module)))
        .catch((error) => {
          velmora.stderr.push('velmora could not start: ' + error);
          endProgram(run, 1);
        });
      return {}; // the exports come later, through receiveInstance
    },
    onExit: (status) => endProgram(run, status),
    onAbort: (what) => {
      if (!run.isStopped) velmora.stderr.push('velmora stopped: ' + what);
      endProgram(run, 1);
    },
  });
}

function stopProgram(run) {
  saveState(run);
  clearInterval(run.saver);
  run.isStopped = true;
}

// What the program said is shown where the canvas was: its errors when it failed, the end of
// the story when the user ended it, else what it printed (the benchmark's figures). Files that
// cannot play the story, for want of a resource, offer their own scenes instead, and so does
// the end of one of those scenes.
function endProgram(run, status) {
  if (run.isStopped) return;
  putFrame();
  stopProgram(run);
  velmora.exitStatus = status;
  velmora.status = status === 0 || status === EXIT_BY_USER ? 'ended' : 'failed';
  const errors = velmora.stderr.join('\n').trim();
  const output = velmora.stdout.join('\n').trim();
  const missing = velmora.status === 'failed' ? MISSING.exec(errors) : null;
  const isStory = run.scene === null && !velmora.words.some((word) => MODE_WORDS.has(word));
  let text;
  if (velmora.status === 'failed') text = errors || output || 'velmora ended with status ' + status + '.';
  else if (run.scene !== null) text = 'The scene has ended.';
  else if (status === EXIT_BY_USER) text = 'The story has ended.';
  else text = output || 'velmora has ended.';
  showMessage(text);
  if (run.scene !== null) showScenes(run.files, run.scene, text);
  else if (isStory && missing !== null) {
    text = `These files cannot play the story: it needs ${missing[1]}, which they do not hold.\n\n${errors}`;
    showScenes(run.files, { words: velmora.words, chosen: null }, text);
  }
}

// }=====

// {===== the scenes of an archive, for files that cannot play the story

// The names of the resources in the files' archive and its ADS scenes, { ads, tag, text } for
// each tag of each ADS resource, in the map's order. Only the names and the tag lists are read,
// and only as far as they hold together: a resource that does not is left out (the program
// says why when it plays it).
function archiveContents(files) {
  const names = [], scenes = [];
  const contents = { names, scenes };
  const map = files.get('RESOURCE.MAP');
  if (map === undefined) return contents;
  const view = (bytes) => new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  // A text ended by a zero byte within max bytes from at, and the offset after its zero.
  const text = (bytes, at, max) => {
    const end = bytes.subarray(at, at + max).indexOf(0);
    if (end < 0) throw new RangeError('a text without its end');
    return [String.fromCharCode(...bytes.subarray(at, at + end)), at + end + 1];
  };
  let mapView, archiveName, at;
  try {
    mapView = view(map);
    [archiveName, at] = text(map, 6, 13);
  } catch (e) {
    return contents;
  }
  const archive = files.get(archiveName);
  if (archive === undefined) return contents;
  const bytes = view(archive);
  const expect = (at, tag) => {
    if (String.fromCharCode(...archive.subarray(at, at + 4)) !== tag) throw new RangeError('no ' + tag);
    return at + 4;
  };
  const list = (at) => {
    const entries = [];
    const count = bytes.getUint16(at, true);
    at += 2;
    for (let i = 0; i < count; i++) {
      const id = bytes.getUint16(at, true);
      const [entry, next] = text(archive, at + 2, 40);
      entries.push({ id, text: entry });
      at = next;
    }
    return [entries, at];
  };
  try {
    const numEntries = mapView.getUint16(at, true);
    for (let i = 0; i < numEntries; i++) {
      try {
        let p = mapView.getUint32(at + 2 + i * 8 + 4, true);
        const [name] = text(archive, p, 13);
        names.push(name);
        if (!name.endsWith('.ADS')) continue;
        p = expect(p + 13 + 4, 'VER:') + 4 + 5;
        p = expect(p, 'ADS:') + 4;
        p = expect(p, 'RES:') + 4;
        p = list(p)[1];
        p = expect(p, 'SCR:');
        p += 4 + bytes.getUint32(p, true);
        p = expect(p, 'TAG:') + 4;
        for (const tag of list(p)[0]) scenes.push({ ads: name, tag: tag.id, text: tag.text });
      } catch (e) {
        // this resource does not hold together
      }
    }
  } catch (e) {
    // a map cut short: what was read so far
  }
  return contents;
}

// Shows text, then the files' scenes to play one at a time, the one chosen before (else the
// first) selected; each plays with the story's words (scene.words), on the island if asked: at
// first when the archive holds the island's sprites.
function showScenes(files, scene, text) {
  const { names, scenes } = archiveContents(files);
  if (scenes.length === 0) return;
  messageText.textContent = text;
  sceneList.replaceChildren(
    ...scenes.map((s, i) => {
      const option = new Option(`${s.ads} ${s.tag}: ${s.text}`, String(i));
      option.selected = scene.chosen !== null && s.ads === scene.chosen.ads && s.tag === scene.chosen.tag;
      return option;
    })
  );
  if (scene.chosen === null) {
    sceneList.selectedIndex = 0;
    sceneIsland.checked = names.includes(ISLAND_SHEET);
  }
  sceneForm.hidden = false;
  sceneForm.onsubmit = (event) => {
    event.preventDefault();
    const chosen = scenes[Number(sceneList.value)];
    const words = [...scene.words, ...(sceneIsland.checked ? ['island'] : []), 'ads', chosen.ads, String(chosen.tag)];
    startProgram(files, words, { words: scene.words, chosen });
  };
}

async function fetchIsland() {
  const response = await fetch('island/manifest.txt');
  if (!response.ok) throw new Error('island/manifest.txt: ' + response.status);
  const names = (await response.text()).split('\n').filter(Boolean);
  const files = new Map();
  await Promise.all(
    names.map(async (name) => {
      const file = await fetch('island/' + encodeURIComponent(name));
      if (!file.ok) throw new Error('island/' + name + ': ' + file.status);
      files.set(name, new Uint8Array(await file.arrayBuffer()));
    })
  );
  return files;
}

async function playIsland() {
  try {
    if (islandFiles === null) islandFiles = await fetchIsland();
  } catch (e) {
    velmora.status = 'failed';
    showMessage("The page's island could not be loaded: " + e.message);
    return;
  }
  startProgram(islandFiles);
}

// }=====

// {===== the user's own island, read from their disk and never sent anywhere

// The name the program opens for a file the user gave: the map and the sounds in the case the
// program asks for, the archive as the map names it, anything else as it is.
async function userFiles(fileList) {
  const files = new Map();
  for (const file of fileList) files.set(file.name, new Uint8Array(await file.arrayBuffer()));
  const renamed = new Map();
  let archiveName = null;
  for (const [name, bytes] of files) {
    if (name.toUpperCase() !== 'RESOURCE.MAP') continue;
    renamed.set('RESOURCE.MAP', bytes);
    let end = 6;
    while (end < bytes.length && end < 6 + 13 && bytes[end] !== 0) end++;
    archiveName = String.fromCharCode(...bytes.subarray(6, end));
  }
  for (const [name, bytes] of files) {
    const sound = /^sound(\d+)\.wav$/i.exec(name);
    if (name.toUpperCase() === 'RESOURCE.MAP') continue;
    else if (sound) renamed.set('sound' + Number(sound[1]) + '.wav', bytes);
    else if (archiveName !== null && name.toUpperCase() === archiveName.toUpperCase()) renamed.set(archiveName, bytes);
    else renamed.set(name, bytes);
  }
  return renamed;
}

async function playUserFiles(fileList) {
  if (fileList.length === 0) return;
  startProgram(await userFiles(fileList));
}

fileInput.addEventListener('change', () => {
  const chosen = [...fileInput.files]; // emptying the input empties its list too
  fileInput.value = ''; // so that choosing the same files again starts them again
  playUserFiles(chosen);
});

const overlay = document.getElementById('drop-overlay');
window.addEventListener('dragover', (event) => {
  event.preventDefault();
  overlay.hidden = false;
});
window.addEventListener('dragleave', (event) => {
  if (event.relatedTarget === null) overlay.hidden = true;
});
window.addEventListener('drop', (event) => {
  event.preventDefault();
  overlay.hidden = true;
  playUserFiles([...event.dataTransfer.files]);
});

document.getElementById('play-island').addEventListener('click', playIsland);

// The controls fade out while the pointer rests, as a screensaver's would.
let idleTimer = null;
function wake() {
  document.body.classList.remove('idle');
  clearTimeout(idleTimer);
  idleTimer = setTimeout(() => document.body.classList.add('idle'), 3000);
}
window.addEventListener('pointermove', wake);
wake();

// }=====

playIsland();
