// Starts `lorewell --serve` on a data directory of its own and drives the page it serves in
// Debian's Chromium. Everything listens on 127.0.0.1 only; nothing is downloaded.

import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';

const root = resolve(import.meta.dirname, '../..');
export const LOREWELL_BIN = process.env.LOREWELL_BIN ?? join(root, 'build/asan/lorewell');
export const CHROMIUM = process.env.LOREWELL_CHROMIUM ?? '/usr/bin/chromium';

// Without the background-networking flags Chromium keeps dialling out on a closed network.
export const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// Serve processes run in process groups of their own; whatever ends this runner ends them too,
// so a killed test run leaves no server behind.
const liveGroups = new Set();
function endGroups() {
  for (const pid of liveGroups) {
    try {
      process.kill(-pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
  liveGroups.clear();
}
process.once('exit', endGroups);
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(signal, () => {
    endGroups();
    process.exit(128 + (signal === 'SIGINT' ? 2 : signal === 'SIGTERM' ? 15 : 1));
  });
}

export function tempDir(prefix) {
  return mkdtempSync(join(tmpdir(), `lorewell-e2e-${prefix}-`));
}

// The password store's key label lives in the user's configuration folder: a private one per
// data directory, kept across restarts of serve mode on it and removed when the tests end.
const configDirs = new Map();
process.once('exit', () => {
  for (const dir of configDirs.values()) rmSync(dir, { recursive: true, force: true });
});
function configDirFor(dataDir) {
  if (!configDirs.has(dataDir)) configDirs.set(dataDir, tempDir('config'));
  return configDirs.get(dataDir);
}

function serveEnv(dataDir, runtimeDir, extraEnv = {}) {
  const configDir = configDirFor(dataDir);
  const env = {
    ...process.env,
    LOREWELL_DATA_DIR: dataDir,
    XDG_RUNTIME_DIR: runtimeDir,
    XDG_CONFIG_HOME: configDir,
    ASAN_OPTIONS: 'detect_leaks=0',
    ...extraEnv,
  };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  return env;
}

/**
 * Starts serve mode on `dataDir` and resolves with the address it prints (token included), the
 * process id and a stop function. `env` adds variables, for example LOREWELL_DIALOG_ANSWERS, the
 * scripted answers of the native dialogs. The single-instance socket goes to a runtime directory of
 * its own (or the one given), so that no other running copy takes the launch over.
 */
export function startServe(dataDir, { timeoutMs = 120_000, env: extraEnv = {}, bin = LOREWELL_BIN, runtimeDir: sharedRuntime } = {}) {
  const runtimeDir = sharedRuntime ?? tempDir('run');
  const env = serveEnv(dataDir, runtimeDir, extraEnv);
  const child = spawn(bin, ['--serve'], { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  if (child.pid) liveGroups.add(child.pid);
  let output = '';
  const exited = new Promise((done) => child.once('exit', (code, signal) => done({ code, signal })));

  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
      await exited;
      clearTimeout(timer);
    }
    // Anything the server started goes with it.
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      // the group is empty
    }
    liveGroups.delete(child.pid);
    if (!sharedRuntime) rmSync(runtimeDir, { recursive: true, force: true });
  };

  return new Promise((resolveStart, rejectStart) => {
    let started = false;
    const fail = async (why) => {
      if (started) return;
      started = true;
      await stop();
      rejectStart(new Error(`${why}\n--- lorewell output ---\n${output}`));
    };
    const timer = setTimeout(() => fail(`no address within ${timeoutMs} ms`), timeoutMs);
    // Output is read to the end, so that the program never blocks on a full pipe.
    const read = (chunk) => {
      output += chunk;
      const m = started ? null : output.match(/http:\/\/127\.0\.0\.1:\d+\/\S*/);
      if (!m) return;
      clearTimeout(timer);
      started = true;
      resolveStart({ url: m[0], stop, output: () => output, pid: child.pid });
    };
    child.stdout.setEncoding('utf8').on('data', read);
    child.stderr.setEncoding('utf8').on('data', (chunk) => (output += chunk));
    child.once('error', (e) => fail(`cannot start ${bin}: ${e.message}`));
    exited.then(({ code, signal }) => fail(`lorewell ended early (code ${code}, signal ${signal})`));
  });
}

/**
 * Runs `lorewell --serve ...args` to its end on `dataDir` with the runtime directory given, and
 * resolves with its exit code and output.
 */
export function runServe(dataDir, runtimeDir, args = [], { timeoutMs = 120_000 } = {}) {
  const child = spawn(LOREWELL_BIN, ['--serve', ...args], { env: serveEnv(dataDir, runtimeDir), stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.setEncoding('utf8').on('data', (c) => (stdout += c));
  child.stderr.setEncoding('utf8').on('data', (c) => (stderr += c));
  return new Promise((done, fail) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      fail(new Error(`lorewell did not end within ${timeoutMs} ms\n${stdout}${stderr}`));
    }, timeoutMs);
    child.once('error', fail);
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      done({ code, signal, stdout, stderr });
    });
  });
}

/** A browser with a fresh profile; close() also removes the profile. */
export async function launchBrowser() {
  const profile = tempDir('profile');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_FLAGS,
  });
  // A busy two-core machine with the sanitizer build is many times slower than a quiet one: a wait
  // gives up only on what never comes.
  context.setDefaultTimeout(120_000);
  return {
    context,
    profile,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** Opens the page and waits until its start-up has finished drawing the root. */
export async function openPage(context, url) {
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.goto(url);
  await page.waitForFunction(() => window.__lorewellPage !== undefined);
  return { page, problems };
}

/**
 * A temporary data directory, serve mode on it, a browser and the page opened: what a suite of
 * browser tests shares. `close()` ends them all and removes the directory.
 */
export async function openSession(prefix, options = {}) {
  const dataDir = tempDir(prefix);
  let server;
  let browser;
  try {
    server = await startServe(dataDir, options);
    browser = await launchBrowser();
    const { page, problems } = await openPage(browser.context, server.url);
    const close = async () => {
      await browser.close();
      await server.stop();
      rmSync(dataDir, { recursive: true, force: true });
    };
    return { dataDir, server, browser, page, problems, close };
  } catch (e) {
    await browser?.close();
    await server?.stop();
    rmSync(dataDir, { recursive: true, force: true });
    throw e;
  }
}

/** Runs a binding of the page's own command module: its value, or a rejection with its error. */
export function call(page, name, ...args) {
  return page.evaluate(([name, args]) => window.__lorewellPage.commands[name](...args), [name, args]);
}

/** Runs a binding of the page's own command module and returns {ok, value} or {ok:false, error}. */
export function callBinding(page, name, ...args) {
  return page.evaluate(
    async ([name, args]) => {
      try {
        return { ok: true, value: await window.__lorewellPage.commands[name](...args) };
      } catch (e) {
        return { ok: false, error: window.__lorewellPage.bridge.errorText(e) };
      }
    },
    [name, args],
  );
}
