// The 100,000-note library of the page-side benchmark, made through the commands of a running
// `lorewell --serve` as the page would make it: folders, tags, notes of about 2 KB of mixed
// Chinese and English Markdown with wiki links, the tags on the notes and the links between them.
// Every note is generated from its index alone, so a build that stopped part-way goes on from
// its last finished batch. The finished library is kept in a cache folder and reused.

import { existsSync, mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openPage, startServe } from './harness.mjs';

// Bump when the generated library changes, so that a stale cache is built anew.
const GENERATOR_VERSION = 1;

export const SPEC = {
  notes: 100_000,
  folders: 300,
  tags: 400,
  noteBytes: 2000,
  seed: 20240501,
  version: GENERATOR_VERSION,
};

// Words the generator plants, for the search figures.
export const PLANTS = {
  // In about 21 % of the notes.
  common: 'harbor',
  // In exactly 50 notes.
  rare: 'lighthouse',
  // In about 2 % of the notes, always inside a longer run of Chinese characters, so that only
  // the substring search finds it.
  fragment: '灯塔',
  // In no note.
  miss: 'qxzvqxzv',
};

const RARE_EVERY = SPEC.notes / 50;
const BATCH = 500;

// mulberry32 on a seed mixed from the library seed and a stream number: small and the same on
// every platform.
function rng(stream) {
  let a = (SPEC.seed ^ Math.imul(stream + 1, 0x9e3779b1)) >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  // The first outputs of nearby seeds are alike: drop them.
  next();
  next();
  return {
    unit: next,
    below: (n) => Math.floor(next() * n),
    between: (lo, hi) => lo + Math.floor(next() * (hi - lo + 1)),
    chance: (p) => next() < p,
    // Skewed towards small indexes, as word frequencies are.
    skewed: (n) => Math.floor(n * next() ** 2.5),
  };
}

// Common characters; 灯 and 塔 are left out so that the planted fragment occurs only where planted.
const HANZI = [
  ...('的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过子说产种面而方后多定行' +
    '学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都两体制机当使点从业本去把性好应开它合还因由其些然前' +
    '外天政四日那社义事平形相全表间样与关各重新线内数正心反你明看原又么利比或但质气第向道命此变条只没结解问意建月公无系军' +
    '很情者最立代想已通并提直题党程展五果料象员革位入常文总次品式活设及管特件长求老头基资边流路级少图山统接知较将组见计别' +
    '她手角期根论运农指几九区强放决西被干做必战先回则任取据处理府研质信记笔项目会议读书周报计划整理思考总结学习工作生活旅'),
];
const PUNCTUATION = ['，', '，', '、', '；'];
const ENGLISH = `the of and to in is that for it with as on be at by this from or have an they which one you were all
we when there can more if about some into time note project meeting review design release plan draft summary reading
book chapter idea research data model search index folder archive weekly report budget travel recipe garden music
history science network server client database schema query cache memory thread process kernel window editor markdown
table list question answer problem solution method result figure example morning evening river mountain forest ocean
island city village coffee tea bread winter summer autumn spring language grammar letter story poem journal diary
calendar task deadline priority customer product market strategy contract invoice office team family`.split(/\s+/);

// Made-up words from consonant-vowel syllables: never q, x or z, so never the missing word.
const VOCABULARY = (() => {
  const words = [...ENGLISH];
  const r = rng(-1);
  const consonants = 'bcdfghjklmnprstvw';
  const vowels = 'aeiou';
  while (words.length < 3000) {
    let w = '';
    for (let s = 0, n = r.between(2, 4); s < n; s++) w += consonants[r.below(17)] + vowels[r.below(5)];
    if (r.chance(0.3)) w += consonants[r.below(17)];
    if (!Object.values(PLANTS).includes(w)) words.push(w);
  }
  return words;
})();

const COLORS = ['#f5222d', '#fa8c16', '#fadb14', '#52c41a', '#1677ff', '#722ed1', '#eb2f96'];

function hanziRun(r, lo, hi) {
  let out = '';
  for (let i = 0, n = r.between(lo, hi); i < n; i++) out += HANZI[r.skewed(HANZI.length)];
  return out;
}

const word = (r) => VOCABULARY[r.skewed(VOCABULARY.length)];

/** The title of note `index` (0-based): unique, and the same every time. */
export function noteTitle(index) {
  const r = rng(3 * index);
  return `${hanziRun(r, 2, 6)} ${word(r)} ${word(r)} ${index}`;
}

/** The link targets of note `index`: 0, 1 or 2 distinct earlier notes, about one on average. */
export function noteLinks(index) {
  if (index === 0) return [];
  const r = rng(3 * index + 1);
  const count = Math.min(index, [0, 1, 1, 2][r.below(4)]);
  const targets = new Set();
  while (targets.size < count) targets.add(r.below(index));
  return [...targets];
}

/** The tags of note `index`, as indexes into the tag list: 0 to 3, the first tags more often. */
export function noteTags(index) {
  const r = rng(3 * index + 2);
  const tags = new Set();
  for (let i = 0, n = r.below(4); i < n; i++) tags.add(r.skewed(SPEC.tags));
  return [...tags];
}

/** The Markdown of note `index`, with the wiki links of noteLinks(index). */
export function noteContent(index) {
  const r = rng(3 * index + 1e7);
  const plantRare = index % RARE_EVERY === 7;
  let plantCommon = r.chance(0.21);
  let plantFragment = r.chance(0.02);
  const english = (plant) => {
    const n = r.between(6, 14);
    const at = plant ? r.below(n) : n;
    const words = [];
    for (let i = 0; i < n; i++) words.push(i === at ? PLANTS.common : word(r));
    words[0] = words[0][0].toUpperCase() + words[0].slice(1);
    return words.join(' ') + '. ';
  };
  const chinese = (plant) => {
    const runs = r.between(2, 4);
    const at = plant ? r.below(runs) : runs;
    let out = '';
    for (let i = 0; i < runs; i++) {
      if (i) out += PUNCTUATION[r.below(PUNCTUATION.length)];
      // Characters on both sides keep the fragment inside one longer token.
      out += i === at ? hanziRun(r, 1, 4) + PLANTS.fragment + hanziRun(r, 1, 4) : hanziRun(r, 3, 12);
    }
    return out + '。';
  };
  let out = `# ${noteTitle(index)}\n\n`;
  const links = noteLinks(index).map((t) => `[[${noteTitle(t)}]]`);
  while (Buffer.byteLength(out) < SPEC.noteBytes) {
    const kind = r.unit();
    if (kind < 0.1) {
      out += `## ${hanziRun(r, 2, 6)} ${word(r)}\n\n`;
    } else if (kind < 0.25) {
      for (let i = 0, n = r.between(2, 4); i < n; i++) out += `- ${r.chance(0.5) ? hanziRun(r, 3, 10) : english(false)}\n`;
      out += '\n';
    } else {
      for (let i = 0, n = r.between(2, 5); i < n; i++) {
        if (r.chance(0.5)) out += english(plantCommon && !(plantCommon = false));
        else out += chinese(plantFragment && !(plantFragment = false));
      }
      if (links.length && r.chance(0.3)) out += `见 ${links.shift()}。`;
      out += '\n\n';
    }
  }
  if (plantCommon) out += english(true);
  if (plantFragment) out += chinese(true);
  if (plantRare) out += `\n\nThe ${PLANTS.rare} keeps its light.`;
  if (links.length) out += `\n\n相关：${links.join(' ')}\n`;
  return out;
}

function folderParent(index) {
  if (index < 20) return null;
  return rng(-2 - index).below(index);
}

function noteFolder(index) {
  const r = rng(-1000 - index);
  return r.chance(0.1) ? null : r.skewed(SPEC.folders);
}

// Calls many commands through the page's bridge at once; resolves with their values in order.
function callAll(page, calls) {
  return page.evaluate(async (calls) => {
    const { bridge } = window.__lorewellPage;
    return Promise.all(calls.map(([cmd, args]) => bridge.invoke(cmd, args)));
  }, calls);
}

function readProgress(file) {
  if (existsSync(file)) return JSON.parse(readFileSync(file, 'utf8'));
  return { version: SPEC.version, folders: [], tags: [], notes: 0, firstNoteId: null };
}

async function build(dir, bin, log) {
  mkdirSync(dir, { recursive: true });
  const progressFile = join(dir, 'bench-progress.json');
  const progress = readProgress(progressFile);
  const save = () => writeFileSync(progressFile, JSON.stringify(progress));
  const server = await startServe(dir, { bin });
  const browser = await launchBrowser();
  try {
    const { page } = await openPage(browser.context, server.url);
    if (progress.folders.length < SPEC.folders) {
      // Folders go one by one: each may hang under an earlier one.
      for (let f = progress.folders.length; f < SPEC.folders; f++) {
        const parent = folderParent(f);
        const [folder] = await callAll(page, [
          ['create_folder', { name: `${noteTitle(f).split(' ')[0]} 文件夹 ${f}`, parentId: parent === null ? undefined : progress.folders[parent] }],
        ]);
        progress.folders.push(folder.id);
        save();
      }
    }
    if (progress.tags.length < SPEC.tags) {
      const calls = [];
      for (let t = progress.tags.length; t < SPEC.tags; t++)
        calls.push(['create_tag', { name: `${VOCABULARY[t + 40]}-${t}`, color: COLORS[t % COLORS.length] }]);
      progress.tags.push(...(await callAll(page, calls)).map((tag) => tag.id));
      save();
    }
    // Notes made before a stop but after the last saved batch are kept; their tags and links are
    // set again, which changes nothing where they were already set.
    const [{ total: live }] = await callAll(page, [['list_notes', { query: { page: 1, page_size: 1 } }]]);
    if (progress.firstNoteId === null && live > 0) throw new Error(`${dir} holds notes of an unknown build: remove it`);
    const noteId = (i) => progress.firstNoteId + i;
    const started = Date.now();
    for (let from = progress.notes; from < SPEC.notes; from += BATCH) {
      const to = Math.min(SPEC.notes, from + BATCH);
      const creates = [];
      for (let i = Math.max(from, live); i < to; i++) {
        const folder = noteFolder(i);
        const input = { title: noteTitle(i), content: noteContent(i), folder_id: folder === null ? null : progress.folders[folder] };
        creates.push(['create_note', { input }]);
      }
      const created = await callAll(page, creates);
      const firstNew = to - created.length;
      if (progress.firstNoteId === null) progress.firstNoteId = created[0].id - firstNew;
      created.forEach((note, k) => {
        if (note.id !== noteId(firstNew + k))
          throw new Error(`note ${firstNew + k} got id ${note.id}, not ${noteId(firstNew + k)}: remove ${dir} and build again`);
      });
      const relations = [];
      for (let i = from; i < to; i++) {
        for (const t of noteTags(i)) relations.push(['add_tag_to_note', { noteId: noteId(i), tagId: progress.tags[t] }]);
        const links = noteLinks(i);
        if (links.length) relations.push(['sync_note_links', { sourceId: noteId(i), targetIds: links.map(noteId) }]);
      }
      await callAll(page, relations);
      progress.notes = to;
      save();
      if (to % 10_000 === 0 || to === SPEC.notes) log(`  ${to} notes (${Math.round((Date.now() - started) / 1000)} s)`);
    }
  } finally {
    await browser.close();
    await server.stop();
  }
}

/**
 * The data folder of the finished library under `cacheDir`, built first (by the program `bin`)
 * when it is missing or was made by another version of the generator. Treat it as read-only: work on a copy.
 */
export async function cachedLibrary(cacheDir, bin, log = console.log) {
  const stamp = join(cacheDir, 'bench-library.json');
  if (existsSync(stamp) && JSON.parse(readFileSync(stamp, 'utf8')).version === SPEC.version) return cacheDir;
  const partial = `${cacheDir}.partial`;
  if (readProgress(join(partial, 'bench-progress.json')).version !== SPEC.version) rmSync(partial, { recursive: true });
  rmSync(cacheDir, { recursive: true, force: true });
  log(`building the ${SPEC.notes}-note library through the commands in ${partial} (resumable)`);
  await build(partial, bin, log);
  writeFileSync(join(partial, 'bench-library.json'), JSON.stringify(SPEC));
  renameSync(partial, cacheDir);
  return cacheDir;
}
